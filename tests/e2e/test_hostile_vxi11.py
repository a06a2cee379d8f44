"""The program in plain mode capturing from a VXI-11 gateway that misbehaves on purpose
(tests/peers/hostile_vxi11.py), into a directory that already holds an earlier SCOPE1.TIF. Only a
whole hardcopy replaces that file; every other capture fails, says so and leaves it byte for
byte; no temporary file is left; a capture that stalls ends within 2 s of SIGTERM; a header
that tells no size stops the reading at the bound; a PNG of an image larger than any screen is
refused from its header under a memory limit, the TIFF stored. And a portmapper that gives an
impossible port, none or no answer, each in a network namespace of its own (as root): told as
such, with the time the attempts took.
"""

import json
import os
import re
import resource
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

import hostile
import tiffcheck
from harness import HARKOPIX, unbroken

PEER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers",
                    "hostile_vxi11.py")

class Gateway:
    """The hostile gateway as a process of its own; learns its port from what it prints."""

    def __init__(self, *args):
        self.proc = subprocess.Popen(["/usr/bin/python3", PEER] + list(args),
                                     stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        self.endpoint = None
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            line = self.proc.stdout.readline().decode().strip()
            if line.startswith("vxi11 "):
                self.endpoint = line.split(" ", 1)[1]
            elif line == "ready" and self.endpoint:
                return
            elif not line and self.proc.poll() is not None:
                break
        self.close()
        raise AssertionError("the hostile gateway did not get ready")

    def uri(self):
        return "vxi11://%s/gpib0" % self.endpoint

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self.proc.stdout.close()


def bigtiff(width=16, height=8):
    """A small uncompressed 8-bit grey BigTIFF, little-endian: header, one IFD, one strip."""
    pixels = bytes((x * 16 + y * 2) & 0xFF for y in range(height) for x in range(width))
    entries = [(256, 3, width), (257, 3, height), (258, 3, 8), (259, 3, 1), (262, 3, 1),
               (273, 16, None), (277, 3, 1), (278, 3, height), (279, 16, len(pixels))]
    strip = 16 + 8 + 20 * len(entries) + 8
    ifd = struct.pack("<Q", len(entries))
    for tag, kind, value in entries:
        ifd += struct.pack("<HHQQ", tag, kind, 1, strip if value is None else value)
    ifd += struct.pack("<Q", 0)
    return b"II" + struct.pack("<HHHQ", 43, 8, 0, 16) + ifd + pixels


def far_header(big):
    """16 bytes of a TIFF header whose first directory lies far away (BigTIFF: at 2^62,
    classic: at 0xFFFFFFF0), as a stream that is no hardcopy may begin."""
    if big:
        return b"II" + struct.pack("<HHHQ", 43, 8, 0, 1 << 62)
    return b"II" + struct.pack("<HI", 42, 0xFFFFFFF0) + bytes(8)


def claimed_size_tiff(width, height):
    """A TIFF of 138 bytes whose header claims any size: 8-bit grey, one strip of 16 bytes."""
    entries = [(256, 4, width), (257, 4, height), (258, 3, 8), (259, 3, 1), (262, 3, 1),
               (273, 4, 8 + 2 + 12 * 9 + 4), (277, 3, 1), (278, 4, height), (279, 4, 16)]
    ifd = struct.pack("<H", len(entries))
    for tag, kind, value in entries:
        ifd += struct.pack("<HHII", tag, kind, 1, value)
    return b"II" + struct.pack("<HI", 42, 8) + ifd + struct.pack("<I", 0) + bytes(16)


def cpu_seconds(pid):
    """Processor time the process has used so far (user and system)."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def end_by_signal(proc, sig=signal.SIGTERM, limit=30):
    """As hostile.seconds_to_end, keeping what the program wrote: (seconds, exit code, output)."""
    started = time.monotonic()
    proc.send_signal(sig)
    try:
        out, _ = proc.communicate(timeout=limit)
    except subprocess.TimeoutExpired:
        proc.kill()
        out, _ = proc.communicate()
    return time.monotonic() - started, proc.returncode, out.decode("utf-8", "replace")


class HostileVxi11Test(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="harkopix-hostile-vxi11-")
        # The reference hardcopy: the program's own capture from the built-in simulated scope.
        reference = os.path.join(cls.dir, "reference")
        os.makedirs(reference)
        rc, out, err = hostile.run("sim", reference)
        if rc != 0 or "Image saved." not in out:
            raise AssertionError("no reference hardcopy: %s %s" % (out, err))
        cls.files = {}
        for name, data in (("tiff", hostile.file_bytes(os.path.join(reference, hostile.TARGET))),
                           ("bigtiff", bigtiff()),
                           ("text", b"this hardcopy is not a TIFF file\r\n" * 200),
                           ("far_classic", far_header(False)), ("far_bigtiff", far_header(True)),
                           ("wide", claimed_size_tiff(0xFFFFFFFF, 8)),
                           ("tall", claimed_size_tiff(8, 0xFFFFFFFF))):
            path = os.path.join(cls.dir, name)
            with open(path, "wb") as f:
                f.write(data)
            cls.files[name] = path
        tiffcheck.info(cls.files["bigtiff"])  # the test's own file must be one libtiff takes

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def capture(self, name, mode, hardcopy, *options):
        """Starts one capture against a new gateway; (gateway, program, directory)."""
        work = os.path.join(self.dir, name)
        earlier = hostile.prepare(work)
        self.assertEqual(hostile.file_bytes(earlier), hostile.EARLIER)
        gateway = Gateway("--mode", mode, "--hardcopy", self.files[hardcopy], *options)
        self.addCleanup(gateway.close)
        return gateway, hostile.start(gateway.uri(), work), work

    def check_kept(self, work, out):
        self.assertIn("Capture failed: ", out)
        self.assertIn("Nothing was saved; an earlier SCOPE1.TIF is unchanged.", out)
        self.assertNotIn("Image saved.", out)
        self.assertEqual(hostile.file_bytes(os.path.join(work, hostile.TARGET)), hostile.EARLIER)
        self.assertEqual(hostile.leftovers(work), [])

    def finishes(self, name, mode, hardcopy, *options, limit=20):
        """A capture that ends by itself within `limit` seconds: (exit code, output, directory,
        seconds the run took)."""
        _, proc, work = self.capture(name, mode, hardcopy, *options)
        started = time.monotonic()
        try:
            rc, out, _ = hostile.finish(proc, timeout=limit)
        except subprocess.TimeoutExpired:
            seconds, _, out = end_by_signal(proc)
            self.fail("%s: still running after %d s (ended %.1f s after SIGTERM)\n%s"
                      % (name, limit, seconds, out[-2000:]))
        return rc, out, work, time.monotonic() - started

    def stalls(self, name, mode):
        """A capture that stalls, without keeping the processor busy: SIGTERM must end it
        within 2 s, exit code 0."""
        _, proc, work = self.capture(name, mode, "tiff")
        self.assertTrue(hostile.wait_for_transfer(work), name)
        started, cpu = time.monotonic(), cpu_seconds(proc.pid)
        time.sleep(1.5)  # well into the stall
        busy = cpu_seconds(proc.pid) - cpu
        self.assertLess(busy, 0.1 * (time.monotonic() - started), name + ": busy while it waits")
        seconds, rc, out = end_by_signal(proc)
        self.assertLess(seconds, 2.0, name)
        self.assertEqual(rc, 0, name)
        self.check_kept(work, out)
        self.assertIn("the program was told to end", unbroken(out))

    # name, --mode, hardcopy file, gateway options, expected: "saved", "kept", "bounded" (kept,
    # the reading stopped at the bound on a size not yet told) or "stalls"
    CASES = [
        ("far_header_endless_zeros", "endless", "far_classic", ("--filler", "0"), "bounded"),
        ("far_bigtiff_endless_zeros", "endless", "far_bigtiff", ("--filler", "0"), "bounded"),
        ("empty", "empty", "tiff", (), "kept"),
        ("cut_in_header", "cut=6", "tiff", (), "kept"),
        ("cut_half", "cut=HALF", "tiff", (), "kept"),
        ("not_tiff", "whole", "text", (), "kept"),
        ("endless", "endless", "tiff", (), "kept"),
        ("whole", "whole", "tiff", (), "saved"),
        ("whole_bigtiff", "whole", "bigtiff", (), "saved"),
        # The gateway never lets a link go: the end after EXIT still comes within its 2 s.
        ("destroy_link_unanswered", "whole", "tiff", ("--silent-destroy",), "saved"),
        ("trickle", "trickle", "tiff", (), "stalls"),
        ("zero", "zero", "tiff", (), "stalls"),
        ("silent", "silent", "tiff", (), "stalls"),
    ]

    def run_case(self, name, mode, hardcopy, options, expected):
        if mode == "cut=HALF":
            mode = "cut=%d" % (os.path.getsize(self.files[hardcopy]) // 2)
        if expected == "stalls":
            self.stalls(name, mode)
            return
        rc, out, work, seconds = self.finishes(name, mode, hardcopy, *options,
                                               limit=60 if expected == "bounded" else 20)
        self.assertEqual(rc, 0, out)
        if expected == "kept":
            self.check_kept(work, out)
            return
        if expected == "bounded":
            self.check_kept(work, out)
            said = " ".join(out.split())  # the failure as one line, however it was broken
            self.assertIn("this is not a hardcopy: its TIFF header had described no image "
                          "within the first 16777216 bytes", said)
            stopped = int(re.search(r"reading stopped after (\d+) bytes", said).group(1))
            # Past the bound by no more than one reply of the gateway (1 MiB at most).
            self.assertGreater(stopped, 16 << 20)
            self.assertLessEqual(stopped, (16 << 20) + (1 << 20))
            return
        self.assertIn("Image saved.", out)
        self.assertLess(seconds, 8.0)
        stored = os.path.join(work, hostile.TARGET)
        self.assertEqual(hostile.file_bytes(stored), hostile.file_bytes(self.files[hardcopy]))
        self.assertEqual(hostile.leftovers(work), [])
        if hardcopy == "tiff":
            tiffcheck.check(self, stored, "HOR", False)
        else:
            i = tiffcheck.info(stored)
            self.assertEqual((i["width"], i["height"], i["bits"]), (16, 8, 8))

    # A hardcopy whose header claims a size no PNG is made of, with --png in a one-shot capture
    # and in the menu, under an address-space limit of 1.5 GB (ulimit -v 1500000): the TIFF is
    # stored and its name printed, the PNG is refused from the header before any row is
    # allocated, exit 0.
    PNG_CASES = [
        ("wide", "4294967295 x 8 pixels"),
        ("tall", "8 x 4294967295 pixels"),
    ]

    def test_png_of_an_image_larger_than_any_screen(self):
        program = os.path.abspath(HARKOPIX)
        limit = None if hostile.sanitized(program) else 1500000 * 1024

        def limited():
            if limit:
                resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))

        for hardcopy, size in self.PNG_CASES:
            with self.subTest(hardcopy=hardcopy):
                work = os.path.join(self.dir, "png-" + hardcopy)
                os.makedirs(work)
                gateway = Gateway("--mode", "whole", "--hardcopy", self.files[hardcopy])
                self.addCleanup(gateway.close)
                r = subprocess.run([program, "-i", gateway.uri(), "-a", "5", "--png", "-q",
                                    "-o", "SHOT.TIF"], cwd=work, capture_output=True,
                                   timeout=60, preexec_fn=limited)
                err = r.stderr.decode("utf-8", "replace")
                self.assertEqual(r.returncode, 0, err)
                self.assertEqual(r.stdout.decode(), "SHOT.TIF\n")
                self.assertEqual(err.count("\n"), 1, err)
                self.assertTrue(err.startswith("harkopix: making a PNG: reading "), err)
                self.assertIn("the TIFF is %s, larger than the 16384 x 16384 a PNG is made of"
                              % size, err)
                self.assertEqual(sorted(os.listdir(work)), ["SHOT.TIF"])
                self.assertEqual(hostile.file_bytes(os.path.join(work, "SHOT.TIF")),
                                 hostile.file_bytes(self.files[hardcopy]))
                # The menu, in plain mode, under the same limit: saved, and the PNG told.
                menu = os.path.join(work, "menu")
                earlier = hostile.prepare(menu)
                proc = subprocess.Popen([program, "--png"], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        cwd=menu, preexec_fn=limited,
                                        env=dict(os.environ, HARKOPIX_GPIB=gateway.uri()))
                out, err = proc.communicate(hostile.SCRIPT, timeout=60)
                out = " ".join(out.decode("utf-8", "replace").split())
                self.assertEqual(proc.returncode, 0, err)
                self.assertIn("Image saved.", out)
                self.assertIn("The PNG was not written: ", out)
                self.assertIn("the TIFF is %s, larger than the 16384 x 16384" % size, out)
                self.assertEqual(sorted(os.listdir(menu)), [hostile.TARGET])
                self.assertEqual(hostile.file_bytes(earlier),
                                 hostile.file_bytes(self.files[hardcopy]))


# Run by /usr/bin/python3 in a network namespace of its own (and a mount namespace, so that a
# hosts file of the test's can stand in for /etc/hosts there alone): brings the loopback up,
# starts the hostile gateway with its portmapper on port 111, runs one capture and prints the
# outcome as JSON. Nothing of it outlives the namespace.
IN_OWN_NETWORK = r"""
import fcntl, json, socket, struct, subprocess, sys, time
peer, hardcopy, answer, hosts, harkopix, uri, out = sys.argv[1:]
s = socket.socket()
flags = struct.unpack_from("H", fcntl.ioctl(s, 0x8913, struct.pack("16s16x", b"lo")), 16)[0]
fcntl.ioctl(s, 0x8914, struct.pack("16sH14x", b"lo", flags | 1))  # SIOCSIFFLAGS: IFF_UP
if hosts:
    subprocess.run(["mount", "--bind", hosts, "/etc/hosts"], check=True)
gateway = subprocess.Popen([sys.executable, peer, "--mode", "whole", "--hardcopy", hardcopy,
                            "--portmapper", answer], stdout=subprocess.PIPE)
while gateway.stdout.readline().strip() != b"ready":
    pass
started = time.monotonic()
run = subprocess.run([harkopix, "-i", uri, "-a", "5", "-o", out], capture_output=True, timeout=60)
print(json.dumps({"rc": run.returncode, "err": run.stderr.decode(), "seconds":
                  time.monotonic() - started}))
gateway.kill()
"""


def own_network_possible():
    """Whether this process may make network and mount namespaces (root may)."""
    if os.geteuid() != 0 or not shutil.which("unshare"):
        return False
    return subprocess.run(["unshare", "--net", "--mount", "true"],
                          stderr=subprocess.DEVNULL).returncode == 0


@unittest.skipUnless(own_network_possible(), "needs root for a network namespace of its own")
class PortmapperAnswersTest(unittest.TestCase):
    """The portmapper is asked on port 111, one per machine: each case runs in a network
    namespace of its own, where the hostile gateway answers GETPORT as it is told."""

    # name, the portmapper's answer, the host's addresses (none: 127.0.0.1 itself), the cause
    # after "vxi11://HOST/gpib0: ", the shortest and longest time the capture may take.
    CASES = [
        ("port_above_65535", "70000", None,
         "the portmapper at 127.0.0.1 gave 70000 as the VXI-11 server's port, which no TCP "
         "port can be (1 to 65535); check the gateway, or give the port in the URI "
         "(vxi11://host:port/gpib0)", 0, 3),
        ("port_of_32_bits", "4294967295", None,
         "the portmapper at 127.0.0.1 gave 4294967295 as the VXI-11 server's port, which no "
         "TCP port can be (1 to 65535); check the gateway, or give the port in the URI "
         "(vxi11://host:port/gpib0)", 0, 3),
        ("no_entry", "0", None,
         "the portmapper at 127.0.0.1 knows no VXI-11 server (no entry for program 0x0607AF); "
         "check that the gateway's server runs, or give the port in the URI "
         "(vxi11://host:port/gpib0)", 0, 3),
        ("silent", "silent", None,
         "the portmapper at 127.0.0.1 did not answer (no answer within {5} s)", 4.9, 8),
        ("silent_at_two_addresses", "silent", ["127.0.0.1", "127.0.0.2"],
         "the portmapper at gw did not answer (no answer within {5} s); the 2 addresses of gw "
         "were tried, {10} s in all", 9.9, 15),
    ]

    def run_case(self, name, answer, addresses, cause, shortest, longest):
        work = tempfile.mkdtemp(prefix="harkopix-portmapper-")
        self.addCleanup(shutil.rmtree, work, ignore_errors=True)
        hardcopy = os.path.join(work, "hardcopy")
        with open(hardcopy, "wb") as f:
            f.write(b"II*\0")
        hosts, host = "", "127.0.0.1"
        if addresses:
            hosts, host = os.path.join(work, "hosts"), "gw"
            with open(hosts, "w") as f:
                f.write("".join("%s gw\n" % a for a in addresses))
        out = os.path.join(work, "out.tif")
        run = subprocess.run(
            ["unshare", "--net", "--mount", "/usr/bin/python3", "-c", IN_OWN_NETWORK, PEER,
             hardcopy, answer, hosts, os.path.abspath(HARKOPIX), "vxi11://%s/gpib0" % host, out],
            capture_output=True, timeout=90)
        self.assertEqual(run.returncode, 0, run.stderr.decode())
        outcome = json.loads(run.stdout)
        self.assertEqual(outcome["rc"], 3, outcome["err"])
        self.assertFalse(os.path.exists(out))
        # The times in the message are the ones the attempts took, to a tenth of a second; the
        # pattern takes any, which the measured time then bounds.
        parts = re.split(r"\{\d+\}", cause)
        pattern = r"(\d+(?:\.\d)?)".join(re.escape(p) for p in parts)
        prefix = "harkopix: opening GPIB0: vxi11://%s/gpib0: " % host
        found = re.search(re.escape(prefix) + pattern + ";", outcome["err"])
        self.assertIsNotNone(found, "%s: %s" % (name, outcome["err"]))
        seconds = outcome["seconds"]
        self.assertGreaterEqual(seconds, shortest, name)
        self.assertLess(seconds, longest, name)
        if found.groups():
            self.assertLessEqual(float(found.groups()[-1]), seconds + 0.1, outcome["err"])
            self.assertGreaterEqual(float(found.groups()[-1]), seconds - 1.0, outcome["err"])


def add_portmapper_case(name, *case):
    def test(self):
        self.run_case(name, *case)
    setattr(PortmapperAnswersTest, "test_" + name, test)


for case in PortmapperAnswersTest.CASES:
    add_portmapper_case(*case)


def add_case(name, mode, hardcopy, options, expected):
    def test(self):
        self.run_case(name, mode, hardcopy, options, expected)
    setattr(HostileVxi11Test, "test_" + name, test)


for case in HostileVxi11Test.CASES:
    add_case(*case)


if __name__ == "__main__":
    unittest.main()
