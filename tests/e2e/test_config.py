"""The configuration file as the program meets it in plain mode, HARKOPIX_GPIB unset: a file
that is not a regular file (a FIFO, /dev/zero, a directory) or is too large ends the run with a
message that names it, at once, and a byte-order mark does not hide the setting."""

import os
import shutil
import subprocess
import tempfile
import time
import unittest

from harness import HARKOPIX, unbroken

NO_DRIVER = "No GPIB driver found.  Make sure GPIB.COM is loaded at startup"
TEXT_FILE = ("; the configuration must be a regular text file of at most 64 KiB "
             "(or set HARKOPIX_GPIB)")


class ConfigFileTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="harkopix-config-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def run_with(self, conf, script=b"\n", limit=20, env_vars=None):
        """The program with HARKOPIX_GPIB_CONF=conf (None: not set) and env_vars; (exit code,
        output, seconds taken). A run that does not end within `limit` fails the test (and is
        killed)."""
        env = {k: v for k, v in os.environ.items()
               if k not in ("HARKOPIX_GPIB", "HARKOPIX_GPIB_CONF", "XDG_CONFIG_HOME",
                            "XDG_CONFIG_DIRS")}
        env.update(HOME=self.dir)
        if conf is not None:
            env.update(HARKOPIX_GPIB_CONF=conf)
        env.update(env_vars or {})
        started = time.monotonic()
        proc = subprocess.Popen([os.path.abspath(HARKOPIX)], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                                cwd=self.dir)
        try:
            out, _ = proc.communicate(script, timeout=limit)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.communicate()
            self.fail("the program did not end within %d s with HARKOPIX_GPIB_CONF=%s"
                      % (limit, conf))
        return proc.returncode, out.decode("utf-8", "replace"), time.monotonic() - started

    def test_not_a_regular_file_ends_the_run_at_once(self):
        fifo = os.path.join(self.dir, "gpib.fifo")
        os.mkfifo(fifo)
        directory = os.path.join(self.dir, "gpib.d")
        os.mkdir(directory)
        for path, kind in ((fifo, "a FIFO"), ("/dev/zero", "a character device"),
                           (directory, "a directory")):
            rc, out, seconds = self.run_with(path)
            self.assertEqual(rc, 0, path)
            self.assertIn(NO_DRIVER, out, path)
            self.assertIn(unbroken("Cause: %s: %s, not a regular file%s\n" % (path, kind, TEXT_FILE)),
                          unbroken(out))
            self.assertTrue(out.rstrip().endswith("Program ended.  Type: HARKOPIX to restart"))
            self.assertLess(seconds, 10, path)

    def test_a_file_over_64_kib(self):
        path = os.path.join(self.dir, "big.conf")
        with open(path, "w") as f:
            f.write("interface = sim\n" + ("#" * 1023 + "\n") * 65)
        rc, out, _ = self.run_with(path)
        self.assertEqual(rc, 0)
        self.assertIn(unbroken("Cause: %s: larger than 65536 bytes%s\n" % (path, TEXT_FILE)),
                      unbroken(out))

    def test_a_byte_order_mark_and_crlf_lines(self):
        path = os.path.join(self.dir, "notepad.conf")
        with open(path, "wb") as f:
            f.write(b"\xef\xbb\xbfinterface = sim?pad=7\r\n")
        rc, out, _ = self.run_with(path, script=b"7\n")
        self.assertEqual(rc, 0)
        self.assertNotIn(NO_DRIVER, out)
        self.assertIn("11801B Found", out)

    def test_an_error_names_the_file_and_line(self):
        path = os.path.join(self.dir, "gpib.conf")
        with open(path, "w") as f:
            f.write("# bench 3\nport = 1234\n")
        rc, out, _ = self.run_with(path)
        self.assertEqual(rc, 0)
        self.assertIn(unbroken('Cause: %s:2: unknown setting "port" (the settings are interface and '
                               'png)\n' % path), unbroken(out))

    def write(self, name, text):
        path = os.path.join(self.dir, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
        return path

    def test_the_xdg_directories_are_searched_in_order(self):
        # Each file's simulated scope answers at its own address only: the address the run
        # finds the scope at tells which file it read.
        self.write(".config/harkopix/gpib.conf", "interface = sim?pad=4\n")
        self.write("own/harkopix/gpib.conf", "interface = sim?pad=5\n")
        self.write("d1/harkopix/gpib.conf", "png = yes\ninterface = sim?pad=6\n")
        self.write("d2/harkopix/gpib.conf", "interface = sim?pad=7\n")
        d = self.dir + "/"
        cases = (({}, 4),
                 ({"XDG_CONFIG_HOME": d + "own"}, 5),
                 ({"XDG_CONFIG_HOME": d + "none", "XDG_CONFIG_DIRS": d + "d1:" + d + "d2"}, 6),
                 ({"XDG_CONFIG_HOME": d + "none", "XDG_CONFIG_DIRS": d + "d0:" + d + "d2"}, 7))
        for env_vars, pad in cases:
            rc, out, _ = self.run_with(None, script=b"%d\n" % pad, env_vars=env_vars)
            self.assertEqual(rc, 0, env_vars)
            self.assertIn("11801B Found", out, env_vars)

    def test_a_visa_resource_in_the_file_and_in_the_environment(self):
        path = self.write("gpib.conf", "interface = TCPIP::127.0.0.1::hislip0::INSTR\n")
        rc, out, _ = self.run_with(path)
        self.assertEqual(rc, 0)
        self.assertIn(NO_DRIVER, out)
        self.assertIn(unbroken('Cause: %s:1: interface "TCPIP::127.0.0.1::hislip0::INSTR": HiSLIP '
                               '("hislip0") is not taken: HARKOPIX speaks VXI-11 (inst0, '
                               'gpib0,N)\n' % path), unbroken(out))
        rc, out, _ = self.run_with(path, env_vars={"HARKOPIX_GPIB": "ASRL1::INSTR"})
        self.assertEqual(rc, 0)
        self.assertIn(unbroken('Cause: HARKOPIX_GPIB: interface "ASRL1::INSTR": a serial port is '
                               'named by its device, not its number: ASRL/dev/ttyS0::INSTR, '
                               'ASRL/dev/ttyUSB0::INSTR\n'), unbroken(out))


if __name__ == "__main__":
    unittest.main()
