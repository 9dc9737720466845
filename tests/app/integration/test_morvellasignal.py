#!/usr/bin/env python3
"""The desktop program ended by SIGTERM or SIGINT, with the windows a user can have open over its
main window at that moment: none, or a stack of them opened by real clicks (View Results, the PDF
report's options over it, a message box or the file chooser over those, View Log, the message box
that the results window opens while it starts); or the main window hidden in the tray by the
window manager's minimise, with or without the tray icon's menu open; or the main window's own
menu open, with or without the About box it opens. An open popup menu is closed and every window
over the main window is answered with Cancel, innermost first; the program stops the run (the
calls ended at the peer with a BYE, de-registration after that), closes its window and exits with
0 within the SIP time-outs, and leaves the test stopped and continuable: the next start is not
refused, and it continues the test.

The program continues a stopped test by itself (AutoStart) against the test-server peer on
loopback, on a virtual X display of its own with a window manager and a tray host. It runs with a
GTK module of the tests (VQ_WIDGET_MAP_MODULE) that writes where its buttons, menu items and tray
icon are on the screen, so that the clicks (xdotool) land on them wherever the layout puts them.

Every child has its own time limit; every wait is bounded and ends when the awaited process exits.
"""

import os
import signal
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "peers"))
import desktop  # noqa: E402
import peerharness as h  # noqa: E402
from desktop import MAIN, MENU, MORVELLA, PDF, RESULTS, TRAY_ICON, Buttons, DesktopTest, needs  # noqa: E402

CODE = "GUISIG-1"
REFUSED = "another instance of Morvella is running"
# A cooperative peer answers within a few round trips; the SIP time-outs (32 s per transaction)
# bound the wait for the calls in any case.
SIP_TIMEOUT = 32
# What the toolkit libraries below wxWidgets keep for the life of the process and never free, for
# LeakSanitizer in a sanitizer build: the program now ends normally on these signals, and the
# leak check runs at its exit. The program's own allocations never pass through these libraries.
TOOLKIT_LEAKS = ["libfontconfig.so", "libdbus-1.so", "libglib-2.0.so", "libgobject-2.0.so", "libgio-2.0.so",
                 "libgtk-3.so", "libgdk-3.so", "libpango-1.0.so", "libpangoft2-1.0.so", "libcairo.so",
                 "libharfbuzz.so", "libatk-bridge-2.0.so", "libatspi.so"]

VIEW_LOG = "Dialog"

# Steps other than a click on a button: the window manager's own minimise of the main window
# (which sends it to the tray), a right click on the tray icon (its menu), and a right click on
# the main window (its own menu).
MINIMISE = "minimise"
TRAY_MENU = "tray menu"
WINDOW_MENU = "window menu"

# Stages of the run, as the peer sees them: the event and how many of it. While the validation
# call is up the test has no log yet; once the test runs its log has records, and with two at
# different times (one every 10 s) the results window can draw its graphs.
VALIDATING = ("validate", 1)
TESTING = ("qos", 1)
RUNNING = ("qos", 2)

# The stacks of windows over the main window at the signal: the stage the clicks wait for, the
# clicks (window title, button text), and the button that shows the innermost window is open.
STACKS = {
    "none": (VALIDATING, [], (MAIN, "View Log")),
    "view_log": (VALIDATING, [(MAIN, "View Log")], (VIEW_LOG, "Copy All")),
    "results": (RUNNING, [(MAIN, "View Results")], (RESULTS, "PDF Report")),
    # Two stacked, the results window's loop under the options dialog's.
    "pdf_over_results": (RUNNING, [(MAIN, "View Results"), (RESULTS, "PDF Report")], (PDF, "Generate Report")),
    # Three: the options dialog refuses Generate Report with neither direction.
    "message_over_pdf": (RUNNING, [(MAIN, "View Results"), (RESULTS, "PDF Report"), (PDF, "Downstream"),
                                 (PDF, "Upstream"), (PDF, "Generate Report")], (MAIN, "OK")),
    # Three, the toolkit's own file chooser innermost.
    "chooser_over_pdf": (RUNNING, [(MAIN, "View Results"), (RESULTS, "PDF Report"), (PDF, "Browse")], (PDF, "Save")),
    # The results window cannot read the log that does not exist yet and says so while it starts:
    # the message box runs its loop before the results window has started its own.
    "message_over_starting_results": (VALIDATING, [(MAIN, "View Results")], (MAIN, "OK")),
    # The main window hidden in the tray by the window manager's minimise, no window shown.
    "tray": (TESTING, [MINIMISE], None),
    # A popup menu runs a loop of its own inside the main window's, until it closes: the tray
    # icon's menu open with the window in the tray, and the main window's own menu.
    "tray_menu": (TESTING, [MINIMISE, TRAY_MENU], (MENU, "Open")),
    "window_menu": (VALIDATING, [WINDOW_MENU], (MENU, "About Morvella...")),
    # The About box that the window's menu opens runs its loop inside the menu's, which has
    # closed but not yet returned.
    "about_over_window_menu": (VALIDATING, [WINDOW_MENU, (MENU, "About Morvella...")], ("About Morvella", "OK")),
}


def program_pid(wrapper):
    """The program that timeout(1) runs (through env, which execs it): its one child."""
    path = "/proc/%d/task/%d/children" % (wrapper.proc.pid, wrapper.proc.pid)

    def child():
        try:
            with open(path) as f:
                return int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            return None
    return h.wait_for(child, 10)


@needs()
class MorvellaDesktop(DesktopTest):
    """A virtual X display with the window manager and the tray host, the test-server peer, and
    the program's settings with a stopped test that it continues at start; the program is started
    on the display by the test (start_program). Everything ends with the test."""

    FOLDER_PREFIX = "vq-guisig-"
    # The virtual display's screen.
    SCREEN = "1600x1200x24"

    def setUp(self):
        super().setUp()
        self.display = self.start_display(self.SCREEN, tray=True)
        self.peer, port, self.log = h.start_peer(self.folder, "--test-codes", CODE, "--g729-lines", "1",
                                                 "--g711-lines", "0", *self.peer_options(), time_limit=280)
        self.children.append(self.peer)
        sip, rtp = desktop.program_ports()
        self.data = self.folder.file("data")
        os.makedirs(os.path.join(self.data, "Morvella"), mode=0o700)
        self.ports = (port, sip, rtp)
        # A stopped test, continued at start without a question.
        self.write_settings("Stopped", auto_start=True)
        self.suppressions = self.folder.file("lsan.supp")
        with open(self.suppressions, "w") as f:
            f.write("".join("leak:%s\n" % lib for lib in TOOLKIT_LEAKS))
        os.makedirs(self.folder.file("home"), mode=0o700)
        os.makedirs(self.folder.file("run"), mode=0o700)

    def peer_options(self):
        """Further options of the peer, for a test that needs them."""
        return ()

    def xtool(self, argv):
        return self.display.xtool(argv)

    def write_settings(self, status, auto_start):
        """The settings file with the one test in the given status, continued at start when it is
        stopped and auto_start is set."""
        port, sip, rtp = self.ports
        desktop.write_settings(self.data, CODE, status, auto_start, port, sip, rtp)

    def start_program(self):
        """The program on the display, with the button map of its own; (child, program pid, map)."""
        name = self.folder.unique("morvella")
        buttons = Buttons(self.folder.file(name + ".map"), self.display)
        program = self.child(name, [MORVELLA], limit=240,
                             env=["HOME=" + self.folder.file("home"), "XDG_RUNTIME_DIR=" + self.folder.file("run"),
                                  "XDG_DATA_HOME=" + self.data, "GSETTINGS_BACKEND=memory",
                                  "LSAN_OPTIONS=suppressions=" + self.suppressions] + buttons.env())
        pid = program_pid(program)
        self.assertTrue(pid, program.output())
        return program, pid, buttons

    def events(self, kind):
        return [e for e in h.read_json_lines(self.log) if e["event"] == kind]

    def wait_stage(self, program, buttons, stage):
        """Waits until the run has come to the stage, as the peer sees it (the event and how many of
        it; None: any), and the main window shows."""
        if stage is not None:
            event, count = stage
            seen = h.wait_for(lambda: len(self.events(event)) >= count or program.proc.poll() is not None, 120,
                              step=0.05)
            self.assertTrue(seen and program.proc.poll() is None, program.output())
        self.assertTrue(buttons.wait((MAIN, "View Log"), program), program.output())


class MorvellaSignal(MorvellaDesktop):

    def step(self, program, buttons, step):
        if step == MINIMISE:
            # As the title bar's button asks the window manager; the window goes to the tray once
            # it hears that it is minimised.
            window = self.xtool(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % MAIN]).split()
            self.assertEqual(len(window), 1, window)
            self.xtool(["xdotool", "windowminimize", window[0]])
            hidden = h.wait_for(lambda: (MAIN, "View Log") not in buttons.read() or program.proc.poll() is not None,
                                30)
            self.assertTrue(hidden and program.proc.poll() is None, "not hidden: %s" % sorted(buttons.read()))
            self.assertTrue(buttons.settled(TRAY_ICON, program), "no tray icon: %s" % sorted(buttons.read()))
        elif step == TRAY_MENU:
            self.click(program, buttons, TRAY_ICON, button=3)
        elif step == WINDOW_MENU:
            # On the window itself, between About and the column of buttons.
            about = buttons.settled((MAIN, "About"), program)
            results = buttons.settled((MAIN, "View Results"), program)
            self.assertTrue(about and results, sorted(buttons.read()))
            x = (about[0] + about[2] + results[0]) // 2
            y = results[1] + results[3] // 2
            self.xtool(["xdotool", "mousemove", str(x), str(y), "click", "3"])
        else:
            self.click(program, buttons, step)

    def end_with(self, how, stack):
        stage, clicks, innermost = STACKS[stack]
        program, pid, buttons = self.start_program()
        self.wait_stage(program, buttons, stage)
        for step in clicks:
            self.step(program, buttons, step)
        if innermost:
            self.assertTrue(buttons.wait(innermost, program),
                            "%s not open: %s" % (innermost, sorted(buttons.read())))
        # A message box is open exactly where the stack has one.
        self.assertEqual((MAIN, "OK") in buttons.read(), innermost == (MAIN, "OK"), sorted(buttons.read()))
        self.assertIsNone(program.proc.poll(), program.output())
        validations = len(self.events("validate"))

        status, took = self.end_program(program, pid, how, context=" with %s open" % stack)
        print("%s with %s open: exit %d after %.2f s" % (signal.Signals(how).name, stack, status, took),
              file=sys.stderr)
        self.assertEqual(status, 0, program.output())
        self.assertLess(took, SIP_TIMEOUT, program.output())

        events = h.read_json_lines(self.log)
        answered = [e["call_id"] for e in events if e["event"] == "invite" and e.get("answer") == 200]
        self.assertTrue(answered)
        ends = [e for e in events if e["event"] == "call_end"]
        for call in answered:
            self.assertTrue(any(e["event"] == "bye" and e["call_id"] == call and e.get("by") == "client"
                                for e in events), "no BYE for %s" % call)
            self.assertTrue(any(e["call_id"] == call for e in ends), "%s still open at the peer" % call)
        deregistrations = [e for e in events if e["event"] == "register" and str(e.get("expires")) == "0"]
        self.assertTrue(deregistrations, "no de-registration")
        self.assertGreater(deregistrations[-1]["t"], max(e["t"] for e in ends))
        with open(desktop.settings_path(self.data), newline="") as f:
            self.assertIn("Test.1.Status = Stopped\r\n", f.read())

        # The next start takes the instance and continues the stopped test, and ends the same way.
        again, again_pid, _ = self.start_program()
        continued = h.wait_for(lambda: len(self.events("validate")) > validations or again.proc.poll() is not None,
                               120, step=0.05)
        self.assertTrue(continued and again.proc.poll() is None, again.output())
        self.assertNotIn(REFUSED, again.output())
        self.assertEqual(self.end_program(again, again_pid)[0], 0, again.output())
        self.ok = True

    def test_sigterm(self):
        self.end_with(signal.SIGTERM, "none")

    def test_sigint(self):
        self.end_with(signal.SIGINT, "none")

    def test_sigterm_over_view_log(self):
        self.end_with(signal.SIGTERM, "view_log")

    def test_sigterm_over_results(self):
        self.end_with(signal.SIGTERM, "results")

    def test_sigterm_over_pdf_over_results(self):
        self.end_with(signal.SIGTERM, "pdf_over_results")

    def test_sigint_over_message_over_pdf(self):
        self.end_with(signal.SIGINT, "message_over_pdf")

    def test_sigterm_over_chooser_over_pdf(self):
        self.end_with(signal.SIGTERM, "chooser_over_pdf")

    def test_sigterm_over_message_over_starting_results(self):
        self.end_with(signal.SIGTERM, "message_over_starting_results")

    def test_sigterm_in_tray(self):
        self.end_with(signal.SIGTERM, "tray")

    def test_sigterm_over_tray_menu(self):
        self.end_with(signal.SIGTERM, "tray_menu")

    def test_sigint_over_window_menu(self):
        self.end_with(signal.SIGINT, "window_menu")

    def test_sigterm_over_about_over_window_menu(self):
        self.end_with(signal.SIGTERM, "about_over_window_menu")


if __name__ == "__main__":
    unittest.main()
