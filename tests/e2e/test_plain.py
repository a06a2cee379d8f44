"""Plain mode: standard input and output are not a terminal, as when a script drives the
program."""

import os
import signal
import subprocess
import tempfile
import shutil
import unittest

import hostile
import tiffcheck
from harness import HARKOPIX


def run(script, env=None, cwd=None):
    full_env = dict(os.environ, HARKOPIX_GPIB="sim")
    full_env.update(env or {})
    return subprocess.run([os.path.abspath(HARKOPIX)], input=script, capture_output=True,
                          env=full_env, cwd=cwd, timeout=60)


class PlainModeTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="harkopix-plain-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    @unittest.skipUnless(tiffcheck.available(), "libtiff-tools is not installed")
    def test_scripted_capture(self):
        r = run(b"1\n1\n1\n\nscope1\n\nEXIT\n", cwd=self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)
        out = r.stdout.decode("utf-8", "replace")
        self.assertIn("11801B Found", out)
        self.assertIn("Saving image to: C:\\SCOPE1.TIF....Image saved.", out)
        self.assertIn("Program ended.  Type: HARKOPIX to restart", out)
        self.assertNotIn("\x1b", out)
        tiffcheck.check(self, os.path.join(self.dir, "SCOPE1.TIF"), "HOR", False)

    def test_end_of_input_ends_cleanly(self):
        for script in (b"", b"5\n", b"5\n1\n1\n\n"):
            r = run(script, cwd=self.dir)
            self.assertEqual(r.returncode, 0, script)
            self.assertNotIn(b"Hit any key", r.stdout)
            self.assertTrue(r.stdout.endswith(b"\n"), r.stdout[-40:])

    def test_reply_control_bytes_never_reach_the_output(self):
        r = run(b"5\n", env={"HARKOPIX_GPIB": "sim?id=ID%20TEK/A%1B[2J,V"}, cwd=self.dir)
        self.assertNotIn(b"\x1b", r.stdout)
        self.assertIn("A\u2190[2J Found".encode(), r.stdout)

    def test_no_driver_message(self):
        r = run(b"\n", env={"HARKOPIX_GPIB": "ni488:/no/such/lib.so"}, cwd=self.dir)
        out = r.stdout.decode()
        self.assertEqual(r.returncode, 0)
        self.assertIn("No GPIB driver found.  Make sure GPIB.COM is loaded at startup\n", out)
        self.assertIn("/no/such/lib.so", out)
        self.assertTrue(out.rstrip().endswith("Program ended.  Type: HARKOPIX to restart"))

    def test_sigint_during_a_transfer_stops_it_and_breaks(self):
        # 4 MB at 200 kB/s: twenty seconds unless the break stops it.
        earlier = hostile.prepare(self.dir)
        proc = hostile.start("sim?rate=200000&size=4000000", self.dir)
        self.assertTrue(hostile.wait_for_transfer(self.dir))
        elapsed = hostile.seconds_to_end(proc, signal.SIGINT, limit=15)
        self.assertLess(elapsed, 2.0)
        self.assertEqual(proc.returncode, 0)
        self.assertEqual(hostile.file_bytes(earlier), hostile.EARLIER)
        self.assertEqual(hostile.leftovers(self.dir), [])

    def test_sigint_output_tells_the_break(self):
        earlier = hostile.prepare(self.dir)
        proc = hostile.start("sim?rate=200000&size=4000000", self.dir)
        self.assertTrue(hostile.wait_for_transfer(self.dir))
        proc.send_signal(signal.SIGINT)
        rc, out, _ = hostile.finish(proc, timeout=15)
        self.assertEqual(rc, 0)
        self.assertIn("Capture failed: ", out)
        self.assertIn("stopped by Ctrl-C", out)
        self.assertIn("Nothing was saved; an earlier SCOPE1.TIF is unchanged.\n*Break*\n"
                      "Hit any key to return to system\n", out)
        self.assertNotIn("Program ended", out)
        self.assertEqual(hostile.file_bytes(earlier), hostile.EARLIER)


if __name__ == "__main__":
    unittest.main()
