"""The program over an interface that reaches one instrument of its own: harkopix-scope's VXI-11
server as vxi11://HOST:PORT/inst0, a separate process over loopback. The list names it once,
a one-shot capture needs no address, and the interactive program reaches it at any address."""

import os
import shutil
import subprocess
import tempfile
import unittest

import tiffcheck
from harness import HARKOPIX
from test_backends import Scope
from test_command_line import REPLY, environment, run


class OneInstrumentTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The scope sits at address 7; over inst0 no address is used to reach it.
        cls.scope = Scope("--vxi11=0", "pad=7")
        cls.uri = "vxi11://%s/inst0" % cls.scope.endpoint("vxi11")

    @classmethod
    def tearDownClass(cls):
        cls.scope.kill()

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="harkopix-inst0-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def test_the_list_names_the_instrument_once(self):
        r = run(["-i", self.uri, "-l"], self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.decode(), "instrument: %s\n" % REPLY)
        self.assertEqual(r.stderr, b"")
        # A gateway's interface on the same server is a bus: the scope at its address.
        gateway = "vxi11://%s/gpib0" % self.scope.endpoint("vxi11")
        r = run(["-i", gateway, "-l"], self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.decode(), "7: %s\n" % REPLY)
        self.assertEqual(os.listdir(self.dir), [])

    def test_a_capture_needs_no_address(self):
        for args, orientation in ((["-o", "x.tif"], "HOR"),
                                  (["--vertical", "-o", "v.tif"], "VERT")):
            r = run(["-i", self.uri] + args, self.dir)
            self.assertEqual(r.returncode, 0, r.stderr)
            path = os.path.join(self.dir, args[-1])
            self.assertEqual(r.stdout.decode(), args[-1] + "\n")
            self.assertEqual(r.stderr, b"")
            if tiffcheck.available():
                tiffcheck.check(self, path, orientation, False)
        # Over HARKOPIX_GPIB as well, under an automatic name.
        r = run(["-q"], self.dir, {"HARKOPIX_GPIB": self.uri})
        self.assertEqual(r.returncode, 0, r.stderr)
        stored = r.stdout.decode().strip()
        self.assertRegex(stored, r"^11801B-\d{8}-\d{6}\.tif$")
        if tiffcheck.available():
            tiffcheck.check(self, os.path.join(self.dir, stored), "HOR", False)
        self.assertEqual(sorted(os.listdir(self.dir)), sorted(["x.tif", "v.tif", stored]))

    def test_the_interactive_program_reaches_it_at_any_address(self):
        r = subprocess.run([os.path.abspath(HARKOPIX)],
                           input=b"12\n1\n1\n\nscope1\n\nEXIT\n", capture_output=True,
                           cwd=self.dir, env=environment({"HARKOPIX_GPIB": self.uri}),
                           timeout=120)
        self.assertEqual(r.returncode, 0)
        self.assertIn("Image saved.", r.stdout.decode("utf-8", "replace"))
        self.assertEqual(os.listdir(self.dir), ["SCOPE1.TIF"])
        if tiffcheck.available():
            tiffcheck.check(self, os.path.join(self.dir, "SCOPE1.TIF"), "HOR", False)


if __name__ == "__main__":
    unittest.main()
