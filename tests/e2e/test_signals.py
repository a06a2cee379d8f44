"""Signals from outside while the program runs, most of them in the middle of a transfer: each
way out leaves the terminal mode as it was and no temporary file, an earlier file of the name
stays as it was, and the signals that only fail a write (SIGXFSZ, SIGPIPE) do not end the
program at all."""

import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import hostile
import tiffcheck
from harness import HARKOPIX, Session, requires_tmux
from test_capture import CaptureSession

# 4 MB at 200 kB/s: about 20 s, time enough to be caught in the middle.
SLOW = "sim?rate=200000&size=4000000"
JOB_SHELL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "job_shell.py")


def parts(directory):
    return [f for f in os.listdir(directory) if ".part" in f]


def no_core_dump():
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def wait_until(condition, timeout, what):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting until " + what)
        time.sleep(0.05)


class SignalSession(CaptureSession):
    """A capture session with an earlier SCOPE1.TIF in its directory."""

    def __init__(self, uri=SLOW, command=None):
        shell = "ulimit -c 0; exec %s" % (command or os.path.abspath(HARKOPIX))
        super().__init__(env={"HARKOPIX_GPIB": uri}, command="sh -c '%s'" % shell)
        self.earlier = hostile.prepare(self.dir)

    def start_capture(self):
        """To the menu, then a capture of SCOPE1.TIF until its temporary file is there."""
        self.to_menu()
        self.line("scope1")
        self.wait_for("Press Enter when ready to save image")
        self.key("Enter")
        if not hostile.wait_for_transfer(self.dir):
            raise AssertionError("no transfer began; the screen shows:\n" + self.text())

    def earlier_kept(self):
        return hostile.file_bytes(self.earlier) == hostile.EARLIER


@requires_tmux
class TerminalSignalTest(unittest.TestCase):
    def test_termination_in_a_transfer_ends_cleanly(self):
        for sig in (signal.SIGTERM, signal.SIGHUP):
            with SignalSession() as s:
                s.start_capture()
                os.kill(s.pid_of(HARKOPIX), sig)
                self.assertEqual(s.wait_exit(), 0, sig.name)
                self.assertTrue(s.stty_unchanged(), sig.name)
                self.assertEqual(parts(s.dir), [], sig.name)
                self.assertTrue(s.earlier_kept(), sig.name)

    def test_ctrl_c_in_a_transfer_stops_it_and_breaks(self):
        # The key, which the terminal turns into SIGINT during the transfer, and SIGINT itself.
        # The program runs as a job of its own, as from an interactive shell: the terminal's
        # SIGINT goes to its process group alone.
        job = "%s %s %s" % (sys.executable, JOB_SHELL, os.path.abspath(HARKOPIX))
        for how in ("key", "signal"):
            with SignalSession(command=job) as s:
                s.start_capture()
                started = time.monotonic()
                if how == "key":
                    s.key("C-c")
                else:
                    os.kill(s.pid_of(HARKOPIX), signal.SIGINT)
                s.wait_for("Hit any key to return to system", 5)
                self.assertLess(time.monotonic() - started, 2.0, how)
                shown = s.text()
                self.assertIn("stopped by Ctrl-C", shown, how)
                self.assertIn("Nothing was saved; an earlier SCOPE1.TIF is unchanged.", shown, how)
                self.assertIn("*Break*", shown, how)
                self.assertEqual(parts(s.dir), [], how)
                self.assertTrue(s.row(25).startswith("Not saved: SCOPE1.TIF: stopped by Ctrl-C"),
                                how)
                time.sleep(0.5)  # keys typed during the break's short pause are dropped
                s.type("x")  # the key that ends the wait
                self.assertEqual(s.wait_exit(), 0, how)
                self.assertTrue(s.stty_unchanged(), how)
                self.assertTrue(s.earlier_kept(), how)

    def test_fatal_signal_in_a_transfer_restores_and_removes(self):
        for sig in (signal.SIGQUIT, signal.SIGUSR1, signal.SIGALRM):
            with SignalSession() as s:
                s.start_capture()
                os.kill(s.pid_of(HARKOPIX), sig)
                # The signal still ends the program as its default action does.
                self.assertEqual(s.wait_exit(), 128 + sig, sig.name)
                self.assertTrue(s.stty_unchanged(), sig.name)
                self.assertEqual(parts(s.dir), [], sig.name)
                self.assertTrue(s.earlier_kept(), sig.name)

    @unittest.skipUnless(tiffcheck.available(), "libtiff-tools is not installed")
    def test_file_size_limit_fails_the_capture_and_the_program_goes_on(self):
        # 20 blocks are 10 or 20 KiB, as the shell counts them; the hardcopy is larger.
        with SignalSession(uri="sim", command="sh -c \"ulimit -f 20; exec %s\""
                           % os.path.abspath(HARKOPIX)) as s:
            s.to_menu()
            status = s.capture("scope1")
            self.assertEqual(
                status, "Not saved: SCOPE1.TIF: file too large: raise ulimit -f or save elsewhere")
            self.assertEqual(parts(s.dir), [])
            self.assertTrue(s.earlier_kept())
            s.line("exit")
            self.assertEqual(s.wait_exit(), 0)
            self.assertTrue(s.stty_unchanged())

    @unittest.skipUnless(tiffcheck.available(), "libtiff-tools is not installed")
    def test_stop_and_continue_in_a_transfer(self):
        with SignalSession(command="%s %s %s" % (sys.executable, JOB_SHELL,
                                                 os.path.abspath(HARKOPIX))) as s:
            s.start_capture()
            pid = s.pid_of(HARKOPIX)
            raw = s.terminal_mode()
            self.assertNotEqual(raw, s.stty_before())
            os.kill(pid, signal.SIGTSTP)
            s.wait_for("the job is stopped, line 30")
            # Stopped: the shell has the terminal in the mode it left it in.
            self.assertEqual(s.terminal_mode(), s.stty_before())
            os.kill(s.pid_of(sys.executable), signal.SIGUSR1)  # the job shell's fg
            wait_until(lambda: s.terminal_mode() == raw, 10, "raw mode came back")
            # The whole screen drawn again over what the shell wrote, then the transfer ends.
            s.wait_for(lambda t: "job shell" not in t and "Saving image to: C:\\SCOPE1.TIF" in t)
            self.assertEqual(s.row(1), "                   *** 11K/CSA Harkopix, Ver 1.0 ***")
            self.assertIn("Last file stored: None", s.row(3))
            s.wait_for(lambda t: t.split("\n")[24].startswith(("Saved", "Not saved")), 60)
            self.assertTrue(s.row(25).startswith("Saved C:\\SCOPE1.TIF: 4000000 bytes"),
                            s.row(25))
            tiffcheck.check(self, os.path.join(s.dir, "SCOPE1.TIF"), "HOR", False)
            s.line("exit")
            self.assertEqual(s.wait_exit(), 0)
            self.assertTrue(s.stty_unchanged())
            self.assertEqual(parts(s.dir), [])


@requires_tmux
class TerminalFailureTest(unittest.TestCase):
    @unittest.skipIf(hostile.sanitized(), "an address-space limit does not go with ASan")
    def test_a_failure_no_step_took_restores_the_terminal(self):
        # As in PlainSignalTest below: no helper thread can start (on a terminal the first is
        # the reader of standard error, at the start), and the exception reaches the top; the
        # terminal is restored before it is told.
        program = ("/bin/sh -c \"ulimit -s 2097152; ulimit -v 1048576; exec %s\""
                   % os.path.abspath(HARKOPIX))
        with SignalSession(uri="sim", command=program) as s:
            self.assertEqual(s.wait_exit(), 0)
            self.assertTrue(s.stty_unchanged())
            self.assertIn("the run was ended by an unexpected failure", " ".join(s.text().split()))
            self.assertEqual(parts(s.dir), [])
            self.assertTrue(s.earlier_kept())


class PlainSignalTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="harkopix-signals-")
        hostile.prepare(self.dir)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def start(self, uri, stdout):
        return subprocess.Popen([os.path.abspath(HARKOPIX)], stdin=subprocess.PIPE, stdout=stdout,
                                stderr=subprocess.DEVNULL, cwd=self.dir,
                                env=dict(os.environ, HARKOPIX_GPIB=uri), preexec_fn=no_core_dump)

    @unittest.skipUnless(tiffcheck.available(), "libtiff-tools is not installed")
    def test_output_into_a_closed_pipe_is_only_lost(self):
        proc = self.start("sim", subprocess.PIPE)
        head = subprocess.Popen(["head", "-c", "100"], stdin=proc.stdout, stdout=subprocess.PIPE)
        proc.stdout.close()
        proc.stdin.write(b"5\n")
        proc.stdin.flush()
        shown, _ = head.communicate(timeout=30)
        # head has gone: every line from here on is written into a pipe nobody reads.
        proc.stdin.write(hostile.SCRIPT[2:])
        proc.stdin.close()
        self.assertEqual(proc.wait(60), 0)
        self.assertEqual(len(shown), 100)
        tiffcheck.check(self, os.path.join(self.dir, hostile.TARGET), "HOR", False)
        self.assertEqual(hostile.leftovers(self.dir), [])

    def test_sigquit_in_a_transfer_leaves_no_temporary_file(self):
        proc = self.start(SLOW, subprocess.DEVNULL)
        proc.stdin.write(hostile.SCRIPT)
        proc.stdin.close()
        self.assertTrue(hostile.wait_for_transfer(self.dir))
        proc.send_signal(signal.SIGQUIT)
        self.assertEqual(proc.wait(30), -signal.SIGQUIT)
        self.assertEqual(hostile.leftovers(self.dir), [])
        self.assertEqual(hostile.file_bytes(os.path.join(self.dir, hostile.TARGET)),
                         hostile.EARLIER)

    # The pacing's range from the outside: a rate past it is refused when the URI is read,
    # before anything is created; a fast paced transfer (100 MB/s) and a slow one (1 byte/s)
    # end within 1 s of SIGTERM. None leaves a temporary file or touches the earlier file.
    RATE_CASES = [
        ("sim?rate=1e25", "refused"),
        ("sim?rate=1e25&fault=endless", "refused"),
        ("sim?rate=100000000&size=300000000", "ended by SIGTERM"),
        ("sim?rate=1", "ended by SIGTERM"),
    ]

    def test_rates_at_and_past_the_ends_of_the_range(self):
        for n, (uri, outcome) in enumerate(self.RATE_CASES):
            with self.subTest(uri=uri):
                work = os.path.join(self.dir, "rate%d" % n)
                earlier = hostile.prepare(work)
                proc = hostile.start(uri, work)
                if outcome == "refused":
                    try:
                        rc, out, _ = hostile.finish(proc, timeout=30)
                    except subprocess.TimeoutExpired:
                        proc.kill()
                        proc.communicate()
                        self.fail("%s: still running after 30 s" % uri)
                    self.assertEqual(rc, 0)
                    self.assertIn("simulated scope option rate=1e25: the rate must be a number "
                                  "of bytes per second from 1 to 1000000000",
                                  " ".join(out.split()))
                    self.assertNotIn("Saving image", out)
                else:
                    self.assertTrue(hostile.wait_for_transfer(work), uri)
                    time.sleep(0.3)  # bytes flow, or the next one is waited for
                    self.assertLess(hostile.seconds_to_end(proc), 1.0)
                    self.assertEqual(proc.returncode, 0)
                self.assertEqual(hostile.leftovers(work), [])
                self.assertEqual(hostile.file_bytes(earlier), hostile.EARLIER)

    # An exception that reaches the top (here a helper thread that cannot start: the file
    # writer's, which a hardcopy of more than one buffer needs) is told in words on standard
    # error: a command ends with exit code 1, the interactive program with 0.
    @unittest.skipIf(hostile.sanitized(), "an address-space limit does not go with ASan")
    def test_a_failure_no_step_took_is_told_in_words(self):
        told = ("harkopix: the run was ended by an unexpected failure: the system refused a "
                "resource (")
        uri = "sim?size=1000000"
        r = subprocess.run([os.path.abspath(HARKOPIX), "-i", uri, "-a", "5", "-o", "X.TIF"],
                           cwd=self.dir, capture_output=True, timeout=60,
                           preexec_fn=hostile.no_helper_thread)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertTrue(r.stderr.decode().startswith(told), r.stderr)
        self.assertEqual(r.stderr.count(b"\n"), 1, r.stderr)
        r = subprocess.run([os.path.abspath(HARKOPIX)], input=hostile.SCRIPT, cwd=self.dir,
                           env=dict(os.environ, HARKOPIX_GPIB=uri), capture_output=True,
                           timeout=60, preexec_fn=hostile.no_helper_thread)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(r.stderr.decode().startswith(told), r.stderr)
        self.assertEqual(hostile.leftovers(self.dir), [])
        self.assertEqual(hostile.file_bytes(os.path.join(self.dir, hostile.TARGET)),
                         hostile.EARLIER)


if __name__ == "__main__":
    unittest.main()
