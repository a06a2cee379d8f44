"""--trace FILE as a user bringing up hardware meets it: the trace of a whole interactive capture
over each back end (the simulated scope, harkopix-scope over VXI-11 and over Prologix on a
pseudo-terminal and on TCP, the NI-488 stand-in library), read line by line for its shape; the
trace of a one-shot series and of the list; bytes an instrument sends that must not reach the
file raw; and names that cannot hold a trace, refused with status 2 before anything is sent."""

import os
import re
import shlex
import shutil
import socket
import subprocess
import tempfile
import unittest

from harness import HARKOPIX, requires_tmux
from test_backends import SCRIPT, Scope
from test_capture import CaptureSession
from test_command_line import FAKE_NI488, REPLY, environment, run

# A back end's own line: when, then indented under the columns, where from and what.
DETAIL = re.compile(r"^ *\d+\.\d{6} {13}(?P<text>(?:prologix|vxi11): .*)$")
# A call's line: when, how long, the call and its arguments, then what it returned.
CALL = re.compile(
    r"^ *(?P<made>\d+\.\d{6}) +(?P<took>\d+\.\d{6}) (?P<op>ib[a-z]+) (?P<args>.*?) -> "
    r"(?:ud=(?P<ud>-?\d+) )?ibsta=0x(?P<ibsta>[0-9a-f]{4}) <(?P<bits>[A-Z ]*)>"
    r"(?: iberr=(?P<iberr>\w+))? ibcnt=(?P<ibcnt>-?\d+)"
    r"(?: hex=(?P<hex>[0-9a-f]*(?:\.\.\.)?)| (?P<text>\"(?:[^\"\\]|\\.)*\"(?:\+\d+)?))?"
    r"(?: cause=\"(?:[^\"\\]|\\.)*\")?$")


def read_trace(testcase, path):
    """The heading's lines, the calls and the back end's own lines of a trace, each line checked
    for its form."""
    with open(path, "rb") as f:
        data = f.read()
    # Printable ASCII and line ends only: no byte of an instrument's reaches the file raw.
    testcase.assertTrue(all(b == 10 or 32 <= b < 127 for b in data), data[:200])
    heading, calls, details = [], [], []
    for line in data.decode("ascii").splitlines():
        if line.startswith("# "):
            heading.append(line[2:])
            continue
        detail = DETAIL.match(line)
        if detail:
            details.append(detail["text"])
            continue
        m = CALL.match(line)
        testcase.assertIsNotNone(m, line)
        calls.append(m)
    # Each call was made after the one before it; a read-to-file's own line comes after its
    # reads, and was begun before them.
    made = [float(c["made"]) for c in calls if not is_file_read(c)]
    testcase.assertEqual(made, sorted(made))
    return heading, calls, details


def is_file_read(call):
    return call["op"] == "ibrdf" and " read " not in call["args"] + " "


def index_of(testcase, calls, op, args_part, start=0):
    for i in range(start, len(calls)):
        if calls[i]["op"] == op and args_part in calls[i]["args"]:
            return i
    testcase.fail("no %s %s after line %d in %s" % (op, args_part, start,
                                                    [c.group(0) for c in calls]))


class TraceTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="harkopix-trace-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def interactive(self, uri, name, env=None):
        work = os.path.join(self.dir, name)
        os.makedirs(work)
        trace = os.path.join(work, "trace.txt")
        r = subprocess.run([os.path.abspath(HARKOPIX), "--trace", trace],
                           input=SCRIPT % (b"1", b"1"), capture_output=True, cwd=work,
                           env=environment(dict(env or {}, HARKOPIX_GPIB=uri)), timeout=120)
        self.assertEqual(r.returncode, 0, name)
        self.assertIn("Image saved.", r.stdout.decode("utf-8", "replace"), name)
        return work, trace

    def check_capture(self, calls, stored, name, start=0, pad="pad=5"):
        """The calls of one capture from `start`: the identification, "COPY START", the reads of
        the hardcopy, the read-to-file's line, which counts the bytes stored, and the lock of the
        address let go."""
        asked = index_of(self, calls, "ibwrt", '"id?"', start)
        self.assertIn(pad, calls[asked]["args"], name)
        reply = calls[asked + 1]
        self.assertEqual(reply["op"], "ibrd", name)
        self.assertTrue(reply["text"].startswith('"' + REPLY), name + reply.group(0))
        copy = index_of(self, calls, "ibwrt", '"COPY START"', asked)
        self.assertEqual(calls[copy]["ibcnt"], "10", name)
        first = calls[copy + 1]
        self.assertEqual(first["op"], "ibrdf", name)
        self.assertIn(" read ", first["args"] + " ", name)
        self.assertTrue(first["hex"].startswith(("4949", "4d4d")), name + first.group(0))
        end = copy + 1
        while not is_file_read(calls[end]):
            self.assertIn(" read ", calls[end]["args"] + " ", name)
            self.assertIsNone(calls[end]["iberr"], name + calls[end].group(0))
            end += 1
        summary = calls[end]
        self.assertIn("END", summary["bits"].split(), name)
        self.assertEqual(int(summary["ibcnt"]), os.path.getsize(stored), name)
        self.assertEqual(sum(int(c["ibcnt"]) for c in calls[copy + 1:end]),
                         int(summary["ibcnt"]), name)
        self.assertLessEqual(float(summary["made"]), float(first["made"]), name)
        # The lock of the address is let go right after the hardcopy (the interactive program
        # lets go of it at its end, which is then right after its one capture).
        end += 1
        if end < len(calls) and calls[end]["op"] == "ibunlock":
            end += 1
        return end

    def test_a_whole_interactive_capture_over_each_back_end(self):
        scope = Scope("--vxi11=0", "--prologix-pty", "--prologix-tcp=0", "--serial-pty")
        try:
            uris = [
                ("sim", "sim", {}),
                # The scope's own RS-232 port, at its fastest rate: 38664 bytes in 10 s.
                ("serial", "serial:" + scope.endpoint("serial-pty") + "?baud=38400", {}),
                ("prologix-pty", "prologix:" + scope.endpoint("prologix-pty"), {}),
                ("prologix-tcp", "prologix://" + scope.endpoint("prologix-tcp"), {}),
                ("vxi11", "vxi11://" + scope.endpoint("vxi11") + "/gpib0", {}),
            ]
            if FAKE_NI488:
                uris.append(("ni488", "ni488:" + FAKE_NI488, {"FAKE_NI488_SIM": "pad=5"}))
            for name, uri, env in uris:
                work, trace = self.interactive(uri, name, env)
                heading, calls, details = read_trace(self, trace)
                self.assertTrue(heading[0].startswith("harkopix 1.0 bus trace, begun "), name)
                self.assertIn("interface: %s (HARKOPIX_GPIB)" % uri, heading, name)
                self.assertEqual([(c["op"], c["args"].split()[0]) for c in calls[:3]],
                                 [("ibfind", '"GPIB0"'), ("ibsic", "ud=%s" % calls[0]["ud"]),
                                  ("ibfind", '"DEV1"')], name)
                self.assertTrue(all(c["iberr"] is None for c in calls[:3]), name)
                device = "ud=%s DEV1" % calls[2]["ud"]
                padded = index_of(self, calls, "ibpad", device + " 5")
                self.assertLess(padded, index_of(self, calls, "ibwrt", '"id?"'), name)
                after = self.check_capture(calls, os.path.join(work, "SCOPE1.TIF"), name)
                self.assertEqual(after, len(calls), name)
                # The adapter's commands and answers, the gateway's error codes.
                own = {"prologix-pty": ["prologix: sent ++addr 5", "prologix: sent ++read eoi"],
                       "prologix-tcp": ["prologix: sent ++ver", "prologix: sent ++eot_enable 1"],
                       "vxi11": ["vxi11: create_link: error 0: no error",
                                 "vxi11: device_lock: error 0: no error",
                                 "vxi11: device_write: error 0: no error",
                                 "vxi11: device_unlock: error 0: no error"]}.get(name, [])
                for line in own:
                    self.assertIn(line, details, name)
                if name.startswith("prologix"):
                    self.assertTrue(any(d.startswith("prologix: got Prologix") for d in details))
                if not own:
                    self.assertEqual(details, [], name)
                self.assertEqual(sorted(os.listdir(work)), ["SCOPE1.TIF", "trace.txt"], name)
        finally:
            scope.kill()

    @requires_tmux
    def test_the_full_screen_program_over_a_prologix_pty(self):
        scope = Scope("--prologix-pty")
        try:
            uri = "prologix:" + scope.endpoint("prologix-pty")
            trace = os.path.join(self.dir, "screen.txt")
            command = "%s --trace %s" % (shlex.quote(os.path.abspath(HARKOPIX)),
                                         shlex.quote(trace))
            with CaptureSession(env={"HARKOPIX_GPIB": uri}, command=command) as s:
                s.to_menu()
                status = s.capture("scope1")
                self.assertTrue(status.startswith("Saved C:\\SCOPE1.TIF"), status)
                s.line("exit")
                self.assertEqual(s.wait_exit(), 0)
                heading, calls, details = read_trace(self, trace)
                self.assertIn("interface: %s (HARKOPIX_GPIB)" % uri, heading)
                self.assertEqual(self.check_capture(calls, os.path.join(s.dir, "SCOPE1.TIF"),
                                                    "screen"), len(calls))
                self.assertIn("prologix: sent ++addr 5", details)
        finally:
            scope.kill()

    def test_a_one_shot_series_and_the_list(self):
        trace = os.path.join(self.dir, "series.txt")
        os.makedirs(os.path.join(self.dir, "runs"))
        r = run(["-i", "sim", "-a", "5", "--count", "2", "-o", "runs/", "--trace", trace],
                self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)
        stored = [os.path.join(self.dir, s) for s in r.stdout.decode().split()]
        self.assertEqual(len(stored), 2)
        heading, calls, details = read_trace(self, trace)
        self.assertIn("interface: sim (--interface)", heading)
        after = self.check_capture(calls, stored[0], "first")
        self.assertEqual(self.check_capture(calls, stored[1], "second", after), len(calls))

        trace = os.path.join(self.dir, "list.txt")
        r = run(["-i", "sim?pad=7", "-l", "--trace", trace], self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)
        _, calls, _ = read_trace(self, trace)
        padded = [c["args"].split()[-1] for c in calls if c["op"] == "ibpad"]
        self.assertEqual([p for i, p in enumerate(padded) if i == 0 or padded[i - 1] != p],
                         [str(a) for a in range(1, 31)])
        # The list sends no interface clear; each address is cleared under its lock. Where
        # nothing listens the clear fails at once, and the trace says how; at 7 the scope is
        # asked and answers.
        self.assertNotIn("ibsic", [c["op"] for c in calls])
        cleared = [(c["args"].split()[-1], c["iberr"]) for c in calls if c["op"] == "ibclr"]
        self.assertEqual(cleared, [("pad=%d" % a, None if a == 7 else "ENOL")
                                   for a in range(1, 31)])
        ops = [c["op"] for c in calls if c["op"] in ("iblock", "ibclr", "ibunlock")]
        self.assertEqual(ops, ["iblock", "ibclr", "ibunlock"] * 30)
        asked = index_of(self, calls, "ibwrt", 'pad=7 "id?"')
        self.assertEqual(calls[asked + 1]["op"], "ibrd")
        self.assertEqual(calls[asked + 1]["text"], '"%s"' % REPLY)
        self.assertEqual(sum(c["op"] == "ibwrt" for c in calls), 1)

    def test_an_instruments_bytes_never_reach_the_file_raw(self):
        trace = os.path.join(self.dir, "hostile.txt")
        r = run(["-i", "sim?id=ID%20TEK/11801B%1B]0;pwned%07%1B[2J%0D,V1%FF", "-a", "5",
                 "-o", "x.tif", "--trace", trace], self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)
        _, calls, _ = read_trace(self, trace)
        replies = [c["text"] for c in calls if c["op"] == "ibrd"]
        self.assertEqual(replies, ['"ID TEK/11801B\\x1b]0;pwned\\x07\\x1b[2J\\r,V1\\xff"'])

    def test_a_name_that_cannot_hold_the_trace_is_refused_before_anything_is_sent(self):
        log = os.path.join(self.dir, "bus.log")
        scope = Scope("--vxi11=0", "--log=" + log)
        try:
            uri = "vxi11://%s/gpib0" % scope.endpoint("vxi11")
            fifo = os.path.join(self.dir, "fifo")
            os.mkfifo(fifo)
            os.symlink(fifo, os.path.join(self.dir, "to-fifo"))
            os.mkdir(os.path.join(self.dir, "directory"))
            sock = socket.socket(socket.AF_UNIX)
            sock.bind(os.path.join(self.dir, "socket"))
            sock.close()
            names = {
                fifo: "that is a FIFO",
                os.path.join(self.dir, "to-fifo"): "that is a symbolic link to a FIFO",
                os.path.join(self.dir, "directory"): "that is a directory",
                os.path.join(self.dir, "socket"): "that is a socket",
                "/dev/null": "that is a character device",
            }
            for name, kind in names.items():
                for args in (["-a", "5", "-o", "x.tif"], ["-l"], []):
                    r = run(["-i", uri, "--trace", name] + args, self.dir)
                    self.assertEqual(r.returncode, 2, (name, args))
                    self.assertEqual(r.stdout, b"", (name, args))
                    self.assertEqual(r.stderr.decode(),
                                     "harkopix: opening the trace file %s: %s, which cannot hold "
                                     "it; give the name of a regular file to create or replace\n"
                                     % (name, kind), (name, args))
            missing = os.path.join(self.dir, "missing", "trace.txt")
            r = run(["-i", uri, "--trace", missing, "-l"], self.dir)
            self.assertEqual(r.returncode, 2)
            self.assertEqual(r.stderr.decode(), "harkopix: opening the trace file %s: No such "
                                                "file or directory\n" % missing)
            self.assertFalse(os.path.exists(log) and os.path.getsize(log) > 0,
                             "the scope was reached")
        finally:
            scope.kill()
        self.assertFalse(os.path.exists(os.path.join(self.dir, "x.tif")))


if __name__ == "__main__":
    unittest.main()
