"""Every virtual of the Driver interface (src/gpib/driver.h) is overridden by the tracing driver
(src/gpib/bus_trace.h), which forwards each call to the driver it wraps: a virtual added to
Driver and not forwarded there would run Driver's default under --trace, or not compile.

usage: driver_forwarding_test.py SOURCE_DIR
"""

import os
import re
import sys
import unittest

SOURCE = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.getcwd()


def read(path):
    with open(os.path.join(SOURCE, path), encoding="utf-8") as f:
        return f.read()


def class_body(text, name):
    start = re.search(r"\bclass " + name + r"\b[^{;]*\{", text)
    assert start, "no class " + name
    depth, i = 1, start.end()
    while depth:
        depth += {"{": 1, "}": -1}.get(text[i], 0)
        i += 1
    # Comments may name functions that are no members.
    return re.sub(r"//[^\n]*", "", text[start.end():i - 1])


class ForwardingTest(unittest.TestCase):
    def test_the_tracing_driver_overrides_every_virtual_of_driver(self):
        driver = class_body(read("src/gpib/driver.h"), "Driver")
        virtuals = set(re.findall(r"\bvirtual\b[^;{(]*?\b(\w+)\s*\(", driver)) - {"Driver"}
        self.assertIn("rd_expecting", virtuals)  # the pattern finds them
        tracing = class_body(read("src/gpib/bus_trace.h"), "TracingDriver")
        overridden = set(re.findall(r"\b(\w+)\s*\([^;]*\)[^;(]*\boverride\b", tracing))
        self.assertEqual(sorted(virtuals - overridden), [],
                         "virtuals of Driver that TracingDriver does not forward")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
