"""A driver library that writes to standard error, as linux-gpib does: the NI-488 stand-in
library (tests/fake_ni488) writes its lines while the program runs in a real terminal. They must
never land on the screen; the cause under a failure shows those of the failed operation
("linux-gpib says: ..."), and after the end, on every way out, they stand on the terminal below
the last screen. In plain mode they pass through to standard error unchanged."""

import os
import signal
import subprocess
import time
import unittest

from harness import HARKOPIX, Session, requires_tmux
from test_capture import CaptureSession
from test_startup import INTRO, PROMPT

LIBRARY = os.environ.get("FAKE_NI488_LIBRARY", "build/tests/fake_ni488/libfake_ni488.so")
NI488 = "ni488:" + os.path.abspath(LIBRARY)

BOARD_OPEN = "libgpib: ibBoardOpen failed to open device file /dev/gpib0"
DESCRIPTOR = "libgpib: ibfind failed to get descriptor"
NO_KERNEL_DRIVER = (
    "Cause: finding GPIB0: the linux-gpib kernel driver is not loaded or gpib_config has not "
    "been run (no /dev/gpib0): load the board's driver module, then run gpib_config (iberr "
    "EDVR, system error 2: No such file or directory)")


def joined(rows):
    """Rows as one text, as the console broke it across them: at blanks, one blank each."""
    return " ".join(r for r in rows if r)


def after_the_screen(test, history, last_screen_row, lines):
    """`lines` follow `last_screen_row` in the terminal's history, in order, each on a row of
    its own as the library wrote it."""
    start = max(i for i, r in enumerate(history) if r == last_screen_row)
    rest = history[start + 1:]
    at = 0
    for line in lines:
        test.assertIn(line, rest[at:], "%r is not below %r:\n%s"
                      % (line, last_screen_row, "\n".join(history)))
        at = rest.index(line, at) + 1


@requires_tmux
@unittest.skipUnless(os.path.exists(LIBRARY), "the NI-488 stand-in library is not built")
class LibraryLinesOnATerminalTest(unittest.TestCase):
    def assert_not_drawn(self, rows):
        """A library line on the screen stands only after "linux-gpib says: "."""
        for r in rows:
            if "libgpib" in r:
                self.assertTrue(r.startswith("linux-gpib says: libgpib"), "\n".join(rows))

    def test_the_cause_shows_them_and_every_way_out_leaves_them_below(self):
        # Enter ends the run normally, Ctrl-C breaks it, SIGTERM ends it from outside.
        for way_out in ("enter", "ctrl-c", "sigterm"):
            with self.subTest(way_out), Session(env={"HARKOPIX_GPIB": NI488,
                                                     "FAKE_NI488_FAULT": "no-device-file"}) as s:
                s.wait_for("Press Enter to Continue")
                rows = s.rows()
                self.assertEqual(rows[0], "No GPIB driver found.  Make sure GPIB.COM is loaded "
                                          "at startup")
                self.assertEqual(joined(rows[1:4]), NO_KERNEL_DRIVER)
                self.assertEqual(rows[4:6], [
                    "linux-gpib says: " + BOARD_OPEN, "linux-gpib says: " + DESCRIPTOR])
                # The advice names where the interface came from, broken between words.
                self.assertEqual(joined(rows[6:8]),
                                 "The interface comes from HARKOPIX_GPIB: check it, or give "
                                 "another with -i (e.g. -i sim, the simulated scope; see "
                                 "harkopix(1)).")
                self.assertEqual(rows[8], "Press Enter to Continue")
                self.assert_not_drawn(rows)
                self.assertEqual(rows[9:25], [""] * 16)
                if way_out == "enter":
                    s.key("Enter")
                    last = "Program ended.  Type: HARKOPIX to restart"
                elif way_out == "ctrl-c":
                    s.key("C-c")
                    s.wait_for("Hit any key to return to system")
                    time.sleep(0.5)
                    s.type("x")
                    last = "Hit any key to return to system"
                else:
                    os.kill(s.pid_of(HARKOPIX), signal.SIGTERM)
                    last = "Press Enter to Continue"
                self.assertEqual(s.wait_exit(), 0)
                self.assertTrue(s.stty_unchanged())
                after_the_screen(self, s.history(), last, [BOARD_OPEN, DESCRIPTOR])

    def test_a_failure_shows_the_lines_of_its_own_calls_as_glyphs(self):
        # The library colours its lines with escape sequences: on the screen they are glyphs.
        said = "libgpib: \x1b[31mred\x1b[0m during {call}"
        env = {"HARKOPIX_GPIB": NI488, "FAKE_NI488_SIM": "pad=5", "FAKE_NI488_STDERR": said}
        with Session(env=env) as s:
            s.wait_for(PROMPT.rstrip())
            rows = s.rows()
            for n, text in INTRO.items():
                self.assertEqual(rows[n - 1], text, "row %d" % n)
            self.assertNotIn("libgpib", s.text())  # the link opening's lines
            s.line("7")  # nothing listens there
            s.wait_for("Press Enter to Continue")
            rows = s.rows()
            self.assertEqual(joined(rows[17:19]), "No instrument answered at address 7: clearing "
                             "the device: no listener on the bus (iberr ENOL)")
            self.assertEqual(rows[19:24], [
                "linux-gpib says: libgpib: \u2190[31mred\u2190[0m during ibpad",
                "linux-gpib says: libgpib: \u2190[31mred\u2190[0m during ibclr",
                "Check the address, the cable and that the scope is on.",
                "Press Enter to Continue", ""])
            self.assert_not_drawn(rows)
            s.key("Enter")
            s.wait_for(lambda t: t.split("\n")[17] == PROMPT.rstrip())
            self.assertNotIn("libgpib", s.text())
            s.key("C-c")
            s.wait_for("Hit any key to return to system")
            time.sleep(0.5)
            s.type("x")
            self.assertEqual(s.wait_exit(), 0)
            history = s.history()
            # The terminal took the escape sequences below the screen, as it would have
            # without the program: what it shows is the text between them.
            link = ["ibfind", "ibsic", "ibfind", "ibtmo", "ibclr"]
            calls = link + ["ibpad", "ibclr"] + link
            after_the_screen(self, history, "Hit any key to return to system",
                             ["libgpib: red during " + c for c in calls])

    def test_a_failed_capture_shows_the_lines_of_the_capture(self):
        env = {"HARKOPIX_GPIB": NI488, "FAKE_NI488_SIM": "pad=5&fault=short",
               "FAKE_NI488_STDERR": "libgpib: during {call}"}
        with CaptureSession(env=env) as s:
            s.to_menu()
            s.capture("scope1")
            rows = [r for r in s.failure if r]
            i = next(n for n, r in enumerate(rows) if r.startswith("Capture failed: "))
            said = []
            for r in rows[i + 2:]:
                if r.startswith("Nothing was saved; an earlier SCOPE1.TIF is unchanged."):
                    break
                said.append(r)
            # The capture's own calls, from its COPY START on (the reads come in several pieces
            # while the header tells how much more to ask for), then what did not fit.
            self.assertEqual(said[0], "linux-gpib says: libgpib: during ibwrt", said)
            shown = [r for r in said if r.startswith("linux-gpib says: ")]
            self.assertLessEqual(len(shown), 4, said)
            for r in shown[1:]:
                self.assertIn(r, ("linux-gpib says: libgpib: during ibrd",
                                  "linux-gpib says: libgpib: during ibclr"), said)
            rest = " ".join(r for r in said if not r.startswith("linux-gpib says: "))
            if rest:  # the note may take two rows
                self.assertRegex(rest, r"^linux-gpib says \d+ more lines?; they follow on "
                                       r"standard error when HARKOPIX ends$")
            self.assert_not_drawn(s.rows())
            self.assertEqual(os.listdir(s.dir).count("SCOPE1.TIF"), 0)

    def test_a_flood_neither_stops_the_program_nor_reaches_the_screen(self):
        # Each call writes about 200 KiB, a pipe's worth three times over.
        env = {"HARKOPIX_GPIB": NI488, "FAKE_NI488_SIM": "pad=5",
               "FAKE_NI488_STDERR": "libgpib: chatter from {call} " + "x" * 80,
               "FAKE_NI488_STDERR_REPEAT": "2000"}
        with Session(env=env) as s:
            s.wait_for(PROMPT.rstrip(), timeout=30)
            rows = s.rows()
            for n, text in INTRO.items():
                self.assertEqual(rows[n - 1], text, "row %d" % n)
            self.assertEqual(rows[18:25], [""] * 7)
            s.line("5")
            s.wait_for("11801B Found", timeout=30)
            self.assertNotIn("chatter", s.text())
            s.key("C-c")
            s.wait_for("Hit any key to return to system")
            time.sleep(0.5)
            s.type("x")
            self.assertEqual(s.wait_exit(timeout=30), 0)
            history = s.history()
            # Five calls of the link opening, one setting the address for its lock, four of the
            # identification, 2000 lines each.
            note = ("harkopix: 19936 earlier lines written to standard error were not kept "
                    "(only the last 64 are)")
            after_the_screen(self, history, "Hit any key to return to system",
                             [note] + ["libgpib: chatter from ibrd " + "x" * 80] * 64)


@unittest.skipUnless(os.path.exists(LIBRARY), "the NI-488 stand-in library is not built")
class LibraryLinesInPlainModeTest(unittest.TestCase):
    def run_plain(self, env):
        full_env = dict(os.environ, HARKOPIX_GPIB=NI488)
        full_env.update(env)
        return subprocess.run([os.path.abspath(HARKOPIX)], input=b"\n", capture_output=True,
                              env=full_env, timeout=60)

    def test_they_pass_through_unchanged(self):
        r = self.run_plain({"FAKE_NI488_FAULT": "no-device-file",
                            "FAKE_NI488_STDERR": "libgpib: \x1b[31mred\x1b[0m {call}"})
        self.assertEqual(r.returncode, 0)
        self.assertEqual(r.stderr, b"libgpib: \x1b[31mred\x1b[0m ibfind\n" +
                         (BOARD_OPEN + "\n" + DESCRIPTOR + "\n").encode())
        out = r.stdout.decode()
        # The cause comes from the codes alone; the lines are not shown twice. Its text is
        # broken between words into rows, as on the terminal.
        lines = out.split("\n")
        at = next(i for i, line in enumerate(lines) if line.startswith("Cause: "))
        self.assertEqual(joined(lines[at:at + 3]), NO_KERNEL_DRIVER)
        self.assertTrue(all(len(line) <= 80 for line in lines), out)
        self.assertNotIn("says", out)


if __name__ == "__main__":
    unittest.main()
