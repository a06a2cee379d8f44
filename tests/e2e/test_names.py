"""Names on disk as the user typed and saw them: the program in a terminal and in plain mode,
storing into real directories whose names go beyond ASCII, refusing control characters and
ambiguous names, and sending nothing to the scope for a name it refuses."""

import os
import shutil
import socket
import subprocess
import tempfile
import threading
import unittest

import tiffcheck
from harness import HARKOPIX, requires_tmux, unbroken
from test_backends import Scope
from test_capture import CaptureSession

UTF8 = {"LC_ALL": "C.UTF-8"}


def run_plain(script, cwd, env):
    full_env = dict(os.environ, HARKOPIX_GPIB="sim")
    full_env.update(env)
    r = subprocess.run([os.path.abspath(HARKOPIX)], input=script, capture_output=True,
                       env=full_env, cwd=cwd, timeout=120)
    return r.returncode, r.stdout.decode("utf-8", "replace")


def listing(directory):
    """Every file and directory below `directory`, as relative paths."""
    found = []
    for top, dirs, files in os.walk(directory):
        for name in dirs + files:
            found.append(os.path.relpath(os.path.join(top, name), directory))
    return sorted(found)


class Relay:
    """A TCP relay between the program and harkopix-scope's Prologix emulation that keeps every
    byte the program sends, so a test can tell what reached the scope."""

    def __init__(self, upstream):
        host, port = upstream.rsplit(":", 1)
        self.upstream = (host, int(port))
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.sent = bytearray()
        self.lock = threading.Lock()
        self.sockets = []
        self.threads = [threading.Thread(target=self._serve, daemon=True)]
        self.threads[0].start()

    def _serve(self):
        try:
            client, _ = self.listener.accept()
        except OSError:
            return
        server = socket.create_connection(self.upstream)
        self.sockets += [client, server]
        for source, sink, keep in ((client, server, True), (server, client, False)):
            t = threading.Thread(target=self._pump, args=(source, sink, keep), daemon=True)
            t.start()
            self.threads.append(t)

    def _pump(self, source, sink, keep):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                if keep:
                    with self.lock:
                        self.sent += data
                sink.sendall(data)
        except OSError:
            pass
        for s in (source, sink):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def bytes_sent(self):
        with self.lock:
            return bytes(self.sent)

    def close(self):
        # A shutdown wakes an accept() that is still waiting; a close alone would not.
        try:
            self.listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.listener.close()
        self.threads[0].join(10)
        for t in self.threads[1:]:
            t.join(10)
        for s in self.sockets:
            s.close()


class PlainNamesTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="harkopix-names-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    @unittest.skipUnless(tiffcheck.available(), "libtiff-tools is not installed")
    def test_names_beyond_ascii_in_a_utf8_locale(self):
        os.mkdir(os.path.join(self.dir, "Pr\u00fcfung"))
        script = "1\n1\n1\nc:\\pr\u00fcfung\n\u00c4\u00d6\u00dc\n\n\u00e4\u00f6\u00fc\n\nEXIT\n"
        rc, out = run_plain(script.encode(), self.dir, UTF8)
        self.assertEqual(rc, 0)
        self.assertIn("Saving image to: C:\\PR\u00fcFUNG\\\u00c4\u00d6\u00dc.TIF....Image saved.",
                      out)
        self.assertIn("Saving image to: C:\\PR\u00fcFUNG\\\u00e4\u00f6\u00fc.TIF....Image saved.",
                      out)
        self.assertEqual(listing(self.dir), [
            "Pr\u00fcfung", "Pr\u00fcfung/\u00c4\u00d6\u00dc.TIF",
            "Pr\u00fcfung/\u00e4\u00f6\u00fc.TIF"])
        # The names are UTF-8 on disk, not the code page's bytes (8E 99 9A).
        self.assertIn("\u00c4\u00d6\u00dc.TIF".encode(),
                      os.listdir(os.path.join(self.dir.encode(), "Pr\u00fcfung".encode())))
        for name in ("\u00c4\u00d6\u00dc.TIF", "\u00e4\u00f6\u00fc.TIF"):
            tiffcheck.check(self, os.path.join(self.dir, "Pr\u00fcfung", name), "HOR", False)

    def test_ambiguous_names_are_named(self):
        for name in ("x.tif", "X.TIF"):
            with open(os.path.join(self.dir, name), "wb") as f:
                f.write(b"earlier " + name.encode())
        rc, out = run_plain(b"1\n1\n1\n\nx\n\nEXIT\n", self.dir, UTF8)
        self.assertEqual(rc, 0)
        self.assertIn(unbroken("Capture failed: C:\\X.TIF: X.TIF and x.tif in . both match x.TIF; type the "
                      "name exactly as the one you mean is written, or rename one of them"), unbroken(out))
        for name in ("x.tif", "X.TIF"):
            with open(os.path.join(self.dir, name), "rb") as f:
                self.assertEqual(f.read(), b"earlier " + name.encode())
        self.assertEqual(listing(self.dir), ["X.TIF", "x.tif"])

    def test_a_c_locale_refuses_names_beyond_ascii(self):
        rc, out = run_plain("1\n1\n1\n\n\u00c4\u00d6\u00dc\n\nEXIT\n".encode(), self.dir,
                            {"LC_ALL": "C"})
        self.assertEqual(rc, 0)
        # The screen shows the code page's characters as '?' in this locale.
        self.assertIn(unbroken("Capture failed: C:\\???.TIF: the name ???.TIF is not ASCII, and the locale "
                      "is not UTF-8; start the program in a UTF-8 locale (such as "
                      "LC_ALL=C.UTF-8) or use an ASCII name"), unbroken(out))
        self.assertEqual(listing(self.dir), [])

    @unittest.skipUnless(tiffcheck.available(), "libtiff-tools is not installed")
    def test_refused_names_send_nothing_to_the_scope(self):
        os.mkdir(os.path.join(self.dir, "scope1.tif"))
        scope = Scope("--prologix-tcp=0")
        relay = Relay(scope.endpoint("prologix-tcp"))
        try:
            # An Esc in the entry, then a target that is a directory, then a good name.
            script = b"5\n1\n1\n\nab\x1bc\n\nscope1\n\nok\n\nEXIT\n"
            rc, out = run_plain(script, self.dir,
                                dict(UTF8, HARKOPIX_GPIB="prologix://127.0.0.1:%d" % relay.port))
        finally:
            scope.kill()
            relay.close()
        self.assertEqual(rc, 0)
        self.assertIn(unbroken("Capture failed: C:\\AB\u2190C.TIF: the file name holds a control "
                      "character (0x1B) at position 3; type the name without it"), unbroken(out))
        self.assertIn(unbroken("Capture failed: C:\\SCOPE1.TIF: there is a directory scope1.tif in . "
                      "where the file would go; type another name"), unbroken(out))
        self.assertIn("Saving image to: C:\\OK.TIF....Image saved.", out)
        self.assertNotIn("\x1b", out)
        sent = relay.bytes_sent()
        self.assertIn(b"id?", sent)
        self.assertEqual(sent.count(b"COPY START"), 1, sent)  # the good name's alone
        self.assertEqual(listing(self.dir), ["OK.TIF", "scope1.tif"])
        tiffcheck.check(self, os.path.join(self.dir, "OK.TIF"), "HOR", False)


def capture(session, name, outcome):
    """One capture from the menu; waits until the status row begins with `outcome`, as the row
    may still show the capture before."""
    session.line(name)
    session.wait_for("Press Enter when ready to save image")
    session.key("Enter")
    if outcome == "Not saved":
        # A failure stays on the screen until Enter.
        session.wait_for("Press Enter to Continue", 20)
        session.key("Enter")
    session.wait_for(lambda t: t.split("\n")[24].startswith(outcome), 20)
    return session.row(25)


@requires_tmux
@unittest.skipUnless(tiffcheck.available(), "libtiff-tools is not installed")
class TerminalNamesTest(unittest.TestCase):
    def test_names_beyond_ascii_as_typed(self):
        with CaptureSession() as s:
            os.mkdir(os.path.join(s.dir, "Pr\u00fcfung"))
            s.to_menu(path="c:\\pr\u00fcfung")
            self.assertIn("Storage Path: C:\\PR\u00fcFUNG", s.row(2))
            capture(s, "\u00c4\u00d6\u00dc", "Saved C:\\PR\u00fcFUNG\\\u00c4\u00d6\u00dc.TIF")
            self.assertIn("Last file stored: \u00c4\u00d6\u00dc.TIF", s.row(3))
            capture(s, "\u00e4\u00f6\u00fc", "Saved C:\\PR\u00fcFUNG\\\u00e4\u00f6\u00fc.TIF")
            for name in ("\u00c4\u00d6\u00dc.TIF", "\u00e4\u00f6\u00fc.TIF"):
                tiffcheck.check(self, os.path.join(s.dir, "Pr\u00fcfung", name), "HOR", False)
            self.assertEqual(sorted(os.listdir(os.path.join(s.dir, "Pr\u00fcfung"))),
                             ["\u00c4\u00d6\u00dc.TIF", "\u00e4\u00f6\u00fc.TIF"])

    def test_the_name_as_typed_and_ambiguity(self):
        with CaptureSession() as s:
            for name in ("amb/x", "amb/X"):
                os.makedirs(os.path.join(s.dir, name))
            s.to_menu(path="c:\\amb\\x")
            # x as typed, although the screen shows X.
            capture(s, "a", "Saved C:\\AMB\\X\\A.TIF")
            self.assertEqual(os.listdir(os.path.join(s.dir, "amb", "X")), [])
            tiffcheck.check(self, os.path.join(s.dir, "amb", "x", "A.TIF"), "HOR", False)
            # Two files that match the entry, neither exactly as typed.
            for name in ("x.tif", "X.TIF"):
                with open(os.path.join(s.dir, "amb", "x", name), "wb") as f:
                    f.write(b"earlier")
            status = capture(s, "x", "Not saved")
            # Too long for the row: shortened at a word.
            self.assertEqual(status, "Not saved: X.TIF: X.TIF and x.tif in ./amb/x both match "
                                     "x.TIF; type the name...")
            self.assertEqual(sorted(os.listdir(os.path.join(s.dir, "amb", "x"))),
                             ["A.TIF", "X.TIF", "x.tif"])


if __name__ == "__main__":
    unittest.main()
