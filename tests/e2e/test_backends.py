"""The program capturing through each real back end from harkopix-scope, a separate process:
Prologix over a pseudo-terminal and over TCP, VXI-11 over loopback, the scope's own RS-232 port
over a pseudo-terminal. Every back end must store exactly the bytes that the in-process
simulated scope stores for the same settings."""

import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from harness import HARKOPIX, SCOPE

SCRIPT = b"5\n%s\n%s\n\nscope1\n\nEXIT\n"


class Scope:
    """harkopix-scope with the given arguments; learns its endpoints from what it prints."""

    def __init__(self, *args):
        # A VXI-11 server answers port-mapper look-ups itself, on a port of its own, unless the
        # test has it register with a portmapper.
        if any(a.startswith("--vxi11") for a in args) and not any(
                a.startswith(("--portmap", "--rpcbind")) for a in args):
            args = args + ("--portmap=0",)
        self.proc = subprocess.Popen([os.path.abspath(SCOPE)] + list(args),
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     stdin=subprocess.DEVNULL)
        self.lines = []
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            line = self.proc.stdout.readline().decode().strip()
            if not line:
                if self.proc.poll() is not None:
                    raise AssertionError("harkopix-scope ended: "
                                         + self.proc.stderr.read().decode())
                continue
            if line == "ready":
                return
            self.lines.append(line)
        raise AssertionError("harkopix-scope did not get ready")

    def endpoint(self, kind):
        for line in self.lines:
            name, _, where = line.partition(" ")
            if name == kind:
                return where
        raise AssertionError("no %s in %r" % (kind, self.lines))

    def uris(self):
        """The interface URI that reaches each server it started, by the server's name."""
        forms = {"vxi11": "vxi11://%s/gpib0", "prologix-pty": "prologix:%s",
                 "prologix-tcp": "prologix://%s", "serial-pty": "serial:%s"}
        return {name: forms[name] % where
                for name, _, where in (line.partition(" ") for line in self.lines)
                if name in forms}

    def kill(self, sig=signal.SIGTERM):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        for stream in (self.proc.stdout, self.proc.stderr):
            stream.close()


class BackendCaptureTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="harkopix-backends-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def capture(self, uri, orientation=b"1", colour=b"1", name="run", timeout=120):
        work = os.path.join(self.dir, name)
        os.makedirs(work, exist_ok=True)
        env = dict(os.environ, HARKOPIX_GPIB=uri)
        r = subprocess.run([os.path.abspath(HARKOPIX)], input=SCRIPT % (orientation, colour),
                           capture_output=True, env=env, cwd=work, timeout=timeout)
        self.assertEqual(r.returncode, 0)
        return work, r.stdout.decode("utf-8", "replace")

    def reference(self, orientation, colour, options=""):
        work, out = self.capture("sim" + options, orientation, colour,
                                 "sim-%s-%s" % (orientation.decode(), colour.decode()))
        self.assertIn("Image saved.", out)
        with open(os.path.join(work, "SCOPE1.TIF"), "rb") as f:
            return f.read()

    def test_every_back_end_stores_the_same_bytes(self):
        # rate= keeps the RS-232 port quick: it would go at 9600 bit/s otherwise.
        scope = Scope("--vxi11=0", "--prologix-pty", "--prologix-tcp=0", "--serial-pty",
                      "rate=4000000")
        try:
            uris = scope.uris()
            for orientation, colour in ((b"1", b"1"), (b"2", b"2")):
                expected = self.reference(orientation, colour)
                for name, uri in uris.items():
                    work, out = self.capture(uri, orientation, colour,
                                             "%s-%s" % (name, orientation.decode()))
                    self.assertIn("11801B Found", out, name)
                    self.assertIn("Image saved.", out, name + out)
                    with open(os.path.join(work, "SCOPE1.TIF"), "rb") as f:
                        self.assertEqual(f.read(), expected, name)
                    self.assertEqual(sorted(os.listdir(work)), ["SCOPE1.TIF"], name)
        finally:
            scope.kill()

    def test_a_wrong_address_is_told_at_once(self):
        # The scope answers at address 5 only. Typed 7 first, the program says that nothing
        # answers there in about a second (not after the 100 s time-out), then goes on at 5.
        scope = Scope("--vxi11=0", "--prologix-pty", "--prologix-tcp=0", "pad=5")
        try:
            uris = scope.uris()
            for name, uri in uris.items():
                work = os.path.join(self.dir, "wrong-" + name)
                os.makedirs(work)
                start = time.monotonic()
                r = subprocess.run([os.path.abspath(HARKOPIX)],
                                   input=b"7\n\n" + SCRIPT % (b"1", b"1"), capture_output=True,
                                   env=dict(os.environ, HARKOPIX_GPIB=uri), cwd=work, timeout=60)
                took = time.monotonic() - start
                out = r.stdout.decode("utf-8", "replace")
                self.assertEqual(r.returncode, 0, name)
                self.assertIn("No instrument answered at address 7: ", out, name)
                self.assertIn("Image saved.", out, name + out)
                self.assertLess(took, 15, name)
                self.assertEqual(sorted(os.listdir(work)), ["SCOPE1.TIF"], name)
        finally:
            scope.kill()

    def test_server_killed_mid_transfer_leaves_no_file(self):
        for kind in ("prologix-tcp", "vxi11"):
            args = {"prologix-tcp": "--prologix-tcp=0", "vxi11": "--vxi11=0"}[kind]
            scope = Scope(args, "rate=200000", "size=4000000")
            try:
                where = scope.endpoint(kind)
                uri = ("prologix://" + where if kind == "prologix-tcp"
                       else "vxi11://" + where + "/gpib0")
                work = os.path.join(self.dir, "kill-" + kind)
                os.makedirs(work)
                proc = subprocess.Popen([os.path.abspath(HARKOPIX)],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        env=dict(os.environ, HARKOPIX_GPIB=uri), cwd=work)
                proc.stdin.write(SCRIPT % (b"1", b"1"))
                proc.stdin.flush()
                # Wait until the transfer has started, then kill the server.
                deadline = time.monotonic() + 20
                while time.monotonic() < deadline:
                    if any(f.startswith(".SCOPE1.TIF") for f in os.listdir(work)):
                        break
                    time.sleep(0.02)
                time.sleep(0.3)
                scope.kill(signal.SIGKILL)
                out, _ = proc.communicate(timeout=120)
                text = out.decode("utf-8", "replace")
                self.assertEqual(proc.returncode, 0)
                self.assertIn("Capture failed: ", text, kind)
                self.assertNotIn("Image saved.", text, kind)
                self.assertEqual(os.listdir(work), [], kind)
            finally:
                scope.kill(signal.SIGKILL)


if __name__ == "__main__":
    unittest.main()
