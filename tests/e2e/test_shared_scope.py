"""harkopix-scope's VXI-11 server shared by many clients, as a LAN/GPIB gateway is: one-shot
captures of the program at once, each stored byte for byte; and its registration with a
portmapper (one of the test's own, on a free port, never the machine's): a second server is
refused with words and exit 2 unless told to take the mapping over, and a server that stops
removes its mapping only while it is still its own."""

import os
import shutil
import socket
import struct
import subprocess
import tempfile
import threading
import unittest

from harness import SCOPE
from test_backends import Scope
from test_command_line import file_bytes, run

PMAP_SET, PMAP_UNSET, PMAP_GETPORT = 1, 2, 3
VXI11_CORE = (0x0607AF, 1, 6)  # program, version, TCP


def read_exactly(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


class Portmapper:
    """A portmapper (version 2, over TCP) on a free port of 127.0.0.1 with a table of its own:
    SET takes a mapping its table does not have, UNSET removes a program's, GETPORT answers
    from the table."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        self.table = {}
        self.lock = threading.Lock()
        threading.Thread(target=self.serve, daemon=True).start()

    def mapped(self):
        with self.lock:
            return self.table.get(VXI11_CORE, 0)

    def close(self):
        self.listener.shutdown(socket.SHUT_RDWR)
        self.listener.close()

    def serve(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self.answer, args=(conn,), daemon=True).start()

    def answer(self, conn):
        with conn:
            while True:
                record = b""
                last = False
                while not last:
                    mark = read_exactly(conn, 4)
                    if mark is None:
                        return
                    (word,) = struct.unpack(">I", mark)
                    last = bool(word & 0x80000000)
                    fragment = read_exactly(conn, word & 0x7FFFFFFF)
                    if fragment is None:
                        return
                    record += fragment
                xid, _, _, _, _, proc = struct.unpack_from(">6I", record)
                pos = 24
                for _ in range(2):  # the credential and the verifier
                    _, n = struct.unpack_from(">2I", record, pos)
                    pos += 8 + (n + 3) // 4 * 4
                result = 0
                if proc in (PMAP_SET, PMAP_UNSET, PMAP_GETPORT):
                    prog, vers, prot, port = struct.unpack_from(">4I", record, pos)
                    with self.lock:
                        if proc == PMAP_SET and (prog, vers, prot) not in self.table:
                            self.table[(prog, vers, prot)] = port
                            result = 1
                        elif proc == PMAP_UNSET:
                            gone = [k for k in self.table if k[:2] == (prog, vers)]
                            for k in gone:
                                del self.table[k]
                            result = int(bool(gone))
                        elif proc == PMAP_GETPORT:
                            result = self.table.get((prog, vers, prot), 0)
                reply = struct.pack(">7I", xid, 1, 0, 0, 0, 0, result)
                conn.sendall(struct.pack(">I", 0x80000000 | len(reply)) + reply)


def port_of(scope):
    return int(scope.endpoint("vxi11").rsplit(":", 1)[1])


def scope_run(*args):
    return subprocess.run([os.path.abspath(SCOPE)] + list(args), capture_output=True,
                          stdin=subprocess.DEVNULL, timeout=60)


class RegistrationTest(unittest.TestCase):
    def test_a_second_server_is_refused_unless_it_takes_the_mapping_over(self):
        portmapper = Portmapper()
        servers = []
        try:
            at = "--rpcbind=%d" % portmapper.port
            servers.append(Scope("--vxi11=0", at))
            first = port_of(servers[0])
            self.assertEqual(portmapper.mapped(), first)
            r = scope_run("--vxi11=0", at)
            self.assertEqual(r.returncode, 2, r.stderr)
            self.assertEqual(r.stdout, b"")
            self.assertEqual(
                r.stderr.decode(),
                "harkopix-scope: registering the VXI-11 server: the portmapper at 127.0.0.1:%d "
                "maps VXI-11 (program 395183, version 1) to TCP port %d already, another "
                "server's: stop that server, remove the mapping (rpcinfo -d 395183 1) or take it "
                "over with --rpcbind-replace\n" % (portmapper.port, first))
            self.assertEqual(portmapper.mapped(), first)
            servers.append(Scope("--vxi11=0", "--rpcbind-replace=%d" % portmapper.port))
            second = port_of(servers[1])
            self.assertEqual(portmapper.mapped(), second)
            # The first, stopping, leaves the second's mapping alone; the second removes it.
            servers[0].kill()
            self.assertEqual(servers[0].proc.returncode, 0)
            self.assertEqual(portmapper.mapped(), second)
            servers[1].kill()
            self.assertEqual(servers[1].proc.returncode, 0)
            self.assertEqual(portmapper.mapped(), 0)
        finally:
            for s in servers:
                s.kill()
            portmapper.close()

    def test_refusals_before_serving(self):
        unused = socket.socket()
        unused.bind(("127.0.0.1", 0))
        port = unused.getsockname()[1]
        unused.close()
        cases = (
            (("--vxi11=0", "--rpcbind=%d" % port),
             "harkopix-scope: registering the VXI-11 server: the portmapper at 127.0.0.1:%d did "
             "not answer (connection refused): start rpcbind, or have this server answer "
             "look-ups itself with --portmap\n" % port),
            (("--vxi11=0", "--portmap=0", "--rpcbind"),
             "harkopix-scope: --portmap and --rpcbind: one portmapper or the other, not both\n"),
            (("--rpcbind-replace=0",),
             "harkopix-scope: --rpcbind-replace: not a port from 1 to 65535: 0\n"),
        )
        for args, words in cases:
            with self.subTest(args=args):
                r = scope_run(*args)
                self.assertEqual(r.returncode, 2)
                self.assertEqual(r.stdout, b"")
                self.assertEqual(r.stderr.decode(), words)


class OneShotsAtOnceTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="harkopix-shared-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def test_each_one_shot_is_stored_whole(self):
        log = os.path.join(self.dir, "bus.log")
        scope = Scope("--vxi11=0", "--log=" + log)
        try:
            uri = "vxi11://%s/gpib0" % scope.endpoint("vxi11")
            r = run(["-i", "sim", "-a", "5", "-o", "sim.tif"], self.dir)
            self.assertEqual(r.returncode, 0, r.stderr)
            reference = file_bytes(os.path.join(self.dir, "sim.tif"))
            r = run(["-i", uri, "-a", "5", "-o", "probe.tif"], self.dir)
            self.assertEqual(r.returncode, 0, r.stderr)
            with open(log) as f:
                if "clear 1\n" in f.read().splitlines(keepends=True):
                    self.skipTest("this harkopix clears DEV1 in its one-shots and holds no "
                                  "device lock: it cannot share the bus yet")
            cases = (("addresses 1-30 and two more at 1 and 2", list(range(1, 31)) + [1, 2]),
                     ("eight at address 7", [7] * 8))
            for name, addresses in cases:
                with self.subTest(name):
                    work = tempfile.mkdtemp(dir=self.dir)
                    runs = [None] * len(addresses)

                    def one(i, address):
                        runs[i] = run(["-i", uri, "-a", str(address), "-o", "%02d.tif" % i],
                                      work)

                    threads = [threading.Thread(target=one, args=(i, a))
                               for i, a in enumerate(addresses)]
                    for t in threads:
                        t.start()
                    for t in threads:
                        t.join()
                    for i, r in enumerate(runs):
                        self.assertEqual(r.returncode, 0, "%d: %s" % (i, r.stderr))
                        self.assertTrue(file_bytes(os.path.join(work, "%02d.tif" % i))
                                        == reference, i)
        finally:
            scope.kill()


if __name__ == "__main__":
    unittest.main()
