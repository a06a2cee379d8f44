"""The program in plain mode against a Prologix adapter that misbehaves once the hardcopy starts
(tests/peers/hostile_prologix.py), over a pseudo-terminal and over TCP. Whatever the adapter
does, an earlier SCOPE1.TIF stays as it was unless a whole hardcopy came, no temporary file is
left, the outcome is told in words, and where the adapter stalls a SIGTERM ends the program
within 2 s."""

import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import hostile
import tiffcheck

PEER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers",
                    "hostile_prologix.py")
NOT_TIFF = b"this is no TIFF, only text that an adapter passed on\n" * 40
FAILED = "Capture failed: "
UNCHANGED = "Nothing was saved; an earlier SCOPE1.TIF is unchanged."

# mode, hardcopy the adapter sends ("tiff": the program's own from the simulated scope; "fe":
# the same with a data byte equal to the eot byte halfway, {half} bytes in; "past": the same
# followed by the eot byte's value and a tail, {size} bytes before them), the adapter's firmware
# ("old" ignores ++eot_enable and sends no eot byte), outcome: "saved", "failed" (the program
# ends by itself) or "stalls" (SIGTERM ends it). empty, cut inside the header, not-TIFF and
# endless fail through the check that a hardcopy is complete; a hardcopy cut short of its size
# is waited for until the time-out, its end mark being no different from a data byte.
CASES = [
    ("whole", "tiff", "current", "saved"),
    ("whole", "tiff", "old", "saved"),
    ("split={half},1.2", "fe", "current", "saved"),
    ("split={half},1.2", "fe", "old", "saved"),
    ("split={past},0.05", "past", "current", "saved"),
    ("whole", "past", "old", "saved"),
    ("whole", "not-tiff", "current", "failed"),
    ("empty", "tiff", "current", "failed"),
    ("cut=6", "tiff", "current", "failed"),
    ("cut=2000", "tiff", "current", "stalls"),
    ("endless", "tiff", "current", "failed"),
    ("trickle", "tiff", "current", "stalls"),
    ("silent", "tiff", "current", "stalls"),
    ("deaf", "tiff", "current", "stalls"),
]
# A whole hardcopy is stored within that, link-up included, also from older firmware (where
# only the quiet line ends the replies).
SAVED_WITHIN = 15.0
NO_MARK_NOTE = "the adapter did not take ++eot_enable (older firmware)"


class Peer:
    """hostile_prologix.py on a pty or on TCP; `uri` is the interface URI that reaches it."""

    def __init__(self, transport, mode, hardcopy, firmware="current"):
        self.proc = subprocess.Popen(
            ["/usr/bin/python3", PEER, "--" + transport, "--mode", mode, "--hardcopy", hardcopy,
             "--firmware", firmware],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        where = None
        for _ in range(2):
            kind, _, value = self.proc.stdout.readline().decode().strip().partition(" ")
            if kind in ("prologix-pty", "prologix-tcp"):
                where = value
        if where is None:
            self.close()
            raise AssertionError("hostile_prologix.py did not start")
        self.uri = ("prologix:" + where if transport == "pty" else "prologix://" + where)

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()
        self.proc.stderr.close()


class HostilePrologixTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="harkopix-hostile-")
        # The hardcopy a real capture gives: the program's own against the simulated scope.
        sim = os.path.join(self.dir, "sim")
        os.makedirs(sim)
        code, out, _ = hostile.run("sim", sim)
        self.assertEqual(code, 0)
        self.assertIn("Image saved.", out)
        self.files = {"tiff": os.path.join(sim, hostile.TARGET),
                      "not-tiff": os.path.join(self.dir, "NOT.TIF"),
                      "fe": os.path.join(self.dir, "FE.TIF"),
                      "past": os.path.join(self.dir, "PAST.TIF")}
        tiff = hostile.file_bytes(self.files["tiff"])
        self.places = {"half": len(tiff) // 2, "size": len(tiff), "past": len(tiff) + 1}
        crafted = {"not-tiff": NOT_TIFF,
                   "fe": tiff[:len(tiff) // 2 - 1] + b"\xfe" + tiff[len(tiff) // 2:],
                   "past": tiff + b"\xfe" + bytes(range(70))}
        for kind, data in crafted.items():
            with open(self.files[kind], "wb") as f:
                f.write(data)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def test_every_misbehaviour_over_pty_and_tcp(self):
        for transport in ("pty", "tcp"):
            for mode, kind, firmware, outcome in CASES:
                mode = mode.format(**self.places)
                with self.subTest(transport=transport, mode=mode, hardcopy=kind,
                                  firmware=firmware):
                    self.one(transport, mode, self.files[kind], firmware, outcome)

    def one(self, transport, mode, sent_file, firmware, outcome):
        work = os.path.join(self.dir, "%s-%s-%s-%s" % (transport, mode, firmware,
                                                       os.path.basename(sent_file)))
        earlier = hostile.prepare(work)
        peer = Peer(transport, mode, sent_file, firmware)
        try:
            started = time.monotonic()
            proc = hostile.start(peer.uri, work)
            if outcome == "stalls":
                self.assertTrue(hostile.wait_for_transfer(work), "the transfer never started")
                time.sleep(1.0)  # well into the wait
                asked = time.monotonic()
                proc.send_signal(signal.SIGTERM)
                code, out, err = hostile.finish(proc, timeout=30)
                self.assertLess(time.monotonic() - asked, 2.0, "SIGTERM took too long")
            else:
                try:
                    code, out, err = hostile.finish(proc, timeout=60)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.communicate()
                    self.fail("the program did not end within 60 s")
            took = time.monotonic() - started
        finally:
            peer.close()
        self.assertEqual(code, 0, err)
        self.assertEqual(hostile.leftovers(work), [], "a temporary file was left")
        self.assertEqual(NO_MARK_NOTE in err, firmware == "old", err)
        if outcome == "saved":
            self.assertIn("Image saved.", out)
            self.assertNotIn(FAILED, out)
            self.assertLess(took, SAVED_WITHIN)
            # Byte for byte what the adapter sent, bytes past the size included.
            self.assertEqual(hostile.file_bytes(earlier), hostile.file_bytes(sent_file))
            tiffcheck.check(self, earlier, "HOR", False)
        else:
            self.assertIn(FAILED, out)
            self.assertIn(UNCHANGED, out)
            self.assertNotIn("Image saved.", out)
            self.assertEqual(hostile.file_bytes(earlier), hostile.EARLIER)


if __name__ == "__main__":
    unittest.main()
