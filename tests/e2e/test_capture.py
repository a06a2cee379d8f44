"""The whole job in an 80x25 terminal: settings, the menu screen, captures into real files in a
temporary directory, and the faults that must never cost the user a file."""

import os
import time
import unittest

import tiffcheck
from harness import Session, ansi, colours_of, requires_tmux

PROMPT = "Enter Scope Address (1-30): ?"


def tif_files(directory):
    return sorted(f for f in os.listdir(directory) if not f.startswith("stty") and f != "rc")


class CaptureSession(Session):
    def to_menu(self, orientation="1", colour="1", path=""):
        self.wait_for(PROMPT)
        self.line("5")
        self.wait_for("Enter selection (1 to 2): ?")
        self.line(orientation)
        self.wait_for("*** Select Color or B&W image ***")
        self.line(colour)
        self.wait_for("Press enter to keep default or enter new path:")
        self.line(path)
        self.wait_for("Enter selection:")

    def capture(self, name):
        """Captures into `name`; returns row 25 of the menu screen that follows. A failure
        stays on the screen until Enter: that screen is kept in self.failure."""
        self.failure = None
        ready = "Press Enter when ready to save image"
        self.line(name)
        self.wait_for(ready)
        self.key("Enter")
        # Row 25 still shows the last capture's outcome until the transfer draws on it: only a
        # menu screen drawn afresh (no prompt of this capture left on it) holds this one's.
        def menu_again(t, *outcomes):
            return (t.split("\n")[24].startswith(outcomes) and ready not in t
                    and "Press Enter to Continue" not in t)

        self.wait_for(lambda t: "Press Enter to Continue" in t or menu_again(t, "Saved"), 20)
        if "Press Enter to Continue" in self.text():
            self.failure = self.rows()
            self.key("Enter")
        # The menu screen comes back with the outcome on row 25.
        self.wait_for(lambda t: menu_again(t, "Saved", "Not saved"), 20)
        return self.row(25)


@requires_tmux
class SettingsAndMenuTest(unittest.TestCase):
    def test_settings_rows(self):
        with CaptureSession() as s:
            s.wait_for(PROMPT)
            s.line("5")
            s.wait_for("Enter selection (1 to 2): ?")
            rows = s.rows()
            self.assertEqual(rows[17:24], [
                "11801B Found", "", "*** Select Hardcopy Orientation ***",
                "1. Horizontal (suggested)", "2. Vertical", "", "Enter selection (1 to 2): ?"])
            # Replies that give no choice are asked for again, each on a fresh row, silently.
            for bad in ("", "3", "2e", "abc"):
                s.line(bad)
                time.sleep(0.15)
            s.line("2")
            s.wait_for("*** Select Color or B&W image ***")
            self.assertNotIn("Redo", s.text())
            s.line("2")
            s.wait_for("Press enter to keep default or enter new path:")
            rows = [r for r in s.rows() if r]
            self.assertEqual(rows[-3:], ["*** Select Storage Path ***",
                                         "Enter destination path (Default is: C:\\)",
                                         "Press enter to keep default or enter new path:"])

    def test_menu_screen_layout_and_colours(self):
        with CaptureSession() as s:
            s.to_menu("2", "2", "c:\\some\\path")
            rows = s.rows()
            self.assertEqual(rows[0], "                   *** 11K/CSA Harkopix, Ver 1.0 ***")
            self.assertEqual(rows[1], "       Orientation:  Vertical" + " " * 10 +
                             "Storage Path: C:\\SOME\\PATH")
            self.assertEqual(rows[2], "       Color or B&W: Color" + " " * 13 +
                             "Last file stored: None")
            self.assertEqual(rows[3], "")
            self.assertEqual(rows[4], "*** Capture TIFF Image Menu ***")
            self.assertEqual(rows[5], "")
            self.assertEqual(rows[6], "To store an image, type the FILENAME (up to 8 characters)")
            self.assertEqual(rows[7], "To exit, type: EXIT")
            self.assertEqual(rows[8], "To restart, type: RESTART")
            self.assertEqual(rows[9], "")
            self.assertEqual(rows[10], "Enter selection:")
            cells = s.cells()
            blue = ansi(1)
            self.assertEqual(colours_of(cells, 1, 20, 52), {(ansi(2), blue)})
            self.assertEqual(colours_of(cells, 2, 8, 29), {(ansi(3), blue)})
            self.assertEqual(colours_of(cells, 3, 40, 61), {(ansi(3), blue)})
            self.assertEqual(colours_of(cells, 7, 1, 28), {(ansi(7), blue)})
            self.assertEqual(colours_of(cells, 7, 29, 36), {(ansi(2), blue)})  # FILENAME
            self.assertEqual(colours_of(cells, 7, 37, 57), {(ansi(7), blue)})
            self.assertEqual(colours_of(cells, 8, 16, 19), {(ansi(2), blue)})  # EXIT
            self.assertEqual(colours_of(cells, 9, 19, 25), {(ansi(2), blue)})  # RESTART
            self.assertEqual(colours_of(cells, 11, 1, 16), {(ansi(7), blue)})

    def test_no_color_draws_the_same_screens_without_colours(self):
        # The first prompt, the menu, the last screen; each as (rows, cells).
        screens = {}
        for no_color in ("1", ""):
            with CaptureSession(env={"NO_COLOR": no_color}) as s:
                s.wait_for(PROMPT)
                shown = [(s.rows(), s.cells())]
                s.to_menu("2", "2", "c:\\some\\path")
                shown.append((s.rows(), s.cells()))
                s.line("EXIT")
                s.wait_for(lambda t: "Program ended" in t)
                shown.append((s.rows(), s.cells()))
                self.assertEqual(s.wait_exit(), 0)
                screens[no_color] = shown
        for (rows, cells), (rows_in_colour, _) in zip(screens["1"], screens[""]):
            self.assertEqual(rows, rows_in_colour)  # the same text in the same places
            self.assertEqual({(c[1], c[2]) for row in cells for c in row}, {(None, None)},
                             "\n".join(rows))
        # NO_COLOR set but empty keeps the colours.
        menu_cells = screens[""][1][1]
        self.assertEqual(colours_of(menu_cells, 7, 29, 36), {(ansi(2), ansi(1))})

    def test_long_storage_path_moves_to_row_3(self):
        path = "C:\\" + "A" * 30  # 33 characters: does not fit after column 40
        with CaptureSession() as s:
            s.to_menu(path=path)
            rows = s.rows()
            self.assertEqual(rows[1], "       Orientation:  Horizontal")
            # "Storage Path: " and the path start row 3, then "Last file stored: " overwrites
            # from column 40.
            expected = ("Storage Path: " + path)[:39] + "Last file stored: None"
            self.assertEqual(rows[2], expected)


@requires_tmux
@unittest.skipUnless(tiffcheck.available(), "libtiff-tools is not installed")
class CaptureTest(unittest.TestCase):
    def test_captures_in_every_setting(self):
        for orientation, colour in (("1", "1"), ("1", "2"), ("2", "1"), ("2", "2")):
            with CaptureSession() as s:
                s.to_menu(orientation, colour)
                status = s.capture("scope1")
                self.assertTrue(status.startswith("Saved C:\\SCOPE1.TIF"), status)
                self.assertIn("Last file stored: SCOPE1.TIF", s.row(3))
                path = os.path.join(s.dir, "SCOPE1.TIF")
                tiffcheck.check(self, path, "HOR" if orientation == "1" else "VERT",
                                colour == "2")
                s.line("exit")
                self.assertEqual(s.wait_exit(), 0)
                self.assertEqual(s.row(2), "Program ended.  Type: HARKOPIX to restart")
                self.assertEqual(tif_files(s.dir), ["SCOPE1.TIF"])

    def test_storage_path_into_existing_directory(self):
        with CaptureSession() as s:
            os.mkdir(os.path.join(s.dir, "images"))
            s.to_menu(path="c:\\images")
            self.assertIn("Storage Path: C:\\IMAGES", s.row(2))
            status = s.capture("abcdefghij")
            self.assertTrue(status.startswith("Saved C:\\IMAGES\\ABCDEFGH.TIF"), status)
            tiffcheck.check(self, os.path.join(s.dir, "images", "ABCDEFGH.TIF"), "HOR", False)

    def test_again_restart_and_a_second_capture_to_the_same_name(self):
        with CaptureSession() as s:
            s.to_menu()
            s.capture("a.b")
            first = open(os.path.join(s.dir, "A.TIF"), "rb").read()
            s.line("again")
            s.wait_for("Enter selection:")
            s.capture("A")
            self.assertEqual(open(os.path.join(s.dir, "A.TIF"), "rb").read(), first)
            s.line("restart")
            s.wait_for(PROMPT)
            self.assertEqual(s.row(4), "Program Introduction")
            s.line("6")
            s.wait_for("Enter selection (1 to 2): ?")
            s.line("2")
            s.wait_for("*** Select Color or B&W image ***")
            s.line("2")
            s.wait_for("Default is: C:\\)")  # the storage path was reset by the start
            s.line("")
            s.wait_for("Last file stored: None")
            s.capture("A")
            tiffcheck.check(self, os.path.join(s.dir, "A.TIF"), "VERT", True)

    def test_faults_keep_earlier_file_and_last_file_stored(self):
        for fault in ("timeout", "short", "silent"):
            with CaptureSession(env={"HARKOPIX_GPIB": "sim?fault=" + fault}) as s:
                earlier = os.path.join(s.dir, "SCOPE1.TIF")
                with open(earlier, "wb") as f:
                    f.write(b"an earlier hardcopy")
                s.to_menu()
                status = s.capture("scope1")
                self.assertTrue(status.startswith("Not saved: SCOPE1.TIF"), fault + status)
                # The whole story was on the screen before the menu came back.
                shown = "\n".join(s.failure)
                self.assertIn("Capture failed: ", shown, fault)
                self.assertIn("Nothing was saved; an earlier SCOPE1.TIF is unchanged.", shown,
                              fault)
                self.assertIn("Last file stored: None", s.row(3), fault)
                with open(earlier, "rb") as f:
                    self.assertEqual(f.read(), b"an earlier hardcopy", fault)
                self.assertEqual(tif_files(s.dir), ["SCOPE1.TIF"], fault)

    def test_the_end_leaves_the_last_screen_above_a_row_for_the_prompt(self):
        # Row 25 holds the outcome: the line end the program ends with scrolls the terminal
        # one row, so the shell's prompt gets a row of its own; the rest stays whole above it.
        with CaptureSession() as s:
            s.to_menu()
            s.capture("scope1")
            s.key("C-c")
            s.wait_for("Hit any key to return to system")
            time.sleep(0.5)
            s.type("x")
            self.assertEqual(s.wait_exit(), 0)
            self.assertTrue(s.row(1).startswith("       Orientation:  Horizontal"), s.row(1))
            self.assertTrue(s.row(24).startswith("Saved C:\\SCOPE1.TIF"), s.row(24))
            self.assertEqual(s.row(25), "")

    def test_missing_directory_is_reported(self):
        with CaptureSession() as s:
            s.to_menu(path="c:\\nosuch")
            status = s.capture("x")
            self.assertTrue(status.startswith("Not saved: X.TIF"), status)
            self.assertIn("no directory NOSUCH", status)
            self.assertEqual(tif_files(s.dir), [])
            # Too long for row 25: shortened at a word; the window had it whole.
            whole = ("Not saved: X.TIF: there is no directory NOSUCH in .; create it or "
                     "choose another storage path")
            self.assertTrue(status.endswith("...") and len(status) <= 80, status)
            self.assertTrue(whole.startswith(status[:-3] + " "), status)
            self.assertIn("choose another storage path", "".join(s.failure))


if __name__ == "__main__":
    unittest.main()
