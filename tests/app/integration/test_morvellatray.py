#!/usr/bin/env python3
"""The windows a user opens over the desktop program's main window, minimised by the window manager
and brought back from the tray. Openbox minimises a window's whole group: minimising View Results,
View Log, Advanced Settings, the About box, or the PDF report's options over View Results also
minimises the main window, which then goes to the tray. A double click on the tray icon, and the
icon menu's Open, bring back the main window and every window that went with it: mapped, in the
normal state, stacked over the main window with the innermost on top, at every trip. While they are
open the main window takes no click (its View Results opens no second window beside them); each of
them still takes its own, innermost first, and once they are closed the main window takes clicks
again.

The desktop, the peer and the program are those of the signal tests (test_morvellasignal.py), on a
screen wide enough to hold the main window beside the largest of these windows, so that a click
meant for the main window lands on it. The window manager's minimise is asked for as the title
bar's button asks for it (xdotool windowminimize); what the windows are is read from the window
manager's own properties (xprop, xwininfo).

Every child has its own time limit; every wait is bounded and ends when the awaited process exits.
"""

import os
import re
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "peers"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "testlog"))
import peerharness as h  # noqa: E402
import testlog_writer as logformat  # noqa: E402
from desktop import MAIN, MENU, PDF, RESULTS, TRAY_ICON  # noqa: E402
from test_morvellasignal import CODE, RUNNING, TESTING, MorvellaDesktop  # noqa: E402

VIEW_LOG = ADVANCED_SETTINGS = "Dialog"
START_NEW_TEST = "Morvella - Start New Test"
ABOUT = "About Morvella"
# The task dialogs of the prompts and the message boxes carry the main window's title.
PROMPT = MESSAGE = MAIN
# No test running: the program's one test completed, with a log of two records.
IDLE = None

# The windows over the main window, outermost first: the stage of the run the clicks wait for, then
# per window the clicks that open it (window title, button text; the last one opens it) and the
# button that closes it. The stacks take in every kind of window the program opens over its main
# window: its own dialogs, the results window, the prompts' task dialogs, the message boxes and the
# toolkit's file chooser; the window manager gives each of them a minimise button. Advanced
# Settings and Start New Test open only while no test runs.
RESULTS_WINDOW = ([(MAIN, "View Results")], (RESULTS, "Close"))
PDF_WINDOW = ([(RESULTS, "PDF Report")], (PDF, "Cancel"))
STACKS = {
    "view_results": (RUNNING, [RESULTS_WINDOW]),
    "view_log": (TESTING, [([(MAIN, "View Log")], (VIEW_LOG, "OK"))]),
    "advanced_settings": (IDLE, [([(MAIN, "Advanced Settings")], (ADVANCED_SETTINGS, "Cancel"))]),
    "start_new_test": (IDLE, [([(MAIN, "Start New Test")], (START_NEW_TEST, "Cancel"))]),
    "about": (TESTING, [([(MAIN, "About")], (ABOUT, "OK"))]),
    "stop_prompt": (TESTING, [([(MAIN, "Stop Test")], (PROMPT, "Cancel"))]),
    # Stacked: the innermost is the one minimised, and it comes back on top.
    "pdf_over_results": (RUNNING, [RESULTS_WINDOW, PDF_WINDOW]),
    # The options dialog refuses Generate Report with neither direction.
    "message_over_pdf": (RUNNING, [RESULTS_WINDOW, PDF_WINDOW,
                                   ([(PDF, "Downstream"), (PDF, "Upstream"), (PDF, "Generate Report")],
                                    (MESSAGE, "OK"))]),
    # The file chooser has the options dialog's title; Save takes the name it proposes.
    "chooser_over_pdf": (RUNNING, [RESULTS_WINDOW, PDF_WINDOW, ([(PDF, "Browse")], (PDF, "Save"))]),
}

# The ways back from the tray.
DOUBLE_CLICK = "a double click on the icon"
MENU_OPEN = "the icon menu's Open"

# Where the windows are put for the click on the main window: the main window at the right, the
# others at the left below the tray, apart on the tests' screen.
MAIN_AT = (1900, 100)
OTHERS_AT = (80, 60)


class MorvellaTray(MorvellaDesktop):

    # Wide enough for the main window beside the results window.
    SCREEN = "2560x1200x24"

    # ---- The windows as the window manager shows them ----

    def stacking(self):
        """The windows the window manager manages (shown or minimised), bottom to top."""
        out = self.xtool(["xprop", "-root", "-notype", "_NET_CLIENT_LIST_STACKING"])
        return re.findall(r"0x[0-9a-fA-F]+", out.partition("#")[2])

    def title(self, window):
        match = re.search(r'_NET_WM_NAME = "(.*)"', self.xtool(["xprop", "-id", window, "-notype", "_NET_WM_NAME"]))
        return match.group(1) if match else None

    def state(self, window):
        """The window's WM_STATE: "Normal", "Iconic", or None when it has none (withdrawn)."""
        match = re.search(r"window state: (\w+)", self.xtool(["xprop", "-id", window, "WM_STATE"]))
        return match.group(1) if match else None

    def viewable(self, window):
        return "Map State: IsViewable" in self.xtool(["xwininfo", "-id", window])

    def frame(self, window):
        """The window's rectangle on the screen with the window manager's frame: (x, y, w, h)."""
        info = self.xtool(["xwininfo", "-id", window])
        x, y, w, hgt = (int(re.search(pattern + r":\s+(-?\d+)", info).group(1)) for pattern in
                        ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))
        extents = re.findall(r"\d+", self.xtool(["xprop", "-id", window, "-notype", "_NET_FRAME_EXTENTS"]))
        left, right, top, bottom = (int(v) for v in extents[-4:]) if len(extents) >= 4 else (0, 0, 0, 0)
        return x - left, y - top, w + left + right, hgt + top + bottom

    def client(self, title, program, known=()):
        """The one window of that title other than the known ones that the window manager shows in
        the normal state, once it does."""
        def shown():
            found = [w for w in self.stacking()
                     if w not in known and self.title(w) == title and self.state(w) == "Normal"]
            return found[0] if len(found) == 1 else None
        window = h.wait_for(lambda: shown() or program.proc.poll() is not None, 60, step=0.2)
        self.assertTrue(window and program.proc.poll() is None,
                        "no window %r: %s\n%s" % (title, self.describe(), program.output()))
        return window

    def describe(self):
        return ", ".join("%s %r %s" % (w, self.title(w), self.state(w)) for w in self.stacking())

    # ---- Steps ----

    def minimise(self, window, main, over, buttons, program, way):
        """The window manager's minimise of window: the main window goes to the tray (withdrawn,
        its icon shown) and every window over it is minimised with it. way: the way back that
        follows, for the messages."""
        self.xtool(["xdotool", "windowminimize", window])
        gone = h.wait_for(lambda: program.proc.poll() is not None or (
            self.state(main) is None and not self.viewable(main)
            and all(self.state(w) == "Iconic" for w in over)), 30, step=0.2)
        self.assertTrue(gone and program.proc.poll() is None, "before %s: not in the tray: main %s, %s\n%s"
                        % (way, self.state(main), self.describe(), program.output()))
        self.assertTrue(buttons.settled(TRAY_ICON, program), "no tray icon: %s" % sorted(buttons.read()))

    def restore(self, way, buttons, program):
        if way == DOUBLE_CLICK:
            self.click(program, buttons, TRAY_ICON, repeat=2)
        else:
            self.click(program, buttons, TRAY_ICON, button=3)
            self.click(program, buttons, (MENU, "Open"))

    def expect_back(self, main, over, program, way):
        """The main window and every window over it shown in the normal state, each stacked above
        the one it was opened over and the innermost on top of all; and they stay so."""
        windows = [main] + over

        def back():
            stacking = self.stacking()
            return (all(self.state(w) == "Normal" and self.viewable(w) for w in windows)
                    and all(w in stacking for w in windows)
                    and [stacking.index(w) for w in windows] == sorted(stacking.index(w) for w in windows)
                    and stacking[-1] == over[-1])

        shown = h.wait_for(lambda: back() or program.proc.poll() is not None, 30, step=0.2)
        self.assertTrue(shown and back(), "not back by %s: main %s %s, %s\n%s"
                        % (way, main, self.state(main), self.describe(), program.output()))
        end = time.monotonic() + 1.5
        while time.monotonic() < end:
            self.assertTrue(back(), "back by %s, then gone again: %s" % (way, self.describe()))
            time.sleep(0.2)

    def write_completed_test(self):
        """The test completed, nothing to continue at start, and its log of two records."""
        self.write_settings("Completed", auto_start=False)
        spec = {"test": CODE, "g729": 1, "g711": 0, "resolution": 10}
        records = [[1, remote, 18, 1767261600 + 10 * i, 500, 40, 1, 9, 3, 20, 60, 40, 0, 0, 0, 0]
                   for i in (0, 1) for remote in (0, 1)]
        with open(os.path.join(self.data, "Morvella", "%s.voip" % CODE), "wb") as f:
            f.write(logformat.header_text(spec) + b"".join(logformat.pack(r) for r in records))

    # ---- The test ----

    def back_from_the_tray(self, stack):
        stage, opened = STACKS[stack]
        if stage is IDLE:
            self.write_completed_test()
        program, pid, buttons = self.start_program()
        self.wait_stage(program, buttons, stage)
        main = self.client(MAIN, program)
        alone = sorted(self.stacking())

        over = []
        for clicks, closer in opened:
            for key in clicks:
                self.click(program, buttons, key)
            over.append(self.client(closer[0], program, known=[main] + over))

        for way in (DOUBLE_CLICK, MENU_OPEN):
            self.minimise(over[-1], main, over, buttons, program, way)
            self.restore(way, buttons, program)
            self.expect_back(main, over, program, way)

        # The main window takes no click while a window is open over it: where it shows beside them,
        # its View Results opens no window.
        self.xtool(["xdotool", "windowmove", main, str(MAIN_AT[0]), str(MAIN_AT[1])])
        for window in over:
            self.xtool(["xdotool", "windowmove", window, str(OTHERS_AT[0]), str(OTHERS_AT[1])])
        moved = h.wait_for(lambda: (buttons.read().get((MAIN, "View Results")) or (0,))[0] >= MAIN_AT[0], 30)
        self.assertTrue(moved, "the main window did not move: %s" % sorted(buttons.read()))
        x, y, w, hgt = buttons.settled((MAIN, "View Results"), program)
        point = (x + w // 2, y + hgt // 2)
        for window in over:
            fx, fy, fw, fh = self.frame(window)
            self.assertFalse(fx <= point[0] < fx + fw and fy <= point[1] < fy + fh,
                             "View Results at %s is under %s at %s" % (point, window, (fx, fy, fw, fh)))
        before = sorted(self.stacking())
        self.xtool(["xdotool", "mousemove", str(point[0]), str(point[1]), "click", "1"])
        opened_any = h.wait_for(lambda: sorted(self.stacking()) != before or program.proc.poll() is not None, 3)
        self.assertFalse(opened_any, "a window opened: %s" % self.describe())
        self.assertEqual(self.stacking()[-1], over[-1], self.describe())

        # Each window over it takes its own clicks, innermost first, and the main window takes
        # clicks again once they are closed.
        for (_, closer), window in reversed(list(zip(opened, over))):
            self.click(program, buttons, closer)
            closed = h.wait_for(lambda: window not in self.stacking() or program.proc.poll() is not None, 30)
            self.assertTrue(closed and program.proc.poll() is None, "%s not closed: %s" % (window, self.describe()))
        # Nor did the click open a window later, behind the others.
        self.assertEqual(sorted(self.stacking()), alone, self.describe())
        self.click(program, buttons, (MAIN, "About"))
        about = self.client(ABOUT, program)
        self.click(program, buttons, (ABOUT, "OK"))
        self.assertTrue(h.wait_for(lambda: about not in self.stacking(), 30), self.describe())

        self.assertEqual(self.end_program(program, pid)[0], 0, program.output())
        self.ok = True

    def test_view_results(self):
        self.back_from_the_tray("view_results")

    def test_view_log(self):
        self.back_from_the_tray("view_log")

    def test_advanced_settings(self):
        self.back_from_the_tray("advanced_settings")

    def test_start_new_test(self):
        self.back_from_the_tray("start_new_test")

    def test_about(self):
        self.back_from_the_tray("about")

    def test_stop_prompt(self):
        self.back_from_the_tray("stop_prompt")

    def test_pdf_over_results(self):
        self.back_from_the_tray("pdf_over_results")

    def test_message_over_pdf(self):
        self.back_from_the_tray("message_over_pdf")

    def test_chooser_over_pdf(self):
        self.back_from_the_tray("chooser_over_pdf")


if __name__ == "__main__":
    unittest.main()
