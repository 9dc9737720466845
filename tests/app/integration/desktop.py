"""A desktop of their own for the outside tests of the windowed program: a virtual X display
(Xvfb) with the window manager (openbox) and, where a test wants one, the tray host (trayer); the
program's buttons on it as a GTK module of the tests (VQ_WIDGET_MAP_MODULE) writes them, and
clicks on them by real input (xdotool).

Every child runs with a time limit of its own and ends with the test that started it; every wait
is bounded and ends when the awaited process exits.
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
# A child's time limit unless the test gives another: it ends before ctest's limit of the test.
CHILD_LIMIT = 280
SCREEN = "1600x1200x24"

# Window titles, as the window manager and the widget map name them.
MAIN = "Morvella"
RESULTS = "Morvella - View Results"
PDF = "Generate PDF Report"
# A popup menu's window has no title; the tray icon as the widget map names it.
MENU = ""
TRAY_ICON = ("", "[tray icon]")

# What a desktop needs; the tests name what else they use.
DESKTOP_TOOLS = ("Xvfb", "openbox", "trayer", "xdotool")


def have(program):
    return shutil.which(program) is not None


def needs(*tools):
    """Skips the test class unless the built program and the widget map module are named and the
    desktop's tools and the given ones are installed."""
    tools = DESKTOP_TOOLS + tools
    return unittest.skipUnless(
        MORVELLA and os.access(MORVELLA, os.X_OK) and WIDGET_MAP_MODULE and os.path.exists(WIDGET_MAP_MODULE)
        and all(have(t) for t in tools),
        "VQ_MORVELLA and VQ_WIDGET_MAP_MODULE must name the built program and module, and %s and %s must be "
        "installed" % (", ".join(tools[:-1]), tools[-1]))


def read_text(path):
    """The file's text; empty while it does not exist."""
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return ""


def settings_path(data):
    return os.path.join(data, "Morvella", "Morvella.ini")


def write_settings(data, code, status, auto_start, server_port, sip, rtp):
    """The program's settings file in the data folder (XDG_DATA_HOME) with its one test, of that
    code and status, continued at start when it is stopped and auto_start is set; against the
    server at server_port on loopback, with the 4 SIP ports from sip and the RTP ports rtp to rtp + 500."""
    with open(settings_path(data), "w", newline="") as f:
        f.write("NumberOfTests = 1\r\nAutoStart = %d\r\nSelectedInterface = lo\r\nServer = 127.0.0.1\r\n"
                "ServerPort = %d\r\nSipStartPort = %d\r\nSipEndPort = %d\r\nRtpStartPort = %d\r\n"
                "RtpEndPort = %d\r\nTest.1.TestCode = %s\r\nTest.1.StartTime = 2026/01/01 10:00\r\n"
                "Test.1.StartTimeGMT = 1767261600\r\nTest.1.Status = %s\r\n"
                % (1 if auto_start else 0, server_port, sip, sip + 3, rtp, rtp + 500, code, status))


def program_ports():
    """Free ports for one program: the first of 4 SIP ports and of 1000 RTP ports (an even one)."""
    return h.free_ports(4, outside_ephemeral=True), h.free_ports(1000, even=True, outside_ephemeral=True)


class Display:
    """A virtual X display by its name (":N")."""

    def __init__(self, name):
        self.name = name

    def xtool(self, argv):
        """An X client tool's output on this display (xdotool, xprop, xwininfo)."""
        return subprocess.run(argv, capture_output=True, text=True, timeout=20, stdin=subprocess.DEVNULL,
                              env=dict(os.environ, DISPLAY=self.name)).stdout


class Buttons:
    """A program's buttons, menu items and tray icon on its display as the GTK module writes them
    to path (replaced whole at each change): (window title, text) -> (x, y, width, height)."""

    def __init__(self, path, display):
        self.path = path
        self.display = display

    def env(self):
        """The settings (for env(1)) that put the program on the display with the module loaded."""
        return ["DISPLAY=" + self.display.name, "GTK_MODULES=" + WIDGET_MAP_MODULE, "VQ_WIDGET_MAP=" + self.path]

    def read(self):
        buttons = {}
        for line in read_text(self.path).splitlines():
            fields = line.split("\t")
            if len(fields) == 6:
                buttons.setdefault((fields[0], fields[1]), tuple(int(v) for v in fields[2:]))
        return buttons

    def wait(self, key, program, timeout=60):
        """The button's place once it is shown; None when it does not come or the program ends."""
        return h.wait_for(lambda: self.read().get(key) or program.proc.poll() is not None, timeout) \
            and self.read().get(key)

    def settled(self, key, program, timeout=60):
        """The button's place once it has stayed the same for a moment: a window just mapped may
        still be moved by the window manager. None when it does not come or the program ends."""
        end = time.monotonic() + timeout
        place = None
        while time.monotonic() < end and program.proc.poll() is None:
            now = self.read().get(key)
            if now and now == place:
                return place
            place = now
            time.sleep(0.3)
        return None


class DesktopTest(unittest.TestCase):
    """A test with a scratch folder (kept when it fails) and children that end with it: virtual
    displays with the window manager, and the programs on them."""

    FOLDER_PREFIX = "vq-desktop-"

    def setUp(self):
        self.folder = h.Folder(self.FOLDER_PREFIX)
        self.children = []
        self.ok = False
        # Also when the set-up fails half way.
        self.addCleanup(self.clean_up)

    def clean_up(self):
        self.folder.end(self.children, self.ok)

    def child(self, name, argv, env=(), limit=CHILD_LIMIT):
        """argv as a child of that name (its output in the folder's name.out and name.err), run by
        timeout(1) with the limit and through env(1), which execs it, with env's words first."""
        c = h.Child(name, ["timeout", "-k", "5", str(limit), "env"] + list(env) + argv, self.folder.path)
        self.children.append(c)
        return c

    def start_display(self, screen=SCREEN, tray=True):
        """A virtual X display of that screen with the window manager, and with the tray host at
        its top left corner when asked; once windows mapped on it are shown."""
        xvfb = self.child(self.folder.unique("xvfb"), ["Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0",
                                                         screen, "-noreset"])
        # The number is whole once its line has ended. Without -noreset the server starts over when its
        # last client leaves, and the window manager's connection failed now and then beside other
        # displays starting and ending.
        h.wait_for(lambda: read_text(xvfb.out_path).endswith("\n") or xvfb.proc.poll() is not None, 30)
        number = read_text(xvfb.out_path).strip()
        self.assertTrue(number.isdigit(), xvfb.output())
        display = Display(":" + number)
        # The window manager runs its start-up command once it has taken the display. A window mapped
        # while it is still starting (it names itself on the root window before that) may never be
        # shown: the tray host's panel then stayed unmapped now and then.
        name = self.folder.unique("openbox")
        started = self.folder.file(name + ".started")
        wm = self.child(name, ["DISPLAY=" + display.name, "openbox", "--sm-disable", "--startup", "touch " + started])
        managed = h.wait_for(lambda: os.path.exists(started) or wm.proc.poll() is not None, 30)
        self.assertTrue(managed and wm.proc.poll() is None, wm.output())
        if tray:
            host = self.child(self.folder.unique("trayer"),
                              ["DISPLAY=" + display.name, "trayer", "--edge", "top", "--align", "left",
                               "--SetDockType", "false", "--SetPartialStrut", "false", "--widthtype", "pixel",
                               "--width", "64", "--heighttype", "pixel", "--height", "32"])
            shown = h.wait_for(lambda: display.xtool(["xdotool", "search", "--onlyvisible", "--name", "^panel$"])
                               .strip() or host.proc.poll() is not None, 30)
            self.assertTrue(shown and host.proc.poll() is None, host.output())
        return display

    def click(self, program, buttons, key, button=1, repeat=1):
        """A click (or several, 80 ms apart) of that mouse button on the middle of the button once
        its place has settled."""
        place = buttons.settled(key, program)
        self.assertTrue(place, "no button %s: %s\n%s" % (key, sorted(buttons.read()), program.output()))
        x, y, w, hgt = place
        clicks = ["--repeat", str(repeat), "--delay", "80"] if repeat > 1 else []
        buttons.display.xtool(["xdotool", "mousemove", str(x + w // 2), str(y + hgt // 2), "click"] + clicks
                              + [str(button)])

    def end_program(self, program, pid, how=signal.SIGTERM, limit=90, context=""):
        """Sends the program the signal and waits for it to end; its status and how long it took."""
        started = time.monotonic()
        os.kill(pid, how)
        try:
            status = program.wait(limit)
        except subprocess.TimeoutExpired:
            self.fail("still running %d s after %s%s: %s" % (limit, signal.Signals(how).name, context,
                                                             program.output()))
        return status, time.monotonic() - started
