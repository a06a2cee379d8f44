"""The program on a bus it shares with other users: the command modes leave the other
instruments alone (harkopix-scope's bus log shows no interface clear and no clear at address 1;
the interactive run still sends them); a capture at address 1 is stored while other captures
and a list start; two captures at one address of a gateway with device locks
(tests/peers/lockable_vxi11.py) take turns, the second told that it waits, also when the first
is ended by SIGTERM in the middle of its hardcopy; two interactive runs at one address, one black
and white and one colour, store every file in their own settings; and two programs on one serial
pseudo-terminal: the second is told which process holds it (exit 3), the first is unharmed.
"""

import os
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time
import unittest

import hostile
import tiffcheck
from harness import HARKOPIX
from test_backends import Scope
from test_device_clear import events

PEERS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers")
LOCKABLE = os.path.join(PEERS, "lockable_vxi11.py")
IN_USE = "address %d is in use by another client, waiting"


def command(uri, *args, cwd=None):
    """The program with the interface and arguments, started: standard output and error piped."""
    return subprocess.Popen([os.path.abspath(HARKOPIX), "-i", uri] + list(args),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            stdin=subprocess.DEVNULL, cwd=cwd)


def finished(proc, timeout=120):
    out, err = proc.communicate(timeout=timeout)
    return proc.returncode, out.decode("utf-8", "replace"), err.decode("utf-8", "replace")


def wait_until(what, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if what():
            return True
        time.sleep(0.02)
    return False


def receiving(directory):
    """Whether a capture's temporary file is in the directory: the transfer is under way."""
    return any(".part" in f for f in os.listdir(directory))


def log_lines(path):
    return events(path) if os.path.exists(path) else []


def rpc_call(sock, xid, proc, args):
    """One call of VXI-11's core channel on `sock`; the result words after accept_stat."""
    body = struct.pack(">6I", xid, 0, 2, 0x0607AF, 1, proc) + bytes(16) + args
    sock.sendall(struct.pack(">I", 0x80000000 | len(body)) + body)
    data, last = b"", False
    while not last:
        (header,) = struct.unpack(">I", sock.recv(4, socket.MSG_WAITALL))
        last = bool(header & 0x80000000)
        data += sock.recv(header & 0x7FFFFFFF, socket.MSG_WAITALL)
    return data[24:]


def refuses_a_second_lock(endpoint):
    """Whether the VXI-11 server at HOST:PORT keeps a device's lock from a second link (error
    11), as a gateway with locks does; a server whose device_lock does nothing grants both."""
    host, port = endpoint.rsplit(":", 1)
    links = []
    try:
        for _ in range(2):
            sock = socket.create_connection((host, int(port)), timeout=5)
            device = b"gpib0,29"
            reply = rpc_call(sock, 1, 10, struct.pack(">3I", 7, 0, 0) +
                             struct.pack(">I", len(device)) + device + bytes(-len(device) % 4))
            links.append((sock, struct.unpack_from(">2I", reply)))
        errors = []
        for sock, (error, lid) in links:
            if error:
                return False
            reply = rpc_call(sock, 2, 18, struct.pack(">3I", lid, 0, 0))  # device_lock
            errors.append(struct.unpack_from(">i", reply)[0])
        return errors == [0, 11]
    except (OSError, struct.error):
        return False
    finally:
        for sock, _ in links:
            sock.close()


class Lockable:
    """The lockable gateway with a hardcopy of the simulated scope and its call log."""

    def __init__(self, directory, *args, size=0):
        self.hardcopy = os.path.join(directory, "hardcopy.tif")
        sim = "sim?size=%d" % size if size else "sim"
        subprocess.run([os.path.abspath(HARKOPIX), "-i", sim, "-a", "1", "-o", self.hardcopy],
                       check=True, capture_output=True)
        self.log = os.path.join(directory, "calls.log")
        self.proc = subprocess.Popen(["/usr/bin/python3", LOCKABLE, "--hardcopy", self.hardcopy,
                                      "--log", self.log] + list(args),
                                     stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        first = self.proc.stdout.readline().decode().split()
        ready = self.proc.stdout.readline().decode().strip()
        if len(first) != 2 or first[0] != "vxi11" or ready != "ready":
            self.close()
            raise AssertionError("the lockable gateway did not get ready")
        self.uri = "vxi11://%s/gpib0" % first[1]

    def lines(self):
        return log_lines(self.log)

    def holds(self, address, count=1):
        """Whether `count` locks of the address have been granted."""
        granted = [l for l in self.lines()
                   if l.startswith("device_lock gpib0,%d " % address) and l.endswith("error=0")]
        return len(granted) >= count

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self.proc.stdout.close()


def file_bytes(path):
    with open(path, "rb") as f:
        return f.read()


class SharedBusTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="harkopix-shared-")
        self.procs = []

    def tearDown(self):
        for proc in self.procs:
            if proc.poll() is None:
                proc.kill()
                proc.communicate()
        shutil.rmtree(self.dir, ignore_errors=True)

    def start(self, uri, *args):
        proc = command(uri, *args, cwd=self.dir)
        self.procs.append(proc)
        return proc

    def work(self, name):
        path = os.path.join(self.dir, name)
        os.makedirs(path, exist_ok=True)
        return path

    def test_command_modes_leave_the_other_instruments_alone(self):
        log = os.path.join(self.dir, "bus.log")
        scope = Scope("--vxi11=0", "--prologix-pty", "--prologix-tcp=0", "--log=" + log)
        try:
            uris = scope.uris()
            for name, uri in uris.items():
                for args in (["-a", "2", "-o", os.path.join(self.dir, "a.tif")], ["-l"],
                             ["-a", "2", "--count", "2", "-o", self.dir + "/"]):
                    open(log, "w").close()
                    rc, _, err = finished(self.start(uri, *args))
                    self.assertEqual(rc, 0, "%s %s: %s" % (name, args, err))
                    bus = events(log)
                    self.assertNotIn("ifc", bus, "%s %s" % (name, args))
                    if args[0] == "-a":
                        # Only the scope's own address is cleared, before each id?.
                        self.assertEqual([e for e in bus if e.startswith("clear")],
                                         ["clear 2"] * (2 if "--count" in args else 1), name)
                    else:
                        self.assertEqual(bus[0], "clear 1", name)  # asked as any address is
                # The interactive run keeps its link opening.
                open(log, "w").close()
                rc, out, err = hostile.run(uri, self.dir, b"5\n")
                self.assertEqual(rc, 0, err)
                self.assertEqual(events(log)[:3], ["ifc", "clear 1", "clear 5"], name)
        finally:
            scope.kill()

    def test_a_capture_at_address_1_is_stored_while_others_start(self):
        # About two seconds of hardcopy at address 1.
        scope = Scope("--vxi11=0", "rate=1000000", "size=2000000")
        try:
            uri = "vxi11://" + scope.endpoint("vxi11") + "/gpib0"
            locks = refuses_a_second_lock(scope.endpoint("vxi11"))
            first_dir, others = self.work("first"), self.work("others")
            first = self.start(uri, "-a", "1", "-o", os.path.join(first_dir, "one.tif"))
            self.assertTrue(wait_until(lambda: receiving(first_dir)))
            second = self.start(uri, "-a", "2", "-o", os.path.join(others, "two.tif"))
            # The list asks address 1 too: only a server whose locks keep it off the capture
            # there can take it at the same time.
            listing = self.start(uri, "-l") if locks else None
            rc, out, err = finished(first)
            self.assertEqual(rc, 0, err)
            rc2, _, err2 = finished(second)
            self.assertEqual(rc2, 0, err2)
            one, two = (file_bytes(os.path.join(first_dir, "one.tif")),
                        file_bytes(os.path.join(others, "two.tif")))
            self.assertEqual(one, two)  # the same settings give the same bytes
            self.assertGreaterEqual(len(one), 2000000)
            if tiffcheck.available():
                tiffcheck.check(self, os.path.join(first_dir, "one.tif"), "HOR", False)
            if listing:
                rc3, out3, err3 = finished(listing)
                self.assertEqual(rc3, 0, err3)
        finally:
            scope.kill()

    def test_two_captures_at_one_address_take_turns(self):
        # About 30 pieces of 64 KiB, 50 ms apart.
        gateway = Lockable(self.dir, "--pace", "0.05", size=2000000)
        try:
            first_dir, second_dir = self.work("first"), self.work("second")
            first = self.start(gateway.uri, "-a", "4", "-o", os.path.join(first_dir, "a.tif"))
            self.assertTrue(wait_until(lambda: gateway.holds(4)), gateway.lines())
            second = self.start(gateway.uri, "-a", "4", "-o", os.path.join(second_dir, "b.tif"))
            rc, _, err = finished(first)
            self.assertEqual(rc, 0, err)
            rc, _, err = finished(second)
            self.assertEqual(rc, 0, err)
            self.assertIn("harkopix: " + IN_USE % 4 + "\n", err)
            self.assertEqual(err.count(IN_USE % 4), 1, err)
            want = file_bytes(gateway.hardcopy)
            self.assertEqual(file_bytes(os.path.join(first_dir, "a.tif")), want)
            self.assertEqual(file_bytes(os.path.join(second_dir, "b.tif")), want)
            # The second lock was granted only after the first was let go.
            lines = gateway.lines()
            granted = [i for i, l in enumerate(lines)
                       if l.startswith("device_lock gpib0,4") and l.endswith("error=0")]
            unlocked = [i for i, l in enumerate(lines) if l == "device_unlock gpib0,4 error=0"]
            self.assertEqual(len(granted), 2, lines)
            self.assertEqual(len(unlocked), 2, lines)
            self.assertLess(unlocked[0], granted[1], lines)
            self.assertNotIn("docmd", " ".join(lines))
        finally:
            gateway.close()

    def test_a_capture_ended_mid_transfer_lets_the_next_one_in(self):
        gateway = Lockable(self.dir, "--pace", "0.1", size=2000000)
        try:
            first_dir, second_dir = self.work("first"), self.work("second")
            first = self.start(gateway.uri, "-a", "4", "-o", os.path.join(first_dir, "a.tif"))
            self.assertTrue(wait_until(lambda: receiving(first_dir)), gateway.lines())
            second = self.start(gateway.uri, "-a", "4", "-o", os.path.join(second_dir, "b.tif"))
            self.assertTrue(wait_until(lambda: len([l for l in gateway.lines()
                                                    if "lock_timeout=1000 error=11" in l]) > 0))
            first.send_signal(signal.SIGTERM)
            rc, _, err = finished(first)
            self.assertEqual(rc, 143, err)
            self.assertEqual(os.listdir(first_dir), [])
            # The next one gets the address and its hardcopy whole.
            self.assertTrue(wait_until(lambda: gateway.holds(4, 2)), gateway.lines())
            rc, _, err = finished(second)
            self.assertEqual(rc, 0, err)
            self.assertIn(IN_USE % 4, err)
            self.assertEqual(file_bytes(os.path.join(second_dir, "b.tif")),
                             file_bytes(gateway.hardcopy))
        finally:
            gateway.close()

    def interactive_turns(self, uri, wait_for_lock, settings=True):
        """Two interactive runs at address 5, A black and white, B colour, three captures each,
        B started once A holds the address; with `settings`, each file is checked against its
        run's settings (a gateway whose scope sends one hardcopy for all has none)."""
        a_dir, b_dir = self.work("a"), self.work("b")
        script = b"5\n1\n%d\n\nFILE1\n\nFILE2\n\nFILE3\n\nEXIT\n"
        a = hostile.start(uri, a_dir, script % 1)
        self.procs.append(a)
        self.assertTrue(wait_for_lock())
        b = hostile.start(uri, b_dir, script % 2)
        self.procs.append(b)
        results = [hostile.finish(a), hostile.finish(b)]
        for (rc, out, err), work, colour in zip(results, (a_dir, b_dir), (False, True)):
            self.assertEqual(rc, 0, err)
            self.assertEqual(out.count("Image saved."), 3, out)
            self.assertEqual(sorted(os.listdir(work)), ["FILE1.TIF", "FILE2.TIF", "FILE3.TIF"])
            if settings and tiffcheck.available():
                for name in os.listdir(work):
                    tiffcheck.check(self, os.path.join(work, name), "HOR", colour)
        return results

    def test_a_second_interactive_run_at_one_address_is_told_and_waits(self):
        gateway = Lockable(self.dir, "--pace", "0.05", size=1000000)
        try:
            _, (rc, out, err) = self.interactive_turns(
                gateway.uri, lambda: wait_until(lambda: gateway.holds(5)), settings=False)
            self.assertIn(IN_USE % 5, out)
            self.assertEqual(len([l for l in gateway.lines() if l.startswith("device_unlock")]),
                             2, gateway.lines())
        finally:
            gateway.close()

    def test_two_interactive_runs_at_one_address_keep_their_settings(self):
        # Needs harkopix-scope's device locks: skipped while its device_lock grants every link.
        log = os.path.join(self.dir, "bus.log")
        scope = Scope("--vxi11=0", "--log=" + log, "rate=2000000")
        try:
            if not refuses_a_second_lock(scope.endpoint("vxi11")):
                self.skipTest("harkopix-scope's VXI-11 server does not keep a device's lock from "
                              "a second link yet")
            uri = "vxi11://" + scope.endpoint("vxi11") + "/gpib0"
            self.interactive_turns(uri, lambda: wait_until(
                lambda: any(e.startswith("write 5 id?") for e in log_lines(log))))
        finally:
            scope.kill()

    def test_a_second_program_on_a_serial_adapter_is_told_who_holds_it(self):
        scope = Scope("--prologix-pty", "rate=1000000", "size=3000000")
        try:
            uri = "prologix:" + scope.endpoint("prologix-pty")
            first_dir = self.work("first")
            first = self.start(uri, "-a", "1", "-o", os.path.join(first_dir, "a.tif"))
            self.assertTrue(wait_until(lambda: receiving(first_dir)))
            for args in (["-a", "1", "-o", os.path.join(self.dir, "b.tif")], ["-l"]):
                rc, out, err = finished(self.start(uri, *args))
                self.assertEqual(rc, 3, err)
                self.assertEqual(out, "")
                self.assertIn("%s is in use by process %d (harkopix); end that program or wait "
                              "until it is done, then try again"
                              % (scope.endpoint("prologix-pty"), first.pid), err)
            rc, _, err = finished(first)
            self.assertEqual(rc, 0, err)
            self.assertFalse(os.path.exists(os.path.join(self.dir, "b.tif")))
            # The first is whole: the same bytes as a capture made once it let the device go.
            rc, _, err = finished(self.start(uri, "-a", "1", "-o",
                                             os.path.join(self.dir, "again.tif")))
            self.assertEqual(rc, 0, err)
            self.assertEqual(file_bytes(os.path.join(first_dir, "a.tif")),
                             file_bytes(os.path.join(self.dir, "again.tif")))
        finally:
            scope.kill()


if __name__ == "__main__":
    unittest.main()
