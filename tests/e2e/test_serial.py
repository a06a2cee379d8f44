"""The program over the scope's own RS-232 port: harkopix-scope --serial-pty, a separate process
behind a pseudo-terminal, as serial:/dev/pts/N. The interactive dialogue end to end in a
terminal, the one-shot capture without an address, the list naming one instrument; every
stored hardcopy is byte for byte the simulated scope's own (the port's line-end bytes after it
are not stored), and read by libtiff's tools."""

import os
import shutil
import tempfile
import unittest

import tiffcheck
from harness import requires_tmux
from test_backends import Scope
from test_capture import PROMPT, CaptureSession, tif_files
from test_command_line import REPLY, file_bytes, run


def reference(directory, *args):
    """The hardcopy the in-process simulated scope gives for these options of the one-shot."""
    r = run(["-i", "sim", "-a", "1", "-o", "ref.tif"] + list(args), directory)
    assert r.returncode == 0, r.stderr
    data = file_bytes(os.path.join(directory, "ref.tif"))
    os.unlink(os.path.join(directory, "ref.tif"))
    return data


class SerialPortTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # rate= keeps the one-shot and the list quick; the line's own pace is the dialogue's.
        cls.fast = Scope("--serial-pty", "rate=4000000")
        cls.paced = Scope("--serial-pty")

    @classmethod
    def tearDownClass(cls):
        cls.fast.kill()
        cls.paced.kill()

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="harkopix-serial-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def test_the_list_names_the_instrument_once(self):
        for uri in ("serial:" + self.fast.endpoint("serial-pty") + "?eol=crlf",
                    "ASRL%s::INSTR" % self.fast.endpoint("serial-pty")):
            r = run(["-i", uri, "-l"], self.dir)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stdout.decode(), "instrument: %s\n" % REPLY)
            self.assertEqual(r.stderr, b"")
        self.assertEqual(os.listdir(self.dir), [])

    def test_a_one_shot_capture_needs_no_address(self):
        uri = "serial:" + self.fast.endpoint("serial-pty") + "?baud=19200&eol=cr"
        for args, orientation, colour in ((["-o", "h.tif"], "HOR", False),
                                          (["--vertical", "--colour", "-o", "v.tif"], "VERT",
                                           True)):
            expected = reference(self.dir, *args[:-2])
            r = run(["-i", uri] + args, self.dir)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stdout.decode(), args[-1] + "\n")
            path = os.path.join(self.dir, args[-1])
            self.assertEqual(file_bytes(path), expected)
            if tiffcheck.available():
                tiffcheck.check(self, path, orientation, colour)
        self.assertEqual(sorted(os.listdir(self.dir)), ["h.tif", "v.tif"])

    @requires_tmux
    def test_the_interactive_dialogue_end_to_end(self):
        expected = reference(self.dir)
        uri = "serial:" + self.paced.endpoint("serial-pty") + "?baud=38400"
        with CaptureSession(env={"HARKOPIX_GPIB": uri}) as s:
            s.wait_for(PROMPT)
            s.line("12")  # any address reaches the one instrument
            s.wait_for("Enter selection (1 to 2): ?")
            self.assertIn("11801B Found", s.rows())
            s.line("1")
            s.wait_for("*** Select Color or B&W image ***")
            s.line("1")
            s.wait_for("Press enter to keep default or enter new path:")
            s.line("")
            s.wait_for("Enter selection:")
            # 38664 bytes at 3840 bytes a second: about ten seconds on the line.
            ready = "Press Enter when ready to save image"
            s.line("scope1")
            s.wait_for(ready)
            s.key("Enter")
            s.wait_for(lambda t: t.split("\n")[24].startswith(("Saved", "Not saved"))
                       and ready not in t, 60)
            self.assertTrue(s.row(25).startswith("Saved"), s.rows())
            self.assertIn("Last file stored: SCOPE1.TIF", s.row(3))
            s.line("EXIT")
            s.wait_exit()
            self.assertEqual(tif_files(s.dir), ["SCOPE1.TIF"])
            path = os.path.join(s.dir, "SCOPE1.TIF")
            self.assertEqual(file_bytes(path), expected)
            if tiffcheck.available():
                tiffcheck.check(self, path, "HOR", False)


if __name__ == "__main__":
    unittest.main()
