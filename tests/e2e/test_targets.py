"""What stands at the name a hardcopy goes to, in both modes: a FIFO, a character device, a
UNIX socket, a symbolic link to a file, a dangling one and one to a directory (and links to a
FIFO and to /dev/null). Only a regular file is ever replaced, every other kind stays what it
was, and the outcome is told as it is. The command modes write into a FIFO or a device and
follow links; the menu stores regular files only. A device node is made with mknod in the
test's own directory, so its row needs root (CI runs as root); the system's /dev/null is never
a target. Also the standard descriptors: `-o -` with standard output closed."""

import os
import shutil
import signal
import socket
import stat
import subprocess
import tempfile
import threading
import time
import unittest

from harness import HARKOPIX, unbroken
from test_backends import Scope
from test_command_line import default_signals, environment, file_bytes, run
from test_names import Relay, run_plain

ROOT = os.geteuid() == 0


def kind(path):
    """The kind of what is at `path`, a link not followed: "fifo", "chr", "sock", "lnk", "dir",
    "reg", or None."""
    try:
        mode = os.lstat(path).st_mode
    except FileNotFoundError:
        return None
    for name, test in (("fifo", stat.S_ISFIFO), ("chr", stat.S_ISCHR), ("sock", stat.S_ISSOCK),
                       ("lnk", stat.S_ISLNK), ("dir", stat.S_ISDIR), ("reg", stat.S_ISREG)):
        if test(mode):
            return name
    return "other"


def kinds(directory):
    """Every entry below `directory` with its kind."""
    found = {}
    for top, dirs, files in os.walk(directory):
        for name in dirs + files:
            path = os.path.join(top, name)
            found[os.path.relpath(path, directory)] = kind(path)
    return found


def make_socket(path):
    s = socket.socket(socket.AF_UNIX)
    s.bind(path)
    s.close()


class FifoReader:
    """Reads the FIFO at `path` whole on a thread of its own, as `cat path` would."""

    def __init__(self, path):
        self.data = b""
        self.thread = threading.Thread(target=self._read, args=(path,), daemon=True)
        self.thread.start()

    def _read(self, path):
        with open(path, "rb") as f:
            self.data = f.read()

    def join(self):
        self.thread.join(30)
        return self.data


class TargetsTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="harkopix-targets-")
        self.scratch = os.path.join(self.dir, "scratch")
        os.mkdir(self.scratch)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def reference(self):
        """The hardcopy the simulated scope gives, stored as a plain file elsewhere."""
        ref = os.path.join(self.scratch, "ref.tif")
        r = run(["-i", "sim", "-a", "5", "-o", ref], self.scratch)
        self.assertEqual(r.returncode, 0, r.stderr)
        data = file_bytes(ref)
        os.remove(ref)
        return data

    def test_one_shot_writes_into_streams_follows_links_and_refuses_the_rest(self):
        ref = self.reference()
        d = os.path.join(self.dir, "work")
        os.mkdir(d)
        os.mkfifo(os.path.join(d, "fifo"))
        if ROOT:
            os.mknod(os.path.join(d, "dev"), 0o600 | stat.S_IFCHR, os.makedev(1, 3))
        make_socket(os.path.join(d, "sock"))
        os.mkdir(os.path.join(d, "sub"))
        with open(os.path.join(d, "file.tif"), "wb") as f:
            f.write(b"earlier")
        for link, to in (("to-fifo", "fifo"), ("to-null", "/dev/null"), ("to-file", "file.tif"),
                         ("dangling", "sub/new.tif"), ("to-dir", "sub")):
            os.symlink(to, os.path.join(d, link))
        before = kinds(d)
        streamed = "harkopix: the hardcopy (%d bytes) went into %s; no file was stored\n"
        refused = ("harkopix: storing the hardcopy in %s: that is %s, not a file; nothing was "
                   "stored; check the directory, or give another file\n")
        # name, exit code, standard output, standard error, the file that holds the hardcopy
        cases = [
            ("fifo", 0, "", streamed % (len(ref), "fifo"), None),
            ("to-fifo", 0, "", streamed % (len(ref), "to-fifo"), None),
            ("dev", 0, "", streamed % (len(ref), "dev"), None),
            ("to-null", 0, "", streamed % (len(ref), "to-null"), None),
            ("sock", 1, "", refused % ("sock", "a socket"), None),
            ("sub", 1, "", refused % ("sub", "a directory"), None),
            ("to-dir", 1, "", refused % ("to-dir", "a symbolic link to a directory"), None),
            ("to-file", 0, "to-file\n", "", "file.tif"),
            ("dangling", 0, "dangling\n", "", "sub/new.tif"),
        ]
        for name, code, out, err, holder in cases:
            with self.subTest(name):
                if name == "dev" and not ROOT:
                    continue
                reader = FifoReader(os.path.join(d, "fifo")) if "fifo" in name else None
                r = run(["-i", "sim", "-a", "5", "-o", name], d, {"TMPDIR": self.scratch})
                self.assertEqual((r.returncode, r.stdout.decode(), r.stderr.decode()),
                                 (code, out, err))
                if reader:
                    self.assertEqual(reader.join(), ref)
                if holder:
                    self.assertEqual(file_bytes(os.path.join(d, holder)), ref)
        # Nothing but the regular file was replaced, every other kind is what it was, and the
        # one new file is the one the dangling link names.
        self.assertEqual(kinds(d), dict(before, **{"sub/new.tif": "reg"}))
        self.assertEqual(os.readlink(os.path.join(d, "to-file")), "file.tif")
        self.assertEqual(os.listdir(self.scratch), [])

    def test_a_fifo_nobody_reads_is_waited_for_until_told_to_end(self):
        d = self.dir
        os.mkfifo(os.path.join(d, "fifo"))
        p = subprocess.Popen([os.path.abspath(HARKOPIX), "-i", "sim", "-a", "5", "-o", "fifo"],
                             cwd=d, env=environment({"TMPDIR": self.scratch}),
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, preexec_fn=default_signals)
        time.sleep(1.5)
        self.assertIsNone(p.poll(), "it did not wait for a reader")
        told = time.monotonic()
        p.send_signal(signal.SIGTERM)
        out, err = p.communicate(timeout=30)
        self.assertLess(time.monotonic() - told, 2)
        self.assertEqual(p.returncode, 143)
        self.assertEqual(out, b"")
        self.assertEqual(err.decode(), "harkopix: opening fifo for writing: the program was told "
                                       "to end; nothing was written into fifo\n")
        self.assertEqual(kind(os.path.join(d, "fifo")), "fifo")
        self.assertEqual(os.listdir(self.scratch), [])

    def test_the_menu_replaces_regular_files_only(self):
        d = os.path.join(self.dir, "work")
        os.mkdir(d)
        os.mkfifo(os.path.join(d, "FIFO.TIF"))
        if ROOT:
            os.mknod(os.path.join(d, "DEV.TIF"), 0o600 | stat.S_IFCHR, os.makedev(1, 3))
        make_socket(os.path.join(d, "SOCK.TIF"))
        os.mkdir(os.path.join(d, "sub"))
        with open(os.path.join(d, "real.tif"), "wb") as f:
            f.write(b"earlier")
        for link, to in (("LF.TIF", "FIFO.TIF"), ("NUL.TIF", "/dev/null"),
                         ("LINK.TIF", "real.tif"), ("DANG.TIF", "sub/NEW.TIF"),
                         ("DIR.TIF", "sub")):
            os.symlink(to, os.path.join(d, link))
        before = kinds(d)
        not_a_file = "Capture failed: C:\\%s: %s in . is %s, not a file to replace; type another name"
        # the entry, what the screen says, whether it was stored
        cases = [
            ("fifo", not_a_file % ("FIFO.TIF", "FIFO.TIF", "a FIFO"), False),
            ("sock", not_a_file % ("SOCK.TIF", "SOCK.TIF", "a socket"), False),
            ("nul", not_a_file % ("NUL.TIF", "NUL.TIF", "a symbolic link to a character device"),
             False),
            ("lf", not_a_file % ("LF.TIF", "LF.TIF", "a symbolic link to a FIFO"), False),
            ("dir", "Capture failed: C:\\DIR.TIF: there is a directory DIR.TIF in . where the file "
                    "would go; type another name", False),
            ("link", "Saving image to: C:\\LINK.TIF....Image saved.", True),
            ("dang", "Saving image to: C:\\DANG.TIF....Image saved.", True),
        ]
        if ROOT:
            cases.insert(1, ("dev", not_a_file % ("DEV.TIF", "DEV.TIF", "a character device"),
                             False))
        scope = Scope("--prologix-tcp=0")
        relay = Relay(scope.endpoint("prologix-tcp"))
        try:
            script = "5\n1\n1\n\n" + "".join(entry + "\n\n" for entry, _, _ in cases) + "EXIT\n"
            rc, out = run_plain(script.encode(), d, {
                "LC_ALL": "C.UTF-8", "HARKOPIX_GPIB": "prologix://127.0.0.1:%d" % relay.port})
        finally:
            scope.kill()
            relay.close()
        self.assertEqual(rc, 0)
        for entry, said, stored in cases:
            with self.subTest(entry):
                self.assertIn(said, unbroken(out))
                if not stored:
                    name = entry.upper() + ".TIF"
                    self.assertIn("Nothing was saved; an earlier %s is unchanged." % name, out)
        # The scope was asked only for the two that were stored.
        self.assertEqual(relay.bytes_sent().count(b"COPY START"), 2)
        self.assertEqual(kinds(d), dict(before, **{"sub/NEW.TIF": "reg"}))
        for name in ("real.tif", "sub/NEW.TIF"):
            self.assertEqual(file_bytes(os.path.join(d, name))[:2], b"II")


class ClosedStandardDescriptorsTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="harkopix-fds-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def run_closing(self, args, closed):
        """The program with the descriptors `closed` closed, as `>&-` closes them; standard
        error is read from a pipe unless it is among them."""
        def start():
            default_signals()
            for fd in closed:
                os.close(fd)
        return subprocess.run([os.path.abspath(HARKOPIX)] + args, cwd=self.dir,
                              env=environment({"TMPDIR": self.dir}),
                              stdin=subprocess.DEVNULL, stderr=subprocess.PIPE,
                              preexec_fn=start, timeout=120)

    def test_hardcopy_to_a_closed_standard_output_fails(self):
        r = self.run_closing(["-i", "sim", "-a", "5", "-o", "-"], [1])
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr.decode(),
                         "harkopix: writing the hardcopy to standard output: standard output is "
                         "closed, so the bytes would be lost; nothing was asked of the scope; "
                         "send it to a file or a pipe (> FILE, | PROGRAM), or give -o FILE\n")
        self.assertEqual(os.listdir(self.dir), [])

    def test_a_file_is_stored_whatever_is_closed(self):
        for closed in ([1], [0, 1, 2]):
            with self.subTest(closed):
                r = self.run_closing(["-i", "sim", "-a", "5", "-o", "x.tif"], closed)
                # The file is stored; the name that could not be printed fails the run, as a
                # write error on standard output does, with the file named on standard error.
                self.assertEqual(r.returncode, 1)
                if 2 not in closed:
                    self.assertEqual(r.stderr.decode(),
                                     "harkopix: writing to standard output: it is closed; the "
                                     "hardcopy is stored in x.tif\n")
                self.assertEqual(os.listdir(self.dir), ["x.tif"])
                self.assertEqual(file_bytes(os.path.join(self.dir, "x.tif"))[:2], b"II")
                os.remove(os.path.join(self.dir, "x.tif"))


if __name__ == "__main__":
    unittest.main()
