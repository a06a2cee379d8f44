"""harkopix --listen as a script meets it: the hardcopies a scope sends from its front panel,
taken by an adapter in listen-only device mode (harkopix-scope's Prologix emulation, as a
Prologix adapter that marks EOI and as an AR488 that does not, and a talk-only peer that puts
garbage between hardcopies). Every stored file is checked byte for byte against what the scope
sent (the simulated scope's hardcopy is the same for the same settings: the one-shot capture
of the in-process scope gives it) and read back by libtiff's tools; a hardcopy that was cut
short, stopped or went on for ever leaves no file and no temporary file behind."""

import fcntl
import os
import pty
import shutil
import signal
import subprocess
import struct
import tempfile
import termios
import time
import unittest

import tiffcheck
from harness import HARKOPIX
from test_backends import Scope
from test_command_line import default_signals, drain, environment, file_bytes, run

TALK_ONLY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers",
                         "talk_only.py")
FLAVOURS = ("prologix", "ar488")
# About 4 s at this rate: time enough to be caught in the middle.
SLOW = ("size=400000", "rate=100000")


def listen(args, cwd, scope_uri):
    return subprocess.Popen([os.path.abspath(HARKOPIX), "-i", scope_uri, "--listen"] + args,
                            cwd=cwd, env=environment(), stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            preexec_fn=default_signals)


def finish(proc, timeout=60):
    out, err = proc.communicate(timeout=timeout)
    return proc.returncode, out.decode(), (err or b"").decode("utf-8", "replace")


def temporary_files(directory):
    return [n for n in os.listdir(directory) if ".part-" in n]


def wait_for_a_hardcopy_under_way(testcase, directory, proc):
    """Until the listener's temporary file holds bytes: a hardcopy is coming in."""
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        for name in temporary_files(directory):
            try:
                if os.path.getsize(os.path.join(directory, name)) > 0:
                    return
            except FileNotFoundError:
                pass
        testcase.assertIsNone(proc.poll(), "the listener ended before a hardcopy came")
        time.sleep(0.02)
    testcase.fail("no hardcopy came in")


class ListenTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.base = tempfile.mkdtemp(prefix="harkopix-listen-")
        cls.references = {}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.base, ignore_errors=True)

    def setUp(self):
        self.scopes = []
        self.dir = tempfile.mkdtemp(dir=self.base)

    def tearDown(self):
        for scope in self.scopes:
            scope.kill()

    def reference(self, *options):
        """The hardcopy the simulated scope sends with these options, as the one-shot stores it."""
        key = tuple(o for o in options if o.startswith("size="))
        if key not in self.references:
            work = tempfile.mkdtemp(dir=self.base)
            uri = "sim" + ("?" + "&".join(key) if key else "")
            r = run(["-i", uri, "-a", "1", "-o", "ref.tif"], work)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.references[key] = file_bytes(os.path.join(work, "ref.tif"))
        return self.references[key]

    def scope(self, *options):
        scope = Scope("--prologix-pty", *options)
        self.scopes.append(scope)
        return "prologix:" + scope.endpoint("prologix-pty")

    def peer(self, stream, bare=False):
        ref = os.path.join(self.base, "peer-ref.tif")
        with open(ref, "wb") as f:
            f.write(self.reference())
        scope = Scope.__new__(Scope)
        args = ["/usr/bin/python3", TALK_ONLY, "--stream", stream, "--hardcopy", ref]
        scope.proc = subprocess.Popen(args + (["--bare"] if bare else []),
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                      stdin=subprocess.DEVNULL)
        scope.lines = []
        while (line := scope.proc.stdout.readline().decode().strip()) != "ready":
            self.assertTrue(line, "the peer ended")
            scope.lines.append(line)
        self.scopes.append(scope)
        return "prologix:" + scope.endpoint("prologix-pty")

    def check_stored(self, out, count, reference):
        """Standard output names `count` files, each holding what the scope sent."""
        names = out.split()
        self.assertEqual(len(names), count, out)
        self.assertEqual(sorted(os.listdir(self.dir)), sorted(names))
        for name in names:
            self.assertTrue(name.startswith("HARDCOPY-") and name.endswith(".tif"), name)
            self.assertEqual(file_bytes(os.path.join(self.dir, name)), reference, name)
            if tiffcheck.available():
                tiffcheck.info(os.path.join(self.dir, name))

    def test_the_hardcopies_the_front_panel_sends(self):
        # Each case: the scope's options, the listener's, how many files it stores. Presses
        # come before the listener opens: the front panel queues them until an adapter listens.
        cases = [
            ("three presses in a row", ("press=0,0.5,1",), ["--count", "3"], 3),
            ("back to back with no gap, --count 2 of three", ("press=0,0,0",), ["--count", "2"], 2),
            ("with a PNG beside each", ("press=0,0",), ["--count", "2", "--png"], 2),
        ]
        for flavour in FLAVOURS:
            for name, options, args, count in cases:
                with self.subTest(flavour=flavour, case=name):
                    self.dir = tempfile.mkdtemp(dir=self.base)
                    uri = self.scope("flavour=" + flavour, *options)
                    code, out, err = finish(listen(args, self.dir, uri))
                    self.assertEqual(code, 0, err)
                    self.assertEqual(err, "")
                    pngs = [n for n in out.split() if n.endswith(".png")]
                    tiffs = [n for n in out.split() if n.endswith(".tif")]
                    self.assertEqual(len(pngs), count if "--png" in args else 0, out)
                    for png in pngs:
                        self.assertEqual(subprocess.run(["pngcheck", os.path.join(self.dir, png)],
                                                        capture_output=True).returncode, 0, png)
                        os.remove(os.path.join(self.dir, png))
                    self.check_stored(" ".join(tiffs), count, self.reference())

    def test_progress_on_a_terminal(self):
        uri = self.scope("press=0", *SLOW)
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
        try:
            proc = subprocess.Popen(
                [os.path.abspath(HARKOPIX), "-i", uri, "--listen", "--count", "1"], cwd=self.dir,
                env=environment(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                stderr=slave, preexec_fn=default_signals)
            os.close(slave)
            code, out, _ = finish(proc)
            shown = drain(master)
        finally:
            os.close(master)
        self.assertEqual(code, 0)
        self.check_stored(out, 1, self.reference(*SLOW))
        self.assertNotIn(b"\x1b", shown)
        text = shown.decode().replace("\r\n", "\n")
        self.assertTrue(text.startswith("\rwaiting for a hardcopy from the scope"), text)
        self.assertIn("\rReceiving a hardcopy: ", text)
        self.assertIn("Receiving a hardcopy: 390.6 KiB of 390.6 KiB (100%)", text)
        self.assertTrue(text.endswith("\n"), text)

    def test_garbage_and_line_ends_between_them(self):
        # What the talker sends between two hardcopies is skipped and counted; line ends are
        # the framing of a port, not counted.
        stream = "garbage=100,crlf,tiff,mark,crlf,garbage=37,tiff,mark,crlf,pause=0.5,tiff,mark"
        for bare in (False, True):
            with self.subTest(bare=bare):
                self.dir = tempfile.mkdtemp(dir=self.base)
                uri = self.peer(stream, bare)
                code, out, err = finish(listen(["--count", "3"], self.dir, uri))
                self.assertEqual(code, 0, err)
                self.assertEqual(err.splitlines(), [
                    "harkopix: skipped 100 bytes from the scope that were not part of a hardcopy",
                    "harkopix: skipped 37 bytes from the scope that were not part of a hardcopy",
                ])
                self.check_stored(out, 3, self.reference())

    def test_a_hardcopy_cut_by_silence(self):
        # The first hardcopy stops half-way and the scope stays silent: it is not stored, it is
        # told, and the listener goes on until it is told to end.
        for flavour in FLAVOURS:
            with self.subTest(flavour=flavour):
                self.dir = tempfile.mkdtemp(dir=self.base)
                uri = self.scope("flavour=" + flavour, "press=0", "fault=timeout")
                proc = listen(["--timeout", "1"], self.dir, uri)
                wait_for_a_hardcopy_under_way(self, self.dir, proc)
                # Its temporary file goes once the silence has passed.
                deadline = time.monotonic() + 30
                while temporary_files(self.dir) and time.monotonic() < deadline:
                    time.sleep(0.05)
                self.assertIsNone(proc.poll())
                proc.send_signal(signal.SIGTERM)
                code, out, err = finish(proc)
                self.assertEqual(code, 143, err)
                self.assertEqual(out, "")
                self.assertIn("harkopix: receiving a hardcopy: cut short at ", err)
                self.assertIn(" its header gives: nothing came for 1 s; it was not stored\n", err)
                self.assertEqual(os.listdir(self.dir), [])

    def test_an_endless_stream_past_the_extent(self):
        for flavour in FLAVOURS:
            with self.subTest(flavour=flavour):
                self.dir = tempfile.mkdtemp(dir=self.base)
                uri = self.scope("flavour=" + flavour, "press=0", "fault=endless")
                code, out, err = finish(listen([], self.dir, uri))
                self.assertEqual(code, 1, err)
                self.assertEqual(out, "")
                lines = err.splitlines()
                self.assertEqual(len(lines), 2, err)
                self.assertEqual(lines[0], "harkopix: receiving a hardcopy: it went on past the "
                                 "%d bytes its header gives; it was not stored"
                                 % len(self.reference()))
                self.assertTrue(lines[1].startswith(
                    "harkopix: listening for hardcopies: the scope went on sending past the "), err)
                self.assertEqual(os.listdir(self.dir), [])

    def test_a_stop_in_the_middle_of_one(self):
        # Ctrl-C and SIGTERM while a hardcopy comes in: not stored, no temporary file left.
        # The next listener starts in the middle of that same hardcopy (the scope goes on with
        # it): it skips the rest and stores the next one whole.
        for flavour in FLAVOURS:
            for sig, code in ((signal.SIGINT, 130), (signal.SIGTERM, 143)):
                with self.subTest(flavour=flavour, signal=sig):
                    self.dir = tempfile.mkdtemp(dir=self.base)
                    uri = self.scope("flavour=" + flavour, "press=0,0", *SLOW)
                    proc = listen([], self.dir, uri)
                    wait_for_a_hardcopy_under_way(self, self.dir, proc)
                    proc.send_signal(sig)
                    got, out, err = finish(proc)
                    self.assertEqual(got, code, err)
                    self.assertEqual(out, "")
                    self.assertIn("harkopix: receiving a hardcopy: ", err)
                    self.assertIn(" of it had come; it was not stored\n", err)
                    self.assertTrue(err.endswith("; 0 hardcopies were stored\n"), err)
                    self.assertEqual(os.listdir(self.dir), [])

                    got, out, err = finish(listen(["--count", "1"], self.dir, uri))
                    self.assertEqual(got, 0, err)
                    self.assertRegex(err, r"^harkopix: skipped \d+ bytes from the scope that were "
                                     r"not part of a hardcopy\n$")
                    self.check_stored(out, 1, self.reference(*SLOW))

    def test_over_the_scopes_serial_port(self):
        # The scope is asked id? first, for the names; each hardcopy comes with the port's line
        # ends after it. What the scope sends while nobody listens is lost on a serial line, so
        # the button is pressed once the listener has asked id? (the bus log shows it).
        log = os.path.join(self.dir, "..", "serial-bus.log")
        scope = Scope("--serial-pty", "rate=1000000", "--log=" + log)
        self.scopes.append(scope)
        uri = "serial:%s?baud=38400" % scope.endpoint("serial-pty")
        proc = listen(["--count", "2"], self.dir, uri)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and not (
                os.path.exists(log) and "id?" in open(log).read()):
            time.sleep(0.05)
        time.sleep(1)
        for _ in range(3):
            scope.proc.send_signal(signal.SIGUSR1)
            time.sleep(0.3)
        code, out, err = finish(proc)
        self.assertEqual(code, 0, err)
        self.assertEqual(err, "")
        names = out.split()
        self.assertEqual(len(names), 2, out)
        self.assertEqual(sorted(os.listdir(self.dir)), sorted(names))
        for name in names:
            self.assertTrue(name.startswith("11801B-"), name)
            self.assertEqual(file_bytes(os.path.join(self.dir, name)), self.reference(), name)

    def test_interfaces_that_cannot_listen_are_refused(self):
        cases = [
            ("vxi11://127.0.0.1/gpib0", "a VXI-11 gateway"),
            ("ni488", "an NI-488 board"),
            ("sim", "the built-in simulated scope (sim), which has no front panel,"),
        ]
        for uri, what in cases:
            with self.subTest(uri=uri):
                r = run(["-i", uri, "--listen"], self.dir)
                self.assertEqual(r.returncode, 2)
                self.assertEqual(r.stdout, b"")
                self.assertEqual(r.stderr.decode(), (
                    "harkopix: listening for hardcopies: %s cannot listen to a talker nobody "
                    "addressed; listen over a Prologix or AR488 adapter (prologix:) or the "
                    "scope's RS-232 port (serial:)\n") % what)
                self.assertEqual(os.listdir(self.dir), [])


if __name__ == "__main__":
    unittest.main()
