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
import shutil
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "peers"))
import peerharness as h  # noqa: E402

MORVELLA = os.environ.get("VQ_MORVELLA", "")
WIDGET_MAP_MODULE = os.environ.get("VQ_WIDGET_MAP_MODULE", "")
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

MAIN = "Morvella"
RESULTS = "Morvella - View Results"
PDF = "Generate PDF Report"
VIEW_LOG = "Dialog"
# A popup menu's window has no title; the tray icon as the module names it.
MENU = ""
TRAY_ICON = ("", "[tray icon]")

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


def have(program):
    return shutil.which(program) is not None


def read_text(path):
    with open(path) as f:
        return f.read()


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


class Buttons:
    """The program's buttons on the screen as the GTK module writes them."""

    def __init__(self, path):
        self.path = path

    def read(self):
        buttons = {}
        try:
            with open(self.path) as f:
                for line in f:
                    fields = line.rstrip("\n").split("\t")
                    if len(fields) == 6:
                        buttons.setdefault((fields[0], fields[1]), tuple(int(v) for v in fields[2:]))
        except OSError:
            pass
        return buttons

    def wait(self, key, program, timeout=60):
        return h.wait_for(lambda: self.read().get(key) or program.proc.poll() is not None, timeout) \
            and self.read().get(key)

    def settled(self, key, program, timeout=60):
        """The button's place once it has stayed the same for a moment: a window just mapped may
        still be moved by the window manager."""
        end = time.monotonic() + timeout
        place = self.wait(key, program, timeout)
        while place and time.monotonic() < end:
            time.sleep(0.3)
            now = self.read().get(key)
            if now == place:
                return place
            place = now
        return None


@unittest.skipUnless(MORVELLA and os.access(MORVELLA, os.X_OK) and WIDGET_MAP_MODULE
                     and os.path.exists(WIDGET_MAP_MODULE) and have("Xvfb") and have("openbox") and have("trayer")
                     and have("xdotool"),
                     "VQ_MORVELLA and VQ_WIDGET_MAP_MODULE must name the built program and module, and Xvfb, "
                     "openbox, trayer and xdotool must be installed")
class MorvellaDesktop(unittest.TestCase):
    """A virtual X display with the window manager and the tray host, the test-server peer, and
    the program's settings with a stopped test that it continues at start; the program is started
    on the display by the test (start_program). Everything ends with the test."""

    # The virtual display's screen.
    SCREEN = "1600x1200x24"

    def setUp(self):
        self.folder = h.Folder("vq-guisig-")
        self.children = []
        self.ok = False
        # Also when the set-up fails half way.
        self.addCleanup(self.clean_up)
        xvfb = self.child("xvfb", ["timeout", "-k", "5", "300", "Xvfb", "-displayfd", "1", "-nolisten", "tcp",
                                   "-screen", "0", self.SCREEN, "-noreset"])
        # The number is whole once its line has ended. Without -noreset the server starts over when its
        # last client leaves, and the window manager's connection failed now and then beside other
        # displays starting and ending.
        h.wait_for(lambda: read_text(xvfb.out_path).endswith("\n") or xvfb.proc.poll() is not None, 30)
        display = read_text(xvfb.out_path).strip()
        self.assertTrue(display.isdigit(), xvfb.output())
        self.display = ":" + display
        # The window manager runs its start-up command once it has taken the display. A window mapped
        # while it is still starting (it names itself on the root window before that) may never be
        # shown: the tray host's panel then stayed unmapped now and then.
        started = self.folder.file("openbox.started")
        self.wm = self.child("openbox", ["timeout", "-k", "5", "300", "env", "DISPLAY=" + self.display,
                                         "openbox", "--sm-disable", "--startup", "touch " + started])
        managed = h.wait_for(lambda: os.path.exists(started) or self.wm.proc.poll() is not None, 30)
        self.assertTrue(managed and self.wm.proc.poll() is None, self.wm.output())
        # The tray host, at the screen's top left corner.
        self.tray = self.child("trayer", ["timeout", "-k", "5", "300", "env", "DISPLAY=" + self.display, "trayer",
                                          "--edge", "top", "--align", "left", "--SetDockType", "false",
                                          "--SetPartialStrut", "false", "--widthtype", "pixel", "--width", "64",
                                          "--heighttype", "pixel", "--height", "32"])
        shown = h.wait_for(lambda: self.xtool(["xdotool", "search", "--onlyvisible", "--name", "^panel$"]).strip()
                           or self.tray.proc.poll() is not None, 30)
        self.assertTrue(shown and self.tray.proc.poll() is None, self.tray.output())
        self.peer, port, self.log = h.start_peer(self.folder, "--test-codes", CODE, "--g729-lines", "1",
                                                 "--g711-lines", "0", time_limit=280)
        self.children.append(self.peer)
        sip = h.free_ports(4, outside_ephemeral=True)
        rtp = h.free_ports(1000, even=True, outside_ephemeral=True)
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

    def clean_up(self):
        self.folder.end(self.children, self.ok)

    def child(self, name, argv):
        c = h.Child(name, argv, self.folder.path)
        self.children.append(c)
        return c

    def xtool(self, argv):
        return subprocess.run(argv, capture_output=True, text=True, timeout=20, stdin=subprocess.DEVNULL,
                              env=dict(os.environ, DISPLAY=self.display)).stdout

    def settings_path(self):
        return os.path.join(self.data, "Morvella", "Morvella.ini")

    def write_settings(self, status, auto_start):
        """The settings file with the one test in the given status, continued at start when it is
        stopped and auto_start is set."""
        port, sip, rtp = self.ports
        with open(self.settings_path(), "w", newline="") as f:
            f.write("NumberOfTests = 1\r\nAutoStart = %d\r\nSelectedInterface = lo\r\nServer = 127.0.0.1\r\n"
                    "ServerPort = %d\r\nSipStartPort = %d\r\nSipEndPort = %d\r\nRtpStartPort = %d\r\n"
                    "RtpEndPort = %d\r\nTest.1.TestCode = %s\r\nTest.1.StartTime = 2026/01/01 10:00\r\n"
                    "Test.1.StartTimeGMT = 1767261600\r\nTest.1.Status = %s\r\n"
                    % (1 if auto_start else 0, port, sip, sip + 3, rtp, rtp + 500, CODE, status))

    def start_program(self):
        """The program on the display, with the button map of its own; (child, program pid, map)."""
        name = self.folder.unique("morvella")
        buttons = Buttons(self.folder.file(name + ".map"))
        program = self.child(name, ["timeout", "-k", "5", "240", "env", "DISPLAY=" + self.display,
                                    "HOME=" + self.folder.file("home"), "XDG_RUNTIME_DIR=" + self.folder.file("run"),
                                    "XDG_DATA_HOME=" + self.data, "GSETTINGS_BACKEND=memory",
                                    "LSAN_OPTIONS=suppressions=" + self.suppressions,
                                    "GTK_MODULES=" + WIDGET_MAP_MODULE, "VQ_WIDGET_MAP=" + buttons.path,
                                    MORVELLA])
        pid = program_pid(program)
        self.assertTrue(pid, program.output())
        return program, pid, buttons

    def events(self, kind):
        return [e for e in h.read_json_lines(self.log) if e["event"] == kind]

    def click(self, program, buttons, key, button=1):
        place = buttons.settled(key, program)
        self.assertTrue(place, "no button %s: %s\n%s" % (key, sorted(buttons.read()), program.output()))
        x, y, w, hgt = place
        self.xtool(["xdotool", "mousemove", str(x + w // 2), str(y + hgt // 2), "click", str(button)])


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
        event, count = stage
        seen = h.wait_for(lambda: len(self.events(event)) >= count or program.proc.poll() is not None, 120,
                          step=0.05)
        self.assertTrue(seen and program.proc.poll() is None, program.output())
        self.assertTrue(buttons.wait((MAIN, "View Log"), program), program.output())
        for step in clicks:
            self.step(program, buttons, step)
        if innermost:
            self.assertTrue(buttons.wait(innermost, program),
                            "%s not open: %s" % (innermost, sorted(buttons.read())))
        # A message box is open exactly where the stack has one.
        self.assertEqual((MAIN, "OK") in buttons.read(), innermost == (MAIN, "OK"), sorted(buttons.read()))
        self.assertIsNone(program.proc.poll(), program.output())
        validations = len(self.events("validate"))

        started = time.monotonic()
        os.kill(pid, how)
        try:
            status = program.wait(90)
        except subprocess.TimeoutExpired:
            self.fail("still running 90 s after %s with %s open" % (signal.Signals(how).name, stack))
        took = time.monotonic() - started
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
        with open(self.settings_path(), newline="") as f:
            self.assertIn("Test.1.Status = Stopped\r\n", f.read())

        # The next start takes the instance and continues the stopped test, and ends the same way.
        again, again_pid, _ = self.start_program()
        continued = h.wait_for(lambda: len(self.events("validate")) > validations or again.proc.poll() is not None,
                               120, step=0.05)
        self.assertTrue(continued and again.proc.poll() is None, again.output())
        self.assertNotIn(REFUSED, again.output())
        os.kill(again_pid, signal.SIGTERM)
        self.assertEqual(again.wait(90), 0, again.output())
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
