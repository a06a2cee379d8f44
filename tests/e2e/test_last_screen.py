"""The last screen and the status row in a real terminal: the shell's prompt on a row of its
own after every way out, row 25 telling this transfer only, long lines broken between words,
the small terminal (an 80x24 tmux pane under its status line), the emphasis that NO_COLOR keeps
and plain mode on a terminal (TERM=dumb)."""

import os
import re
import signal
import subprocess
import sys
import time
import unittest

from harness import HARKOPIX, Session, requires_tmux
from test_capture import CaptureSession

JOB_SHELL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "job_shell.py")
SLOW = "sim?rate=200000&size=4000000"
MENU_TITLE = "                   *** 11K/CSA Harkopix, Ver 1.0 ***"


def words(rows):
    """The rows as one text, each row break a single blank."""
    return " ".join(r.strip() for r in rows if r.strip())


class PromptSession(CaptureSession):
    def __init__(self, uri="sim", job=False):
        command = None
        if job:
            # A job of its own, as from an interactive shell: the terminal's SIGINT reaches it
            # alone, not the pane's shell.
            command = "%s %s %s" % (sys.executable, JOB_SHELL, os.path.abspath(HARKOPIX))
        super().__init__(env={"HARKOPIX_GPIB": uri}, command=command, prompt=True)

    def prompt_row(self):
        """The row (from 1) where the shell's prompt stands, once it is there."""
        self.wait_for(Session.PROMPT, 10)
        rows = self.rows()
        for i, r in enumerate(rows):
            if Session.PROMPT in r:
                return i + 1, rows
        raise AssertionError("no prompt")


@requires_tmux
class PromptOnItsOwnRowTest(unittest.TestCase):
    def check(self, s, what, above):
        self.assertEqual(s.wait_exit(), 0, what)
        row, rows = s.prompt_row()
        # Nothing before it on its row: the program's last text ended with a line end.
        self.assertEqual(rows[row - 1], Session.PROMPT, "%s:\n%s" % (what, "\n".join(rows)))
        self.assertTrue(rows[row - 2].startswith(above), "%s:\n%s" % (what, "\n".join(rows)))
        self.assertTrue(s.stty_unchanged(), what)
        return row, rows

    def test_exit(self):
        with PromptSession() as s:
            s.to_menu()
            s.line("exit")
            row, _ = self.check(s, "EXIT", "Program ended.  Type: HARKOPIX to restart")
            self.assertEqual(row, 3)

    def test_break_and_sigterm_after_a_capture_outcome_on_row_25(self):
        # Row 25 holds the outcome: the terminal scrolls one row for the line end, and the
        # rest of the last screen stays whole above the prompt.
        for how in ("ctrl-c", "sigterm", "sighup"):
            with self.subTest(how), PromptSession() as s:
                s.to_menu()
                s.capture("scope1")
                if how == "ctrl-c":
                    s.key("C-c")
                    s.wait_for("Hit any key to return to system")
                    time.sleep(0.5)
                    s.type("x")
                else:
                    os.kill(s.pid_of(HARKOPIX), getattr(signal, how.upper()))
                row, rows = self.check(s, how, "Saved C:\\SCOPE1.TIF")
                self.assertEqual(row, 25, how)
                # The menu's row 1 went up; its row 2 is row 1 now.
                self.assertTrue(rows[0].startswith("       Orientation:"), "%s: %s" % (how, rows[0]))
                self.assertTrue(rows[1].startswith("       Color or B&W:"), rows[1])

    def test_termination_and_break_in_a_transfer(self):
        # The failure's lines stay on the last screen (no menu drawn again), row 25 tells the
        # outcome of this capture, and the prompt comes below it.
        for how in ("sigterm", "ctrl-c"):
            with self.subTest(how), PromptSession(uri=SLOW, job=how == "ctrl-c") as s:
                s.to_menu()
                s.line("scope1")
                s.wait_for("Press Enter when ready to save image")
                s.key("Enter")
                s.wait_for(lambda t: t.split("\n")[24].startswith("Receiving SCOPE1.TIF"), 10)
                if how == "sigterm":
                    os.kill(s.pid_of(HARKOPIX), signal.SIGTERM)
                    outcome = "Not saved: SCOPE1.TIF: the program was told to end"
                else:
                    s.key("C-c")
                    s.wait_for("Hit any key to return to system", 5)
                    time.sleep(0.5)
                    s.type("x")
                    outcome = "Not saved: SCOPE1.TIF: stopped by Ctrl-C"
                row, rows = self.check(s, how, outcome)
                self.assertEqual(row, 25, how)
                shown = "\n".join(rows)
                self.assertIn("Capture failed: ", shown, how)
                self.assertIn("Nothing was saved; an earlier SCOPE1.TIF is unchanged.", shown, how)
                # The screen of the capture, not a menu drawn afresh after it.
                self.assertIn("Saving image to: C:\\SCOPE1.TIF....", shown, how)


@requires_tmux
class StatusRowTest(unittest.TestCase):
    def test_waiting_for_the_scope_then_this_transfers_progress(self):
        # The scope takes 3 s before its first byte; the first capture's "Saved" must not
        # stand on row 25 meanwhile.
        with CaptureSession(env={"HARKOPIX_GPIB": "sim?delay=3"}) as s:
            s.to_menu()
            self.assertTrue(s.capture("first").startswith("Saved C:\\FIRST.TIF"))
            s.line("second")
            s.wait_for("Press Enter when ready to save image")
            s.key("Enter")
            s.wait_for("Saving image to: C:\\SECOND.TIF")
            seen = []
            deadline = time.monotonic() + 20
            while time.monotonic() < deadline:
                r = s.row(25)
                if not seen or seen[-1] != r:
                    seen.append(r)
                if r.startswith("Saved C:\\SECOND.TIF"):
                    break
                time.sleep(0.1)
            waits = [r for r in seen if r.startswith("Waiting for SECOND.TIF from the scope: ")]
            self.assertTrue(waits, seen)
            # Seconds so far: they count up while the scope is silent.
            counts = [int(re.search(r"(\d+) s$", r).group(1)) for r in waits]
            self.assertGreaterEqual(max(counts), 2, seen)
            self.assertEqual(counts, sorted(counts), seen)
            self.assertFalse([r for r in seen if "FIRST.TIF" in r], seen)
            self.assertTrue(seen[-1].startswith("Saved C:\\SECOND.TIF"), seen)

    def test_a_failure_leaves_its_outcome_and_whole_words(self):
        with CaptureSession(env={"HARKOPIX_GPIB": "sim?fault=short"}) as s:
            s.to_menu()
            s.line("scope1")
            s.wait_for("Press Enter when ready to save image")
            s.key("Enter")
            s.wait_for("Press Enter to Continue", 20)
            rows = s.rows()
            self.assertTrue(rows[24].startswith("Not saved: SCOPE1.TIF: "), rows[24])
            self.assertNotIn("Receiving", rows[24])
            first = next(i for i, r in enumerate(rows) if r.startswith("Capture failed: "))
            last = next(i for i, r in enumerate(rows) if r.startswith("Nothing was saved"))
            cause = rows[first:last]
            self.assertGreater(len(cause), 1, rows)  # longer than a row: the test needs that
            # Broken at blanks: joined with one blank each they give the whole text back.
            self.assertRegex(words(cause),
                             r"^Capture failed: receiving the hardcopy: cut short at \d+ of the "
                             r"\d+ bytes its header gives$")


class NestedTmux:
    """The program in a tmux pane under tmux's own status line: an inner tmux server whose
    client runs in the outer session's 80x25 pane, so that the program's pane has 80x24."""

    def __init__(self):
        self.outer = Session(command="true")  # only its server and directory are used
        self.inner_socket = self.outer.socket + "-inner"
        self.dir = self.outer.dir
        rc = os.path.join(self.dir, "rc")
        program = "env HARKOPIX_GPIB=sim TERM=tmux-256color LANG=C.UTF-8 %s; echo $? > %s; " \
                  "exec sleep 3600" % (os.path.abspath(HARKOPIX), rc)
        self.inner("-f", "/dev/null", "new-session", "-d", "-x", "80", "-y", "25",
                   "sh", "-c", program)
        self.outer._tmux("respawn-pane", "-k", "env -u TMUX TERM=tmux-256color tmux -L %s "
                         "attach" % self.inner_socket)

    def inner(self, *args):
        return subprocess.run(["tmux", "-L", self.inner_socket] + list(args), check=True,
                              capture_output=True, text=True)

    def pane_size(self):
        return self.inner("display-message", "-p", "#{pane_width}x#{pane_height}").stdout.strip()

    def close(self):
        subprocess.run(["tmux", "-L", self.inner_socket, "kill-server"], capture_output=True)
        self.outer.close()


@requires_tmux
class SmallTerminalTest(unittest.TestCase):
    def test_a_pane_under_a_status_line(self):
        # tmux ignores the request to grow (CSI 8;25;80 t): after a moment the notice names the
        # pane's size and the way out, each row broken between words; with the status line off
        # the pane has 25 rows and the program goes on.
        nested = NestedTmux()
        try:
            s = nested.outer
            s.wait_for("Ctrl-C ends.", 10)
            self.assertEqual(nested.pane_size(), "80x24")
            rows = [r for r in s.rows()[:24] if r]
            self.assertEqual(words(rows),
                             "The terminal is 80x24; HARKOPIX needs at least 80 columns and 25 "
                             "rows. Enlarge the window (in tmux, set -g status off gives a pane "
                             "the status line's row). Ctrl-C ends.")
            self.assertTrue(all(len(r) <= 80 for r in rows))
            nested.inner("set-option", "-g", "status", "off")
            s.wait_for("Enter Scope Address (1-30): ?", 10)
            self.assertEqual(nested.pane_size(), "80x25")
            self.assertNotIn("The terminal is", s.text())
        finally:
            nested.close()


SGR = re.compile(r"\x1b\[([0-9;:]*)m")


def emphasis_rows(text):
    """Rows of (character, bold, reverse, coloured) from capture-pane -e."""
    rows = []
    bold = reverse = coloured = False
    for row in text.split("\n"):
        cells = []
        pos = 0
        while pos < len(row):
            m = SGR.match(row, pos)
            if m:
                for p in [int(p) if p else 0 for p in m.group(1).replace(":", ";").split(";")]:
                    if p == 0:
                        bold = reverse = coloured = False
                    elif p == 1:
                        bold = True
                    elif p == 22:
                        bold = False
                    elif p == 7:
                        reverse = True
                    elif p == 27:
                        reverse = False
                    elif 30 <= p <= 49 or 90 <= p <= 107:
                        coloured = p not in (39, 49)
                pos = m.end()
                continue
            cells.append((row[pos], bold, reverse, coloured))
            pos += 1
        rows.append(cells)
    return rows


@requires_tmux
class NoColorTest(unittest.TestCase):
    def test_the_menu_keeps_its_emphasis(self):
        with CaptureSession(env={"NO_COLOR": "1"}) as s:
            s.to_menu()
            s.capture("scope1")
            out = s._tmux("capture-pane", "-p", "-e", "-N").stdout
            rows = emphasis_rows(out)
            text = ["".join(c[0] for c in r) for r in rows]
            self.assertFalse([c for r in rows for c in r if c[3]], "a colour was sent")

            def marks(row, word):
                at = text[row].index(word)
                return {(c[1], c[2]) for c in rows[row][at:at + len(word)]}

            for word in ("FILENAME", "EXIT", "RESTART"):
                row = next(i for i, t in enumerate(text) if word in t and "type" in t)
                self.assertEqual(marks(row, word), {(True, False)}, word)
                self.assertEqual(marks(row, "type"), {(False, False)}, word)
            # The status row, set apart as a whole, its blanks too.
            self.assertTrue(text[24].startswith("Saved C:\\SCOPE1.TIF"), text[24])
            self.assertEqual({(c[1], c[2]) for c in rows[24][:80]}, {(False, True)})
            self.assertEqual(len(rows[24]), 80)


@requires_tmux
class DumbTerminalTest(unittest.TestCase):
    def test_each_answer_shows_once(self):
        # TERM=dumb: plain mode on a terminal, which echoes what is typed itself.
        with Session(env={"TERM": "dumb"}) as s:
            s.wait_for("Enter Scope Address (1-30): ?")
            s.line("5")
            s.wait_for("Enter selection (1 to 2): ?")
            s.line("1")
            s.wait_for("*** Select Color or B&W image ***")
            history = s.history()
            self.assertIn("Enter Scope Address (1-30): ? 5", history)
            at = history.index("Enter Scope Address (1-30): ? 5")
            self.assertNotEqual(history[at + 1], "5", "\n".join(history))
            self.assertEqual(history.count("5"), 0, "\n".join(history))
            self.assertEqual(len([h for h in history if h.endswith("? 1")]), 1,
                             "\n".join(history))
            self.assertEqual(history.count("1"), 0, "\n".join(history))


if __name__ == "__main__":
    unittest.main()
