"""The scope's own device clear, as the program makes it against each back end: at the scope's
address, after the address is set and before "id?" (harkopix-scope's and the NI-488 stand-in
library's bus logs tell), and a scope left talking by a run that died mid-hardcopy answers the
next run's "id?" as a scope should."""

import os
import shutil
import signal
import tempfile
import unittest

import hostile
from test_backends import Scope

FAKE_NI488 = os.environ.get("FAKE_NI488_LIBRARY", "")
# Identification at address 5, then the end of input.
IDENTIFY = b"5\n"


def events(path):
    with open(path, encoding="ascii", errors="replace") as f:
        return [line.rstrip("\n") for line in f]


def first_id_query(log):
    """The index of the first "id?" written, and the events before it."""
    for i, event in enumerate(log):
        if event.startswith("write ") and event.split(" ", 2)[2:] == ["id?"]:
            return i
    raise AssertionError("no id? in the log: %r" % log)


class DeviceClearTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="harkopix-clear-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def check_clear_before_id(self, log):
        i = first_id_query(log)
        before = log[:i]
        self.assertIn("clear 5", before, log)
        self.assertEqual(before[-1], "clear 5", log)  # the last thing before id? at address 5

    def test_clear_reaches_the_scope_before_id_over_each_server(self):
        log = os.path.join(self.dir, "bus.log")
        scope = Scope("--vxi11=0", "--prologix-pty", "--prologix-tcp=0", "--log=" + log)
        try:
            uris = scope.uris()
            for name, uri in uris.items():
                open(log, "w").close()
                rc, out, err = hostile.run(uri, self.dir, IDENTIFY)
                self.assertEqual(rc, 0, err)
                self.assertIn("11801B Found", out, name)
                self.check_clear_before_id(events(log))
        finally:
            scope.kill()

    @unittest.skipUnless(FAKE_NI488, "the NI-488 stand-in library is not built")
    def test_clear_reaches_the_scope_before_id_through_a_library(self):
        log = os.path.join(self.dir, "bus.log")
        rc, out, err = hostile.run("ni488:" + FAKE_NI488, self.dir, IDENTIFY,
                                   env={"FAKE_NI488_LOG": log})
        self.assertEqual(rc, 0, err)
        self.assertIn("11801B Found", out)
        self.check_clear_before_id(events(log))

    def test_a_scope_left_talking_answers_the_next_run(self):
        # A slow hardcopy (4 MB at 200 kB/s) that the first run dies in the middle of.
        scope = Scope("--vxi11=0", "--prologix-tcp=0", "rate=200000", "size=4000000")
        try:
            uris = scope.uris()
            for name, uri in uris.items():
                work = os.path.join(self.dir, name)
                hostile.prepare(work)
                proc = hostile.start(uri, work)
                self.assertTrue(hostile.wait_for_transfer(work), name)
                proc.kill()  # no way out of its own: nothing clears the scope
                proc.wait()
                proc.stdout.close()
                proc.stderr.close()
                rc, out, err = hostile.run(uri, work, IDENTIFY)
                self.assertEqual(rc, 0, err)
                self.assertIn("11801B Found", out, name + ": " + out)
        finally:
            scope.kill(signal.SIGKILL)


if __name__ == "__main__":
    unittest.main()
