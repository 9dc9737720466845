#!/usr/bin/env python3
"""The desktop program's trips to the tray while a test runs, from outside: the window manager's
minimise sends the main window to the tray and a double click on the tray icon, or its menu's
Open, brings it back, several times; then the results window, the PDF report's options and the
toolkit's file chooser over them, and the results window's Help. None of it may start a process:
a fork of the program stalls its media threads, which run at real-time priority, and the jitter
buffers keep the missed ticks as depth, which then shows in the test log as the line's figures.

- With no session bus (DBUS_SESSION_BUS_ADDRESS unset, no bus in the runtime folder), where the
  desktop notification of the tray icon and the toolkit's file chooser and settings store would
  have a bus started by dbus-launch, the program starts no process from the first trip until it
  is told to stop (strace sees every clone, fork and vfork of it), and the jitter-buffer depth of
  its records stays where a second program beside it, the same test without trips, keeps it.
- With the user's session bus in the runtime folder (a private dbus-daemon of the test), each trip
  to the tray still shows the balloon: a notification server on that bus (dunst) takes one
  notification per trip with the balloon's title and text, and still no process is started.

The programs run on virtual X displays of their own with a window manager (openbox), the tripping
one with a tray host (trayer), and a GTK module of the tests (VQ_WIDGET_MAP_MODULE) that writes
where their buttons, menu items and tray icon are, so that the clicks (xdotool) land on them. The
toolkit's own settings store is left as it is (on Debian: dconf, which asks for the session bus).
Every child has its own time limit; every wait is bounded and ends when the awaited process exits.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "peers"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "testlog"))
import peerharness as h  # noqa: E402
import testlog_writer as logformat  # noqa: E402

MORVELLA = os.environ.get("VQ_MORVELLA", "")
WIDGET_MAP_MODULE = os.environ.get("VQ_WIDGET_MAP_MODULE", "")
# Every child's time limit; the waits below end well before it.
CHILD_LIMIT = 280
MAIN = "Morvella"
RESULTS = "Morvella - View Results"
PDF = "Generate PDF Report"
MENU = ""
TRAY_ICON = ("", "[tray icon]")
TRIPS = 6
BALLOON_TITLE = "Morvella"
BALLOON_TEXT = "Running in background"
# How far the tripping program's deepest jitter buffer may lie above the quiet program's over the
# same stretch: a few frames, the spread of two programs side by side on a busy machine. A stall
# of the media threads stays in the buffer as depth that drains over about a minute.
DEPTH_MARGIN_MS = 100
FIELDS = ("time", "rpc", "rtd", "minj", "maxj", "avgj", "minjbs", "maxjbs", "avgjbs", "loss", "conl", "dup", "ooo")
# A line of strace -f -ttt: the task, the time (seconds since 1970) and the call.
STRACE_LINE = re.compile(r"^(\d+)\s+(\d+\.\d+)\s+(\w+)\((.*)$")
# The end of a call that another task's line interrupted: the task and the result.
RESUMED_LINE = re.compile(r"^(\d+)\s+\d+\.\d+\s+<\.\.\. \w+ resumed>.*= (\d+)$")


def have(program):
    return shutil.which(program) is not None


def read_text(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return ""


def read_test_log(path):
    """The records of a ".voip" test log as dicts, read with the record layout of the independent
    writer of tests/testlog; the tester's own measurements only (not the server's)."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        return []
    end = data.find(b"[End]\n")
    if end < 0:
        return []
    size = logformat.RECORD.size
    records = []
    for offset in range(end + len(b"[End]\n"), len(data) - size + 1, size):
        f = logformat.RECORD.unpack_from(data, offset)
        if not f[0] & 0x80:
            records.append(dict(zip(FIELDS, f[1:]), line=f[0] >> 8))
    return records


def started_processes(strace_path, since, until):
    """The processes a traced program started between since and until (seconds since 1970):
    (time, task, call, programs the new process ran) of every clone, clone3, fork and vfork that
    made a process, not a thread."""
    calls, pending, runs = [], {}, {}
    for line in read_text(strace_path).splitlines():
        resumed = RESUMED_LINE.match(line)
        if resumed and int(resumed.group(1)) in pending:
            pending.pop(int(resumed.group(1)))[3] = int(resumed.group(2))
            continue
        m = STRACE_LINE.match(line)
        if not m:
            continue
        task, when, name, rest = int(m.group(1)), float(m.group(2)), m.group(3), m.group(4)
        if name == "execve":
            runs.setdefault(task, []).append(rest.split(",")[0])
        elif name in ("clone", "clone3", "fork", "vfork") and "CLONE_THREAD" not in rest \
                and not re.search(r"= -1 E", rest) and since <= when <= until:
            child = re.search(r"= (\d+)$", rest)
            call = [when, task, name, int(child.group(1)) if child else None]
            calls.append(call)
            if not child:
                pending[task] = call
    return [(when, task, name, sorted({os.path.basename(path.strip('"')) for path in runs.get(child, [])}))
            for when, task, name, child in calls]


def traced_pid(strace_path):
    """The program's own pid: the task of the trace's first line, its execve."""
    for line in read_text(strace_path).splitlines():
        m = STRACE_LINE.match(line)
        if m:
            return int(m.group(1)) if m.group(3) == "execve" else None
    return None


class Buttons:
    """A program's buttons on the screen as the GTK module writes them."""

    def __init__(self, path):
        self.path = path

    def read(self):
        buttons = {}
        for line in read_text(self.path).splitlines():
            fields = line.split("\t")
            if len(fields) == 6:
                buttons.setdefault((fields[0], fields[1]), tuple(int(v) for v in fields[2:]))
        return buttons

    def settled(self, key, program, timeout=60):
        """The button's place once it has stayed the same for a moment: a window just mapped may
        still be moved by the window manager. None when it does not come."""
        end = time.monotonic() + timeout
        place = None
        while time.monotonic() < end and program.proc.poll() is None:
            now = self.read().get(key)
            if now and now == place:
                return place
            place = now
            time.sleep(0.3)
        return None


def escaped(value):
    """A value in a D-Bus address: bytes other than [-0-9A-Za-z_/.\\*] as %XX."""
    plain = set(b"-_/.\\*0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")
    return "".join(chr(b) if b in plain else "%%%02x" % b for b in value.encode())


@unittest.skipUnless(MORVELLA and os.access(MORVELLA, os.X_OK) and WIDGET_MAP_MODULE
                     and os.path.exists(WIDGET_MAP_MODULE)
                     and all(have(p) for p in ("Xvfb", "openbox", "trayer", "xdotool", "xprop", "strace",
                                               "dbus-daemon", "dbus-send", "dunst")),
                     "VQ_MORVELLA and VQ_WIDGET_MAP_MODULE must name the built program and module, and Xvfb, "
                     "openbox, trayer, xdotool, xprop, strace, dbus-daemon, dbus-send and dunst must be installed")
class MorvellaTrips(unittest.TestCase):

    def setUp(self):
        self.folder = h.Folder("vq-guitrips-")
        self.children = []
        self.ok = False
        self.addCleanup(self.clean_up)

    def clean_up(self):
        self.folder.end(self.children, self.ok)

    def child(self, name, argv, env=None):
        name = self.folder.unique(name)
        c = h.Child(name, ["timeout", "-k", "5", str(CHILD_LIMIT), "env"] + (env or []) + argv, self.folder.path)
        self.children.append(c)
        return c

    def display(self, tray):
        """A virtual X display with a window manager, and with a tray host at its top left
        corner when asked; its name."""
        xvfb = self.child("xvfb", ["Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1600x1200x24",
                                   "-noreset"])
        h.wait_for(lambda: read_text(xvfb.out_path).endswith("\n") or xvfb.proc.poll() is not None, 30)
        number = read_text(xvfb.out_path).strip()
        self.assertTrue(number.isdigit(), xvfb.output())
        display = ":" + number
        wm = self.child("openbox", ["DISPLAY=" + display, "openbox", "--sm-disable"])
        managed = h.wait_for(lambda: "window id" in self.xtool(display, ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"])
                             or wm.proc.poll() is not None, 30)
        self.assertTrue(managed and wm.proc.poll() is None, wm.output())
        if tray:
            host = self.child("trayer", ["DISPLAY=" + display, "trayer", "--edge", "top", "--align", "left",
                                         "--SetDockType", "false", "--SetPartialStrut", "false", "--widthtype",
                                         "pixel", "--width", "64", "--heighttype", "pixel", "--height", "32"])
            shown = h.wait_for(lambda: self.xtool(display, ["xdotool", "search", "--onlyvisible", "--name", "^panel$"])
                               .strip() or host.proc.poll() is not None, 30)
            self.assertTrue(shown and host.proc.poll() is None, host.output())
        return display

    def xtool(self, display, argv):
        return subprocess.run(argv, capture_output=True, text=True, timeout=20, stdin=subprocess.DEVNULL,
                              env=dict(os.environ, DISPLAY=display)).stdout

    def start_program(self, name, code, port, display, run_folder):
        """The program under strace on the display, continuing the stopped test of code against
        the peer at port, with a home, data and runtime folder of its own and no session bus
        address; (child, buttons, strace output, test log)."""
        home = self.folder.file(name + "-home")
        data = self.folder.file(name + "-data")
        os.makedirs(home, mode=0o700)
        os.makedirs(os.path.join(data, "Morvella"), mode=0o700)
        sip = h.free_ports(4, outside_ephemeral=True)
        rtp = h.free_ports(1000, even=True, outside_ephemeral=True)
        with open(os.path.join(data, "Morvella", "Morvella.ini"), "w", newline="") as f:
            f.write("NumberOfTests = 1\r\nAutoStart = 1\r\nSelectedInterface = lo\r\nServer = 127.0.0.1\r\n"
                    "ServerPort = %d\r\nSipStartPort = %d\r\nSipEndPort = %d\r\nRtpStartPort = %d\r\n"
                    "RtpEndPort = %d\r\nTest.1.TestCode = %s\r\nTest.1.StartTime = 2026/01/01 10:00\r\n"
                    "Test.1.StartTimeGMT = 1767261600\r\nTest.1.Status = Stopped\r\n"
                    % (port, sip, sip + 3, rtp, rtp + 500, code))
        buttons = Buttons(self.folder.file(name + ".map"))
        trace = self.folder.file(name + ".strace")
        # Only the calls that start a task stop the program (seccomp), so the trace costs its
        # media threads nothing. LeakSanitizer cannot run under a tracer: its check is left off.
        program = self.child(name, ["strace", "-f", "--seccomp-bpf", "-qq", "-ttt", "-o", trace,
                                    "-e", "trace=clone,clone3,fork,vfork,execve", MORVELLA],
                             env=["-u", "DBUS_SESSION_BUS_ADDRESS", "DISPLAY=" + display, "HOME=" + home,
                                  "XDG_RUNTIME_DIR=" + run_folder, "XDG_DATA_HOME=" + data,
                                  "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1",
                                  "GTK_MODULES=" + WIDGET_MAP_MODULE, "VQ_WIDGET_MAP=" + buttons.path])
        log = os.path.join(data, "Morvella", code + ".voip")
        return program, buttons, trace, log

    def stop_program(self, program, trace):
        pid = traced_pid(trace)
        self.assertTrue(pid, read_text(trace)[:2000])
        os.kill(pid, signal.SIGTERM)
        try:
            status = program.wait(90)
        except subprocess.TimeoutExpired:
            self.fail("still running 90 s after SIGTERM: " + program.output())
        self.assertEqual(status, 0, program.output())

    def wait_records(self, log, count, program, after=0.0, timeout=90):
        """Waits until the test log holds count of the tester's records made after `after`."""
        ok = h.wait_for(lambda: len([r for r in read_test_log(log) if r["time"] >= after]) >= count
                        or program.proc.poll() is not None, timeout, step=0.2)
        self.assertTrue(ok and program.proc.poll() is None, program.output())

    def click(self, display, program, buttons, key, button=1, repeat=1):
        place = buttons.settled(key, program)
        self.assertTrue(place, "no %s: %s\n%s" % (key, sorted(buttons.read()), program.output()))
        x, y, w, hgt = place
        self.xtool(display, ["xdotool", "mousemove", str(x + w // 2), str(y + hgt // 2), "click", "--repeat",
                             str(repeat), "--delay", "80", str(button)])

    def wait_shown(self, program, buttons, key, shown, timeout=30):
        ok = h.wait_for(lambda: (key in buttons.read()) == shown or program.proc.poll() is not None, timeout)
        self.assertTrue(ok and program.proc.poll() is None,
                        "%s still %s: %s" % (key, "hidden" if shown else "shown", sorted(buttons.read())))

    def trip(self, display, program, buttons, by_menu):
        """The main window to the tray by the window manager's minimise, and back by a double
        click on the tray icon or by its menu's Open."""
        window = self.xtool(display, ["xdotool", "search", "--onlyvisible", "--name", "^%s$" % MAIN]).split()
        self.assertEqual(len(window), 1, window)
        self.xtool(display, ["xdotool", "windowminimize", window[0]])
        self.wait_shown(program, buttons, (MAIN, "View Log"), False)
        if by_menu:
            self.click(display, program, buttons, TRAY_ICON, button=3)
            self.click(display, program, buttons, (MENU, "Open"))
            self.wait_shown(program, buttons, (MAIN, "View Log"), True)
            return
        # The toolkit makes a double click of two presses by the time between them: on a busy
        # machine the second may come too late, and the first then opens the icon's menu, whose
        # Open brings the window back all the same.
        self.click(display, program, buttons, TRAY_ICON, repeat=2)
        h.wait_for(lambda: any(key in buttons.read() for key in ((MAIN, "View Log"), (MENU, "Open")))
                   or program.proc.poll() is not None, 30)
        if (MAIN, "View Log") not in buttons.read() and (MENU, "Open") in buttons.read():
            self.click(display, program, buttons, (MENU, "Open"))
        self.wait_shown(program, buttons, (MAIN, "View Log"), True)

    def file_chooser(self, display, program, buttons):
        """The results window, the PDF report's options over it, the toolkit's file chooser over
        those, each closed again; and the results window's Help."""
        self.click(display, program, buttons, (MAIN, "View Results"))
        self.click(display, program, buttons, (RESULTS, "PDF Report"))
        self.click(display, program, buttons, (PDF, "Browse"))
        self.wait_shown(program, buttons, (PDF, "Save"), True)
        time.sleep(1)  # the chooser reads the folder and the settings store as it opens
        self.xtool(display, ["xdotool", "key", "Escape"])
        self.wait_shown(program, buttons, (PDF, "Save"), False)
        self.xtool(display, ["xdotool", "key", "Escape"])
        self.wait_shown(program, buttons, (PDF, "Browse"), False)
        self.click(display, program, buttons, (RESULTS, "Help"))
        self.click(display, program, buttons, (RESULTS, "Close"))
        self.wait_shown(program, buttons, (RESULTS, "Close"), False)

    def assert_no_process(self, trace, since, until):
        started = started_processes(trace, since, until)
        self.assertEqual(started, [], "processes started from the first trip on (time, task, call, programs run):\n"
                         + "\n".join(map(str, started)))

    def test_no_session_bus_no_process_and_the_depth_of_a_run_without_trips(self):
        codes = ("TRIPS-1", "QUIET-1")
        peer, port, _ = h.start_peer(self.folder, "--test-codes", ",".join(codes), "--g729-lines", "1",
                                     "--g711-lines", "0", time_limit=CHILD_LIMIT)
        self.children.append(peer)
        runs = {}
        for name, code, tray in (("trips", codes[0], True), ("quiet", codes[1], False)):
            run_folder = self.folder.file(name + "-run")
            os.makedirs(run_folder, mode=0o700)
            display = self.display(tray)
            runs[name] = (display,) + self.start_program(name, code, port, display, run_folder)
        for display, program, buttons, trace, log in runs.values():
            self.wait_records(log, 1, program, timeout=150)
        display, program, buttons, trace, log = runs["trips"]
        self.assertTrue(buttons.settled((MAIN, "View Log"), program), program.output())

        since = time.time()
        for n in range(TRIPS):
            self.trip(display, program, buttons, by_menu=n % 2 == 1)
            time.sleep(1.5)
        self.file_chooser(display, program, buttons)
        # The depth a stall leaves drains slowly: the next two records of each program count too.
        done = time.time()
        for _, other, _, _, other_log in runs.values():
            self.wait_records(other_log, 2, other, after=done)
        until = time.time()
        for _, other, _, other_trace, _ in runs.values():
            self.stop_program(other, other_trace)

        depth = {}
        for name, (_, _, _, _, other_log) in runs.items():
            records = [r for r in read_test_log(other_log) if since - 1 <= r["time"] <= until + 1]
            self.assertGreaterEqual(len(records), 3, records)
            depth[name] = max(r["maxjbs"] for r in records)
        print("deepest jitter buffer from the first trip on: %d ms with trips, %d ms without; processes started: %d"
              % (depth["trips"], depth["quiet"], len(started_processes(trace, since, until))), file=sys.stderr)
        self.assert_no_process(trace, since, until)
        self.assertLessEqual(depth["trips"], depth["quiet"] + DEPTH_MARGIN_MS, depth)
        self.ok = True

    def test_the_users_session_bus_still_shows_the_balloon(self):
        code = "BALLOON-1"
        peer, port, _ = h.start_peer(self.folder, "--test-codes", code, "--g729-lines", "1", "--g711-lines", "0",
                                     time_limit=CHILD_LIMIT)
        self.children.append(peer)
        # The user's bus where a systemd user session has it: the runtime folder's "bus", with a
        # notification server on it (dunst, which prints every notification it takes) that
        # draws on the program's display.
        run_folder = self.folder.file("run")
        os.makedirs(run_folder, mode=0o700)
        address = "unix:path=" + escaped(os.path.join(run_folder, "bus"))
        config = self.folder.file("bus.conf")
        with open(config, "w") as f:
            f.write('<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"\n'
                    ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n'
                    "<busconfig><type>session</type><listen>%s</listen><auth>EXTERNAL</auth>\n"
                    '<policy context="default"><allow send_destination="*" eavesdrop="true"/>'
                    '<allow eavesdrop="true"/><allow own="*"/></policy></busconfig>\n' % address)
        bus = self.child("bus", ["dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"])
        up = h.wait_for(lambda: read_text(bus.out_path).endswith("\n") or bus.proc.poll() is not None, 30)
        self.assertTrue(up and bus.proc.poll() is None, bus.output())
        display = self.display(tray=True)
        notifier_home = self.folder.file("notifier-home")
        os.makedirs(notifier_home, mode=0o700)
        notifier = self.child("dunst", ["dunst", "-print"],
                              env=["DISPLAY=" + display, "DBUS_SESSION_BUS_ADDRESS=" + address,
                                   "HOME=" + notifier_home, "XDG_CONFIG_HOME=" + notifier_home])

        def serving():
            answer = subprocess.run(["dbus-send", "--bus=" + address, "--print-reply", "--dest=org.freedesktop.DBus",
                                     "/", "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.Notifications"],
                                    capture_output=True, text=True, timeout=20, stdin=subprocess.DEVNULL).stdout
            return "boolean true" in answer or notifier.proc.poll() is not None
        self.assertTrue(h.wait_for(serving, 30, step=0.3) and notifier.proc.poll() is None, notifier.output())

        program, buttons, trace, log = self.start_program("balloon", code, port, display, run_folder)
        self.wait_records(log, 1, program, timeout=150)
        self.assertTrue(buttons.settled((MAIN, "View Log"), program), program.output())
        since = time.time()
        trips = 3
        for n in range(trips):
            self.trip(display, program, buttons, by_menu=n % 2 == 1)
            time.sleep(1)
        until = time.time()
        self.stop_program(program, trace)
        self.assert_no_process(trace, since, until)

        # One balloon each time the icon was added.
        notes = re.findall(r"^\s*summary: '(.*)'\n\s*body: '(.*)'$", read_text(notifier.out_path), re.M)
        self.assertEqual(notes, [(BALLOON_TITLE, BALLOON_TEXT)] * trips, notifier.output())
        self.ok = True


if __name__ == "__main__":
    unittest.main()
