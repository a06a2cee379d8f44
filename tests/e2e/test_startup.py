"""The start of a run as a user meets it in an 80x25 terminal: the introduction, the address,
the identification, a missing driver, Ctrl-C, and the terminal left as it was."""

import os
import signal
import time
import unittest

from harness import Session, ansi, colours_of, requires_tmux

DASHES = "-" * 79
INTRO = {
    1: "",
    2: "                   *** Tektronix 11K/CSA Harkopix, Ver 1.0 ***",
    3: " " * 33 + "By: The HARKOPIX developers",
    4: "Program Introduction",
    5: DASHES,
    6: "HARKOPIX reads a non-compressed TIFF image from an 11K/CSA scope and",
    7: "saves it to a user defined file.  The user can select the following:",
    8: "",
    9: "* Storage path (e.g., C:\\images)",
    10: "* Filename (.TIF is appended to the end of the file)",
    11: "* The image orientation",
    12: "* Whether to save a color or black & white image",
    13: "",
    14: "HARKOPIX requires a National Instruments or other NI-488 compatible",
    15: "GPIB card and drivers.",
    16: DASHES,
    17: "",
    18: "Enter Scope Address (1-30): ?",
}
PROMPT = "Enter Scope Address (1-30): ? "


@requires_tmux
class IntroductionTest(unittest.TestCase):
    def test_introduction_rows_and_colours(self):
        with Session() as s:
            s.wait_for(PROMPT.rstrip())
            rows = s.rows()
            for n, text in INTRO.items():
                self.assertEqual(rows[n - 1], text, "row %d" % n)
            cells = s.cells()
            blue = ansi(1)
            self.assertEqual(colours_of(cells, 2, 20, 62), {(ansi(2), blue)})
            self.assertEqual(colours_of(cells, 3, 34, 60), {(ansi(2), blue)})
            for row in (4, 5, 6, 16):
                self.assertEqual(colours_of(cells, row, 1, len(INTRO[row])),
                                 {(ansi(7), blue)}, "row %d" % row)
            # The clear painted the whole screen blue, row 25 included.
            self.assertEqual({c[2] for c in cells[19][:80]}, {blue})
            self.assertEqual({c[2] for c in cells[24][:80]}, {blue})

    def test_address_rounding_and_found(self):
        for typed, pad in (("30.5", 30), ("1.5", 2), (" 7 ", 7), ("1E1", 10)):
            with Session(env={"HARKOPIX_GPIB": "sim?pad=%d" % pad}) as s:
                s.wait_for(PROMPT.rstrip())
                s.line(typed)
                s.wait_for("Found")
                self.assertEqual(s.row(18), "11801B Found", typed)
                self.assertEqual(s.row(19), "", typed)
                self.assertEqual(s.row(20), "*** Select Hardcopy Orientation ***", typed)

    def test_out_of_range_goes_back_to_the_start(self):
        for typed in ("", "31", "-5", "0"):
            with Session() as s:
                s.wait_for(PROMPT.rstrip())
                s.line(typed)
                # The introduction is drawn again and the address asked for again, on an
                # empty row 18: nothing is reported.
                time.sleep(0.3)
                s.wait_for(lambda t: t.split("\n")[17] == PROMPT.rstrip())
                self.assertNotIn("Redo", s.text())
                self.assertEqual(s.row(19), "")
                s.line("5")
                s.wait_for("11801B Found")

    def test_invalid_numbers_redo_from_start(self):
        with Session() as s:
            s.wait_for(PROMPT.rstrip())
            s.line("1E5")
            s.wait_for("Redo from start")
            rows = s.rows()
            self.assertEqual(rows[17], PROMPT + "1E5")
            self.assertEqual(rows[18], "")
            self.assertEqual(rows[19], "Overflow")
            self.assertEqual(rows[20], "Redo from start")
            self.assertEqual(rows[21], "?")
            s.line("12abc")
            s.wait_for(lambda t: t.count("Redo from start") == 2)
            # The window has scrolled by one row: "? " now waits on row 24.
            rows = s.rows()
            self.assertEqual(rows[20], "? 12abc")
            self.assertEqual(rows[21], "")
            self.assertEqual(rows[22], "Redo from start")
            self.assertEqual(rows[23], "?")
            s.line("3")
            s.wait_for("11801B Found")

    def test_reply_control_bytes_reach_the_terminal_as_glyphs(self):
        # The model holds ESC [ 2 J, which would clear a terminal if it were sent as it is.
        with Session(env={"HARKOPIX_GPIB": "sim?id=ID%20TEK/11%1B[2J8%07,V1"}) as s:
            s.wait_for(PROMPT.rstrip())
            s.line("4")
            s.wait_for("Found")
            self.assertEqual(s.row(18), "11\u2190[2J8\u2022 Found")
            self.assertEqual(s.row(2), "                   *** Tektronix 11K/CSA Harkopix, Ver 1.0 ***")


@requires_tmux
class LinkFailureTest(unittest.TestCase):
    def test_missing_library_message_and_finish(self):
        with Session(env={"HARKOPIX_GPIB": "ni488:/no/such/lib.so"}) as s:
            s.wait_for("Press Enter to Continue")
            text = s.text()
            self.assertIn("No GPIB driver found.  Make sure GPIB.COM is loaded at startup", text)
            rows = [r for r in s.rows() if r]
            i = rows.index("No GPIB driver found.  Make sure GPIB.COM is loaded at startup")
            self.assertIn("/no/such/lib.so", rows[i + 1])
            s.key("Enter")
            rc = s.wait_exit()
            self.assertEqual(rc, 0)
            self.assertEqual(s.row(1), "")
            self.assertEqual(s.row(2), "Program ended.  Type: HARKOPIX to restart")
            cells = s.cells()
            # Black: the default or colour 0 background, never blue.
            self.assertNotIn(ansi(1), {c[2] for c in cells[1][:41]})
            self.assertTrue(s.stty_unchanged())

    def test_no_listener_is_reported_at_once(self):
        with Session(env={"HARKOPIX_GPIB": "sim?fault=noreply"}) as s:
            s.wait_for(PROMPT.rstrip())
            start = time.monotonic()
            s.line("5")
            s.wait_for("No instrument answered at address 5", timeout=5)
            self.assertLess(time.monotonic() - start, 5)
            s.wait_for("Press Enter to Continue")
            s.key("Enter")
            s.wait_for(lambda t: t.split("\n")[17] == PROMPT.rstrip())


@requires_tmux
class BreakTest(unittest.TestCase):
    def test_ctrl_c_at_each_kind_of_line_input(self):
        # At the address (integer input), at a bounded choice and at the menu (text input).
        scripts = [[], ["5"], ["5", "1", "1", ""]]
        for before in scripts:
            with Session() as s:
                s.wait_for(PROMPT.rstrip())
                for line in before:
                    s.line(line)
                    time.sleep(0.2)
                s.type("12")
                s.key("C-c")
                s.wait_for("Hit any key to return to system")
                rows = [r for r in s.rows() if r]
                i = rows.index("Hit any key to return to system")
                self.assertTrue(rows[i - 1].endswith("12*Break*"), rows[i - 1])
                time.sleep(0.5)
                s.type("x")
                self.assertEqual(s.wait_exit(), 0)
                self.assertTrue(s.stty_unchanged())

    def test_ctrl_c_at_the_too_small_notice_ends_at_once(self):
        with Session(width=70, height=20) as s:
            s.wait_for("HARKOPIX needs at least 80 columns and 25 rows")
            start = time.monotonic()
            s.key("C-c")
            # No second key: the notice leaves the break's messages unseen.
            self.assertEqual(s.wait_exit(timeout=5), 0)
            self.assertLess(time.monotonic() - start, 5)
            self.assertTrue(s.stty_unchanged())

    def test_sigterm_restores_the_terminal(self):
        with Session() as s:
            s.wait_for(PROMPT.rstrip())
            pids = os.popen("pgrep -f %s" % os.path.basename(os.environ.get(
                "HARKOPIX_BIN", "harkopix"))).read().split()
            # Only our session's program: the child of the pane's shell.
            child = os.popen("pgrep -P %d" % s.pane_pid()).read().split()
            target = [p for p in child if p in pids] or child
            os.kill(int(target[0]) if target else 0, signal.SIGTERM)
            s.wait_exit()
            self.assertTrue(s.stty_unchanged())


if __name__ == "__main__":
    unittest.main()
