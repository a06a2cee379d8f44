"""harkopix as a Linux command, as a script meets it: --help and --version without touching the
bus, usage errors, the one-shot capture (-a) through the in-process simulated scope and through
harkopix-scope over VXI-11 and Prologix, byte for byte as the interactive program stores it,
`-o -` piped into cmp, the automatic name and its -2, every exit code from the case that should
give it (with no partial file and an earlier file unchanged), progress on a terminal only,
--interface in the interactive program, and --list."""

import fcntl
import os
import pty
import re
import select
import shlex
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import termios
import time
import unittest

import tiffcheck
from harness import HARKOPIX, SCOPE, Session, requires_tmux
from test_backends import Scope
from test_capture import CaptureSession

EARLIER = b"an earlier hardcopy, kept byte for byte"
REPLY = "ID TEK/11801B,V2.3,FV:1.0"
FAKE_NI488 = os.environ.get("FAKE_NI488_LIBRARY", "")
# 4 MB at 200 kB/s: about 20 s, time enough to be caught in the middle.
SLOW = "sim?rate=200000&size=4000000"


def default_signals():
    """A child as a shell would start it in the foreground: SIGINT and SIGHUP not ignored,
    whatever the test runner does with them."""
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    signal.signal(signal.SIGHUP, signal.SIG_DFL)


def environment(extra=None):
    """The test's environment without an interface of its own: HOME is a directory without a
    configuration file, so only what a test gives counts."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("HARKOPIX_")}
    env["HOME"] = tempfile.gettempdir() + "/harkopix-e2e-no-home"
    env.update(extra or {})
    return env


def run(args, cwd, env=None, stderr=subprocess.PIPE, timeout=120):
    return subprocess.run([os.path.abspath(HARKOPIX)] + args, cwd=cwd, env=environment(env),
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=stderr,
                          timeout=timeout, preexec_fn=default_signals)


def file_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def drain(master):
    """What the program wrote to the terminal, once its side is closed (then Linux says EIO)."""
    shown = b""
    while True:
        try:
            chunk = os.read(master, 4096)
        except OSError:
            return shown
        if not chunk:
            return shown
        shown += chunk


def one_line(testcase, err, start):
    """Standard error holds exactly one line, which starts with `start`."""
    text = err.decode("utf-8", "replace")
    testcase.assertTrue(text.startswith(start), text)
    testcase.assertEqual(text.count("\n"), 1, text)
    testcase.assertTrue(text.endswith("\n"), text)


class TempDirTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="harkopix-cli-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def work(self, name):
        path = os.path.join(self.dir, name)
        os.makedirs(path, exist_ok=True)
        return path


class HelpAndUsageTest(TempDirTest):
    def test_help_and_version_touch_nothing(self):
        # An interface that is a socket of ours: a program that reached for it would show here.
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(5)
        uri = "prologix://127.0.0.1:%d" % listener.getsockname()[1]
        env = {"HARKOPIX_GPIB": uri, "HARKOPIX_GPIB_CONF": "/no/such/file"}
        try:
            for args in (["--help"], ["-h"], ["-a", "5", "--help"], ["--version"], ["-V"],
                         ["-i", uri, "-l", "--version"]):
                r = run(args, self.dir, env)
                self.assertEqual(r.returncode, 0, args)
                self.assertEqual(r.stderr, b"", args)
                if "--help" in args or "-h" in args:
                    self.assertTrue(r.stdout.startswith(
                        b"Usage: harkopix [-i URI] [--png] [--trace FILE]\n"), args)
                else:
                    self.assertEqual(r.stdout, b"harkopix 1.0\n", args)
            usage = run(["--help"], self.dir, env).stdout.decode()
            for text in ("-i, --interface URI", "-a, --address N", "    --colour, --color",
                         "-o, --output FILE", "-l, --list", "-q, --quiet", "  ni488 ",
                         "  prologix ", "  vxi11 ", "  sim ", "the built-in simulated scope",
                         "  0 ", "  1 ", "  2 ", "  3 ", "  130 ", "  143 "):
                self.assertIn(text, usage)
            for args, out in ((["--version"], b"harkopix-scope 1.0\n"), (["-V"], None),
                              (["--help"], None)):
                r = subprocess.run([os.path.abspath(SCOPE)] + args, capture_output=True,
                                   timeout=10)
                self.assertEqual(r.returncode, 0, args)
                self.assertEqual(r.stdout, out or r.stdout)
                self.assertNotIn(b"ready", r.stdout)
            self.assertIn(b"--version", subprocess.run([os.path.abspath(SCOPE), "--help"],
                                                       capture_output=True).stdout)
            readable, _, _ = select.select([listener], [], [], 0)
            self.assertEqual(readable, [], "the program reached for the interface")
        finally:
            listener.close()
        self.assertEqual(os.listdir(self.dir), [])

    def test_usage_errors(self):
        cases = (
            (["--frobnicate"], "unknown option '--frobnicate'"),
            (["-a", "31"], "--address: '31' is not an address from 1 to 30"),
            (["-a", "5", "scope.tif"],
             "unexpected argument 'scope.tif' (harkopix takes options only; see --help)"),
            (["--vertical"], "--vertical is for a one-shot capture: give --address N too"),
            (["-a"], "option '-a' needs a value"),
            # What was typed is quoted with its control bytes as '?'.
            (["--x\x1b[31m"], "unknown option '--x?[31m'"),
            (["-a", "\x1b[2J"], "--address: '?[2J' is not an address from 1 to 30"),
            (["-a", "5", "--count", "3", "-o", "x.tif"],
             "--output x.tif holds one hardcopy, and --count asks for 3: give --output DIR/ for "
             "a directory, or leave out --output"),
            (["-a", "5", "--count", "2", "-o", "-"],
             "--output - holds one hardcopy, and --count asks for 2: give --output DIR/ for a "
             "directory, or leave out --output"),
            (["-a", "5", "--interval", "1e3"],
             "--interval: '1e3' is not a number of seconds from 0 to 86400"),
            (["-a", "5", "--timeout", "0.05"],
             "--timeout: '0.05' is not a number of seconds from 0.1 to 1000"),
            (["--timeout", "5"],
             "--timeout is for a one-shot capture or --listen: give --address N or --listen too"),
            (["--listen", "-a", "5"], "--address and --listen cannot go together"),
            (["--listen", "--colour"],
             "--colour is for a one-shot capture: --listen takes each hardcopy as the scope's "
             "own settings make it, when the scope sends it"),
            (["--listen", "-o", "x.tif"],
             "--output x.tif names one file, and --listen stores each hardcopy under a name of "
             "its own: give --output DIR/ for a directory, or leave out --output"),
        )
        for args, error in cases:
            r = run(args, self.dir, {"HARKOPIX_GPIB": "sim"})
            self.assertEqual(r.returncode, 2, args)
            self.assertEqual(r.stdout, b"", args)
            self.assertEqual(r.stderr.decode(),
                             "harkopix: %s\nTry 'harkopix --help'.\n" % error, args)
        self.assertEqual(os.listdir(self.dir), [])


    def test_a_full_standard_output_is_a_failed_run(self):
        # What a reader of standard output got nothing of is no success (GNU close_stdout).
        cases = (
            (["--help"], "harkopix: writing to standard output: No space left on device\n"),
            (["--version"], "harkopix: writing to standard output: No space left on device\n"),
            (["-i", "sim", "-l", "-q"],
             "harkopix: writing to standard output: No space left on device\n"),
            (["-i", "sim", "-a", "5", "-o", "s.tif"],
             "harkopix: writing to standard output: No space left on device; the hardcopy is "
             "stored in s.tif\n"),
        )
        for args, error in cases:
            with open("/dev/full", "wb") as full:
                r = subprocess.run([os.path.abspath(HARKOPIX)] + args, cwd=self.dir,
                                   env=environment(), stdin=subprocess.DEVNULL, stdout=full,
                                   stderr=subprocess.PIPE, timeout=60)
            self.assertEqual(r.returncode, 1, args)
            self.assertEqual(r.stderr.decode(), error, args)
        tiffcheck.check(self, os.path.join(self.dir, "s.tif"), "HOR", False)

    def test_png_with_standard_output_is_refused(self):
        r = run(["-i", "sim", "-a", "5", "-o", "-", "--png"], self.dir)
        self.assertEqual(r.returncode, 2)
        self.assertEqual(r.stdout, b"")
        self.assertEqual(r.stderr.decode(),
                         "harkopix: --png with --output -: a PNG is stored beside the hardcopy's "
                         "file, and standard output is none; give -o FILE, or leave out --png\n")


class OneShotTest(TempDirTest):
    @classmethod
    def setUpClass(cls):
        # The interactive program's hardcopies over the in-process scope, for each setting.
        cls.refs = tempfile.mkdtemp(prefix="harkopix-cli-ref-")
        cls.reference = {}
        for orientation, colour in (("1", "1"), ("2", "2")):
            work = os.path.join(cls.refs, orientation + colour)
            os.makedirs(work)
            script = ("5\n%s\n%s\n\nscope1\n\nEXIT\n" % (orientation, colour)).encode()
            r = subprocess.run([os.path.abspath(HARKOPIX)], input=script, capture_output=True,
                               cwd=work, env=environment({"HARKOPIX_GPIB": "sim"}), timeout=60)
            assert b"Image saved." in r.stdout, r.stdout
            cls.reference[orientation + colour] = os.path.join(work, "SCOPE1.TIF")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.refs, ignore_errors=True)

    def test_same_bytes_as_the_interactive_program(self):
        scope = Scope("--vxi11=0", "--prologix-pty", "--prologix-tcp=0")
        try:
            uris = {
                "sim": "sim",
                "vxi11": "vxi11://%s/gpib0" % scope.endpoint("vxi11"),
                "prologix-pty": "prologix:" + scope.endpoint("prologix-pty"),
                "prologix-tcp": "prologix://" + scope.endpoint("prologix-tcp"),
            }
            for name, uri in uris.items():
                for flags, key, orientation in (([], "11", "HOR"),
                                                (["--vertical", "--colour"], "22", "VERT")):
                    what = "%s %s" % (name, flags)
                    work = self.work("%s-%s" % (name, key))
                    r = run(["-i", uri, "-a", "5", "-o", "x.tif"] + flags, work)
                    self.assertEqual(r.returncode, 0, what + r.stderr.decode())
                    self.assertEqual(r.stdout, b"x.tif\n", what)
                    self.assertEqual(r.stderr, b"", what)
                    path = os.path.join(work, "x.tif")
                    self.assertEqual(file_bytes(path), file_bytes(self.reference[key]), what)
                    self.assertEqual(os.listdir(work), ["x.tif"], what)
                    if tiffcheck.available():
                        tiffcheck.check(self, path, orientation, key == "22")
                    # The same bytes into a pipe, compared by cmp; the pipeline fails when
                    # either side does.
                    piped = subprocess.run(
                        ["bash", "-c", 'set -o pipefail; "$0" -i "$1" -a 5 -o - %s | cmp - "$2"'
                         % " ".join(flags), os.path.abspath(HARKOPIX), uri,
                         self.reference[key]],
                        cwd=work, env=environment(), capture_output=True, timeout=120)
                    self.assertEqual(piped.returncode, 0, what + piped.stdout.decode()
                                     + piped.stderr.decode())
                    self.assertEqual(os.listdir(work), ["x.tif"], what)
        finally:
            scope.kill()

    def test_automatic_name_and_its_dash_2(self):
        work = self.work("auto")
        before = time.time()
        r = run(["-i", "sim", "-a", "5"], work)
        after = time.time()
        self.assertEqual(r.returncode, 0, r.stderr)
        name = r.stdout.decode().strip()
        m = re.fullmatch(r"11801B-(\d{8}-\d{6})\.tif", name)
        self.assertTrue(m, name)
        taken = time.mktime(time.strptime(m.group(1), "%Y%m%d-%H%M%S"))
        self.assertTrue(int(before) - 1 <= taken <= after + 1, (name, before, after))
        self.assertEqual(file_bytes(os.path.join(work, name)), file_bytes(self.reference["11"]))
        # Every name the next half minute can give is taken: the capture gets its -2.
        now = int(time.time())
        taken_names = set()
        for t in range(now - 1, now + 31):
            n = time.strftime("11801B-%Y%m%d-%H%M%S.tif", time.localtime(t))
            taken_names.add(n)
            if n != name:
                with open(os.path.join(work, n), "wb") as f:
                    f.write(EARLIER)
        r = run(["-i", "sim", "-a", "5"], work)
        self.assertEqual(r.returncode, 0, r.stderr)
        second = r.stdout.decode().strip()
        self.assertTrue(second.endswith("-2.tif"), second)
        self.assertIn(second[:-len("-2.tif")] + ".tif", taken_names)
        self.assertEqual(file_bytes(os.path.join(work, second)), file_bytes(self.reference["11"]))
        for n in taken_names - {name}:
            self.assertEqual(file_bytes(os.path.join(work, n)), EARLIER, n)
        self.assertEqual(sorted(os.listdir(work)), sorted(taken_names | {name, second}))

    def test_each_exit_code_from_its_case(self):
        unused = socket.socket()
        unused.bind(("127.0.0.1", 0))
        port = unused.getsockname()[1]
        unused.close()
        scope = Scope("--vxi11=0", "pad=9")
        short_scope = Scope("--vxi11=0", "fault=short")
        try:
            cases = (
                ("sim?fault=short", 1, "harkopix: receiving the hardcopy: cut short at "),
                ("vxi11://%s/gpib0" % short_scope.endpoint("vxi11"), 1,
                 "harkopix: receiving the hardcopy: cut short at "),
                ("sim?pad=9", 3, "harkopix: identifying the scope at address 5: no instrument "
                                 "answered ("),
                ("vxi11://%s/gpib0" % scope.endpoint("vxi11"), 3,
                 "harkopix: identifying the scope at address 5: no instrument answered ("),
                ("sim?fault=notek", 3, "harkopix: identifying the scope at address 5: the reply "
                                       "names no TEK model: "),
                ("vxi11://127.0.0.1:%d/gpib0" % port, 3, "harkopix: opening GPIB0: "),
                ("bogus://x", 2, "harkopix: --interface: interface \"bogus://x\": unknown "
                                 "scheme \"bogus\""),
                ("sim?bogus=1", 2, "harkopix: --interface: interface \"sim?bogus=1\": "),
                ("prologix://h:0", 2, "harkopix: --interface: interface \"prologix://h:0\": at "
                                      "character 14: "),
            )
            for uri, code, error in cases:
                for output in ("x.tif", "-"):
                    what = "%s -o %s" % (uri, output)
                    work = self.work("codes")
                    scratch = self.work("scratch")
                    earlier = os.path.join(work, "x.tif")
                    with open(earlier, "wb") as f:
                        f.write(EARLIER)
                    r = run(["-i", uri, "-a", "5", "-o", output], work, {"TMPDIR": scratch})
                    self.assertEqual(r.returncode, code, what + r.stderr.decode())
                    self.assertEqual(r.stdout, b"", what)
                    one_line(self, r.stderr, error)
                    self.assertEqual(file_bytes(earlier), EARLIER, what)
                    self.assertEqual(os.listdir(work), ["x.tif"], what)
                    self.assertEqual(os.listdir(scratch), [], what)
            # The same interface from the environment is no different; a usage error is 2.
            work = self.work("env")
            r = run(["-a", "5", "-o", "x.tif"], work, {"HARKOPIX_GPIB": "sim?fault=short"})
            self.assertEqual(r.returncode, 1)
            r = run(["-a", "5", "--bogus"], work, {"HARKOPIX_GPIB": "sim"})
            self.assertEqual(r.returncode, 2)
            self.assertEqual(os.listdir(work), [])
        finally:
            scope.kill()
            short_scope.kill()

    def test_signals_in_the_middle_of_the_transfer(self):
        scope = Scope("--vxi11=0", "rate=200000", "size=4000000")
        try:
            uris = (SLOW, "vxi11://%s/gpib0" % scope.endpoint("vxi11"))
            cases = ((signal.SIGINT, 130, "stopped by Ctrl-C"),
                     (signal.SIGTERM, 143, "the program was told to end"),
                     (signal.SIGHUP, 129, "the program was told to end"))
            for uri in uris:
                for sig, code, words in cases:
                    for output in ("x.tif", "-"):
                        what = "%s %s -o %s" % (uri, sig.name, output)
                        work = self.work("signals")
                        scratch = self.work("scratch")
                        earlier = os.path.join(work, "x.tif")
                        with open(earlier, "wb") as f:
                            f.write(EARLIER)
                        proc = subprocess.Popen(
                            [os.path.abspath(HARKOPIX), "-i", uri, "-a", "5", "-o", output],
                            cwd=work, env=environment({"TMPDIR": scratch}),
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, preexec_fn=default_signals)
                        where = work if output != "-" else scratch
                        deadline = time.monotonic() + 20
                        while not any(".part" in f for f in os.listdir(where)):
                            self.assertLess(time.monotonic(), deadline, what)
                            time.sleep(0.02)
                        time.sleep(0.3)  # into the transfer
                        started = time.monotonic()
                        proc.send_signal(sig)
                        out, err = proc.communicate(timeout=30)
                        took = time.monotonic() - started
                        self.assertLess(took, 2.0, what)  # within a second, on a loaded machine
                        self.assertEqual(proc.returncode, code, what + err.decode())
                        self.assertEqual(out, b"", what)
                        one_line(self, err, "harkopix: receiving the hardcopy: " + words)
                        self.assertEqual(file_bytes(earlier), EARLIER, what)
                        self.assertEqual(os.listdir(work), ["x.tif"], what)
                        self.assertEqual(os.listdir(scratch), [], what)
        finally:
            scope.kill()

    def test_timeout_is_the_device_time_out(self):
        # A hardcopy that stops half-way is given up --timeout after its last byte, not 100 s.
        scope = Scope("--prologix-pty", "fault=timeout")
        try:
            work = self.work("timeout")
            r = run(["-i", "prologix:" + scope.endpoint("prologix-pty"), "-a", "5", "--timeout",
                     "1", "-o", "x.tif"], work, timeout=60)
        finally:
            scope.kill()
        self.assertEqual(r.returncode, 1)
        one_line(self, r.stderr, "harkopix: reading from the instrument at address 5: cut short at ")
        self.assertIn(": nothing more came from the instrument within 1 s (", r.stderr.decode())
        self.assertEqual(os.listdir(work), [])

    def test_progress_on_a_terminal_only(self):
        uri = "sim?rate=2000000&size=1500000"
        # Standard error a terminal of 40 columns: the line is rewritten with CR, never wider.
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 40, 0, 0))
        work = self.work("progress")
        try:
            r = run(["-i", uri, "-a", "5", "-o", "a.tif"], work, stderr=slave)
            os.close(slave)
            shown = drain(master)
        finally:
            os.close(master)
        self.assertEqual(r.returncode, 0)
        self.assertEqual(r.stdout, b"a.tif\n")
        self.assertNotIn(b"\x1b", shown)
        text = shown.decode().replace("\r\n", "\n")  # the terminal's own line end
        self.assertTrue(text.startswith("\rReceiving a.tif: "), text)
        self.assertTrue(text.endswith("\n"), text)
        self.assertGreaterEqual(text.count("\r"), 2, text)
        for piece in re.split(r"[\r\n]", text):
            self.assertLessEqual(len(piece), 39, piece)
        # The last word: the whole size received (the rest of the line is past 39 columns).
        self.assertTrue(text.split("\r")[-1].startswith("Receiving a.tif: 1.4 MiB of 1.4 MiB"),
                        text)
        # --quiet, or standard error that is not a terminal: nothing at all.
        master, slave = pty.openpty()
        r = run(["-i", uri, "-a", "5", "-q", "-o", "b.tif"], work, stderr=slave)
        os.close(slave)
        self.assertEqual(drain(master), b"")
        os.close(master)
        self.assertEqual(r.returncode, 0)
        r = run(["-i", uri, "-a", "5", "-o", "c.tif"], work)
        self.assertEqual((r.returncode, r.stderr, r.stdout), (0, b"", b"c.tif\n"))

    def test_interface_option_in_the_interactive_program(self):
        # The environment names an interface that cannot work; --interface wins over it.
        work = self.work("interactive")
        env = environment({"HARKOPIX_GPIB": "vxi11://127.0.0.1:1/gpib0"})
        r = subprocess.run([os.path.abspath(HARKOPIX), "-i", "sim"],
                           input=b"5\n1\n1\n\nscope1\n\nEXIT\n", capture_output=True, cwd=work,
                           env=env, timeout=60)
        self.assertEqual(r.returncode, 0)
        self.assertIn(b"11801B Found", r.stdout)
        self.assertIn(b"Image saved.", r.stdout)
        self.assertEqual(file_bytes(os.path.join(work, "SCOPE1.TIF")),
                         file_bytes(self.reference["11"]))
        # A bad one is a usage error before the program starts.
        r = subprocess.run([os.path.abspath(HARKOPIX), "-i", "sim?bogus=1"], input=b"5\n",
                           capture_output=True, cwd=work, env=env, timeout=60)
        self.assertEqual(r.returncode, 2)
        self.assertEqual(r.stdout, b"")
        one_line(self, r.stderr, "harkopix: --interface: interface \"sim?bogus=1\": ")

    @requires_tmux
    def test_interface_option_in_a_terminal(self):
        with Session(env={"HARKOPIX_GPIB": "sim?fault=noreply"},
                     command="%s -i sim" % os.path.abspath(HARKOPIX)) as s:
            s.wait_for("Enter Scope Address (1-30): ?")
            s.line("5")
            s.wait_for("11801B Found")
            s.key("C-c")
            s.wait_for("Hit any key to return to system")
            time.sleep(0.5)  # keys typed during the break's short pause are dropped
            s.type("x")
            self.assertEqual(s.wait_exit(), 0)
            self.assertTrue(s.stty_unchanged())


def start(args, cwd, env=None):
    return subprocess.Popen([os.path.abspath(HARKOPIX)] + args, cwd=cwd, env=environment(env),
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, preexec_fn=default_signals)


class SeriesTest(TempDirTest):
    """--count and --interval: a series of one-shot captures, each file whole under a name of
    its own, each name on standard output as soon as it is stored."""

    def read_names(self, proc, deadline):
        """The lines of standard output with the time each came, until it is closed."""
        lines = []
        while True:
            self.assertLess(time.monotonic(), deadline, lines)
            line = proc.stdout.readline()
            if not line:
                return lines
            lines.append((line.decode().rstrip("\n"), time.monotonic()))

    def test_three_captures_a_second_apart(self):
        for output, prefix in ((None, ""), ("runs/", "runs/")):
            work = self.work("series-%s" % bool(output))
            if output:
                os.mkdir(os.path.join(work, "runs"))
            args = ["-i", "sim", "-a", "7", "--count", "3", "--interval", "1"]
            args += ["-o", output] if output else []
            begun = time.monotonic()
            proc = start(args, work)
            lines = self.read_names(proc, begun + 60)
            _, err = proc.communicate(timeout=30)
            ended = time.monotonic()
            self.assertEqual(proc.returncode, 0, err)
            self.assertEqual(err, b"")
            names = [name for name, _ in lines]
            self.assertEqual(len(names), 3, names)
            self.assertEqual(len(set(names)), 3, names)
            for name in names:
                self.assertTrue(name.startswith(prefix), name)
                self.assertTrue(re.fullmatch(r"11801B-\d{8}-\d{6}(-\d)?\.tif",
                                             name[len(prefix):]), name)
            # In the order they were taken: the stamps never go back, and within one second
            # the name without a number comes before -2.
            def taken(name):
                m = re.search(r"-(\d{8}-\d{6})(?:-(\d))?\.tif$", name)
                return m.group(1), int(m.group(2) or 1)
            self.assertEqual(names, sorted(names, key=taken))
            where = os.path.join(work, prefix)
            self.assertEqual(sorted(os.listdir(where)),
                             sorted(n[len(prefix):] for n in names))
            first = file_bytes(os.path.join(work, names[0]))
            for name in names:
                self.assertEqual(file_bytes(os.path.join(work, name)), first, name)
                if tiffcheck.available():
                    tiffcheck.check(self, os.path.join(work, name), "HOR", False)
            # Two intervals from the first start to the last, and each name came while the
            # series went on.
            self.assertGreaterEqual(ended - begun, 2.0)
            self.assertGreaterEqual(lines[2][1] - lines[0][1], 1.5, lines)
            self.assertLess(lines[0][1], ended - 1.5, lines)

    def test_a_failed_capture_among_them(self):
        work = self.work("failure")
        os.mkdir(os.path.join(work, "runs"))
        r = run(["-i", "sim?fault=short&fault_only=2", "-a", "5", "--count", "3", "-o",
                 "runs/"], work)
        self.assertEqual(r.returncode, 1, r.stderr)
        names = r.stdout.decode().splitlines()
        self.assertEqual(len(names), 2, names)
        one_line(self, r.stderr, "harkopix: capture 2 of 3: receiving the hardcopy: cut short at ")
        self.assertEqual(sorted(os.listdir(os.path.join(work, "runs"))),
                         sorted(os.path.basename(n) for n in names))
        for name in names:
            self.assertTrue(name.startswith("runs/"), name)
            if tiffcheck.available():
                tiffcheck.check(self, os.path.join(work, name), "HOR", False)
        # Not reached at the first: the series ends there, at once.
        begun = time.monotonic()
        r = run(["-i", "sim?pad=9", "-a", "5", "--count", "3", "--interval", "30"], work)
        self.assertLess(time.monotonic() - begun, 20)
        self.assertEqual(r.returncode, 3, r.stderr)
        self.assertEqual(r.stdout, b"")
        one_line(self, r.stderr, "harkopix: capture 1 of 3: identifying the scope at address 5: "
                                 "no instrument answered (")

    def test_a_directory_that_is_not_there(self):
        # Told once, before the scope is asked: it would fail every capture alike.
        work = self.work("nodir")
        open(os.path.join(work, "afile"), "w").close()
        for output, count, error in (
                ("runs/", "3", "harkopix: storing the hardcopies in runs/: there is no such "
                               "directory; nothing was asked of the scope; create it, or give "
                               "another directory\n"),
                ("afile/", "1", "harkopix: storing the hardcopy in afile/: that is no "
                                "directory; nothing was asked of the scope; create it, or give "
                                "another directory\n")):
            r = run(["-i", "sim", "-a", "5", "--count", count, "--interval", "30", "-o", output],
                    work)
            self.assertEqual(r.returncode, 1, output)
            self.assertEqual(r.stdout, b"", output)
            self.assertEqual(r.stderr.decode(), error)
            self.assertEqual(os.listdir(work), ["afile"])

    def test_a_signal_in_the_wait_and_in_a_capture(self):
        cases = ((signal.SIGTERM, 143, "the program was told to end"),
                 (signal.SIGINT, 130, "stopped by Ctrl-C"))
        for sig, code, words in cases:
            # An hour's interval: the wait ends at the signal, the first file stays.
            work = self.work("wait-%s" % sig.name)
            proc = start(["-i", "sim", "-a", "5", "--count", "2", "--interval", "3600"], work)
            first = proc.stdout.readline().decode().rstrip("\n")
            self.assertTrue(first.startswith("11801B-"), first)
            time.sleep(0.3)
            sent = time.monotonic()
            proc.send_signal(sig)
            out, err = proc.communicate(timeout=30)
            self.assertLess(time.monotonic() - sent, 2.0, sig.name)  # 1 s, on a loaded machine
            self.assertEqual(proc.returncode, code, err)
            self.assertEqual(out, b"")
            self.assertEqual(err.decode(), "harkopix: waiting for capture 2 of 2: %s\n" % words)
            self.assertEqual(os.listdir(work), [first])
            tiffcheck.check(self, os.path.join(work, first), "HOR", False)
        # In the second capture's transfer: nothing of it is left, the first stays.
        work = self.work("transfer")
        proc = start(["-i", "sim?rate=2000000&size=4000000", "-a", "5", "--count", "3"], work)
        first = proc.stdout.readline().decode().rstrip("\n")
        deadline = time.monotonic() + 20
        while not any(".part" in f for f in os.listdir(work)):
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.02)
        time.sleep(0.3)
        sent = time.monotonic()
        proc.send_signal(signal.SIGTERM)
        out, err = proc.communicate(timeout=30)
        self.assertLess(time.monotonic() - sent, 2.0)
        self.assertEqual(proc.returncode, 143, err)
        self.assertEqual(out, b"")
        one_line(self, err, "harkopix: capture 2 of 3: receiving the hardcopy: the program was "
                            "told to end")
        self.assertEqual(os.listdir(work), [first])
        tiffcheck.check(self, os.path.join(work, first), "HOR", False)


class ListTest(TempDirTest):
    def test_list_finds_the_scope_at_its_address(self):
        scope = Scope("--vxi11=0", "--prologix-tcp=0", "pad=7")
        try:
            uris = [("sim", "sim?pad=7", {}),
                    ("vxi11", "vxi11://%s/gpib0" % scope.endpoint("vxi11"), {})]
            if FAKE_NI488:
                uris.append(("ni488", "ni488:" + FAKE_NI488, {"FAKE_NI488_SIM": "pad=7"}))
            for name, uri, env in uris:
                started = time.monotonic()
                r = run(["-i", uri, "-l"], self.dir, env)
                took = time.monotonic() - started
                self.assertEqual(r.returncode, 0, name + r.stderr.decode())
                self.assertEqual(r.stdout.decode(), "7: %s\n" % REPLY, name)
                self.assertEqual(r.stderr, b"", name)
                self.assertLess(took, 1.0, name)  # 30 addresses, the program's start included
            # Prologix cannot tell that nothing listens: a short read time-out per address.
            r = run(["-i", "prologix://%s?read_tmo_ms=20" % scope.endpoint("prologix-tcp"),
                     "-l"], self.dir)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stdout.decode(), "7: %s\n" % REPLY)
        finally:
            scope.kill()
        self.assertEqual(os.listdir(self.dir), [])

    def test_none_answered_and_none_reached(self):
        r = run(["-i", "sim?fault=noreply", "-l"], self.dir)
        self.assertEqual(r.returncode, 3)
        self.assertEqual(r.stdout, b"")
        self.assertEqual(r.stderr.decode(),
                         "harkopix: listing the instruments: none answered id? at addresses 1 to "
                         "30; check the interface, the cable and that the instruments are on\n")
        r = run(["-i", "vxi11://127.0.0.1:1/gpib0", "-l"], self.dir)
        self.assertEqual(r.returncode, 3)
        one_line(self, r.stderr, "harkopix: opening GPIB0: ")

    def test_progress_and_a_reply_of_control_bytes_on_a_terminal(self):
        master, slave = pty.openpty()
        try:
            r = run(["-i", "sim?pad=30&id=ID%1B[2J%20TEK/X,1", "-l"], self.dir, stderr=slave,
                    env={"LC_ALL": "C.UTF-8"})
            os.close(slave)
            shown = drain(master)
        finally:
            os.close(master)
        self.assertEqual(r.returncode, 0)
        self.assertEqual(r.stdout.decode(), "30: ID\u2190[2J TEK/X,1\n")
        self.assertNotIn(b"\x1b", shown)
        self.assertIn(b"\rAsking address 1 of 30 for id? ...", shown)
        self.assertIn(b"\rAsking address 30 of 30 for id? ...", shown)
        self.assertTrue(shown.endswith(b"\r"), shown[-60:])  # the line blanked at the end



def same_pixels(testcase, tiff, png):
    """netpbm decodes the TIFF and the PNG to the same bytes: readers we did not write."""
    a = subprocess.run(["tifftopnm", tiff], capture_output=True)
    b = subprocess.run(["pngtopnm", png], capture_output=True)
    testcase.assertEqual(a.returncode, 0, a.stderr)
    testcase.assertEqual(b.returncode, 0, b.stderr)
    testcase.assertEqual(a.stdout, b.stdout, png)


def png_texts(path):
    """The PNG's tEXt chunks by keyword, walked with the standard library alone."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    texts, at = {}, 8
    while at + 12 <= len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"tEXt":
            key, _, text = body.partition(b"\0")
            texts[key.decode("latin-1")] = text.decode("latin-1")
        at += 12 + length
    return texts


def pngcheck_texts(testcase, path):
    """The text chunks as pngcheck -t shows them: a reader we did not write."""
    r = subprocess.run(["pngcheck", "-t", path], capture_output=True)
    testcase.assertEqual(r.returncode, 0, r.stdout + r.stderr)
    texts, key = {}, None
    for line in r.stdout.decode("latin-1").splitlines()[1:-1]:
        if line.startswith("    ") and key is not None:
            texts[key] = line[4:]
        else:
            key = line.rstrip(":")
    return texts


def check_texts(testcase, path, source, description):
    """Software, Creation Time, Source and Description, as both readers read them."""
    readers = [png_texts(path)]
    if shutil.which("pngcheck"):
        readers.append(pngcheck_texts(testcase, path))
    for texts in readers:
        testcase.assertEqual(texts.get("Software"), "harkopix 1.0", texts)
        testcase.assertRegex(texts.get("Creation Time", ""),
                             r"^(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d [A-Z][a-z]{2} \d{4} "
                             r"\d\d:\d\d:\d\d GMT$")
        testcase.assertEqual(texts.get("Source"), source, texts)
        testcase.assertEqual(texts.get("Description"), description, texts)


@unittest.skipUnless(shutil.which("tifftopnm") and shutil.which("pngtopnm"), "netpbm is missing")
class PngTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="harkopix-png-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def test_one_shot_png_has_the_pixels_of_the_tiff(self):
        for name, options in (("BW", []), ("COLOUR", ["--colour", "--vertical"])):
            r = run(["-i", "sim", "-a", "5", "--png", "-q", "-o", name + ".TIF"] + options,
                    self.dir)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stdout.decode(), "%s.TIF\n%s.PNG\n" % (name, name))
            same_pixels(self, os.path.join(self.dir, name + ".TIF"),
                        os.path.join(self.dir, name + ".PNG"))

    def test_one_shot_png_tells_the_hardcopy_in_text_chunks(self):
        # The reply's control byte is no control byte in the PNG.
        uri = "sim?id=ID%1B[2J%20TEK/11801B,V2.3"
        r = run(["-i", uri, "-a", "5", "--png", "-q", "--vertical", "-o", "T.TIF"], self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)
        check_texts(self, os.path.join(self.dir, "T.PNG"), "ID?[2J TEK/11801B,V2.3",
                    "Vertical, Black & White; interface " + uri + ", address 5")

    def test_menu_png_tells_the_hardcopy_in_text_chunks(self):
        conf = os.path.join(self.dir, "gpib.conf")
        with open(conf, "w") as f:
            f.write("interface = sim\npng = yes\n")
        r = subprocess.run([os.path.abspath(HARKOPIX)], input=b"7\n1\n2\n\nscope2\n\nEXIT\n",
                           cwd=self.dir, env=environment({"HARKOPIX_GPIB_CONF": conf}),
                           capture_output=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(b"Image saved.", r.stdout)
        check_texts(self, os.path.join(self.dir, "SCOPE2.PNG"), "ID TEK/11801B,V2.3,FV:1.0",
                    "Horizontal, Color; interface sim, address 7")

    def test_png_setting_serves_the_menu(self):
        conf = os.path.join(self.dir, "gpib.conf")
        with open(conf, "w") as f:
            f.write("interface = sim\npng = yes\n")
        r = subprocess.run([os.path.abspath(HARKOPIX)], input=b"5\n2\n2\n\nscope1\n\nEXIT\n",
                           cwd=self.dir, env=environment({"HARKOPIX_GPIB_CONF": conf}),
                           capture_output=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(b"Image saved.", r.stdout)
        same_pixels(self, os.path.join(self.dir, "SCOPE1.TIF"),
                    os.path.join(self.dir, "SCOPE1.PNG"))

    def test_a_png_that_cannot_be_written_leaves_the_hardcopy_stored(self):
        os.mkdir(os.path.join(self.dir, "X.PNG"))  # a directory where the PNG would go
        r = run(["-i", "sim", "-a", "5", "--png", "-q", "-o", "X.TIF"], self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.decode(), "X.TIF\n")
        one_line(self, r.stderr, "harkopix: making a PNG")
        tiffcheck.check(self, os.path.join(self.dir, "X.TIF"), "HOR", False)

@requires_tmux
class PngInTheMenuTest(unittest.TestCase):
    def test_a_png_that_cannot_be_written_is_told_on_the_screen(self):
        # In a real terminal: the first PNG is written, the second is blocked by a directory of
        # its name; its hardcopy is stored all the same and the screen says so.
        program = shlex.quote(os.path.abspath(HARKOPIX)) + " --png"
        with CaptureSession(command=program) as s:
            s.to_menu()
            self.assertTrue(s.capture("one").startswith("Saved C:\\ONE.TIF: "))
            self.assertIn(", and its PNG", s.row(25))
            os.mkdir(os.path.join(s.dir, "TWO.PNG"))
            outcome = s.capture("two")
            self.assertIsNotNone(s.failure, "no failure line before the menu")
            failure = "\n".join(s.failure)
            self.assertIn("Image saved.", failure)
            self.assertIn("The PNG was not written: ", failure)
            self.assertIn("Press Enter to Continue", failure)
            # The row below the pause tells the outcome, not the transfer's last progress.
            self.assertEqual(s.failure[24], outcome)
            self.assertTrue(outcome.startswith("Saved C:\\TWO.TIF: "), outcome)
            self.assertIn("; no PNG: ", outcome)
            self.assertIn("Last file stored: TWO.TIF", s.text())
            s.line("EXIT")
            self.assertEqual(s.wait_exit(), 0)
            same_pixels(self, os.path.join(s.dir, "ONE.TIF"), os.path.join(s.dir, "ONE.PNG"))
            tiffcheck.check(self, os.path.join(s.dir, "TWO.TIF"), "HOR", False)
            self.assertTrue(os.path.isdir(os.path.join(s.dir, "TWO.PNG")))


if __name__ == "__main__":
    unittest.main()
