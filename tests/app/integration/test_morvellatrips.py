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
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "peers"))
import peerharness as h  # noqa: E402
from desktop import (CHILD_LIMIT, MAIN, MENU, MORVELLA, PDF, RESULTS, TRAY_ICON, Buttons,  # noqa: E402
                     DesktopTest, needs, program_ports, read_text, write_settings)

TRIPS = 6
BALLOON_TITLE = "Morvella"
BALLOON_TEXT = "Running in background"
# How far the tripping program's deepest jitter buffer may lie above the quiet program's over the
# same stretch: a few frames, the spread of two programs side by side on a busy machine. A stall
# of the media threads stays in the buffer as depth that drains over about a minute.
DEPTH_MARGIN_MS = 100
# A line of strace -f -ttt: the task, the time (seconds since 1970) and the call.
STRACE_LINE = re.compile(r"^(\d+)\s+(\d+\.\d+)\s+(\w+)\((.*)$")
# The end of a call that another task's line interrupted: the task and the result.
RESUMED_LINE = re.compile(r"^(\d+)\s+\d+\.\d+\s+<\.\.\. \w+ resumed>.*= (\d+)$")


def tester_records(path):
    """The tester's own records of a test log (not the server's); none while the log has no
    header yet."""
    try:
        return [r for r in h.read_test_log(path) if not r["remote"]]
    except (OSError, ValueError):
        return []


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


def escaped(value):
    """A value in a D-Bus address: bytes other than [-0-9A-Za-z_/.\\*] as %XX."""
    plain = set(b"-_/.\\*0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")
    return "".join(chr(b) if b in plain else "%%%02x" % b for b in value.encode())


@needs("xprop", "strace", "dbus-daemon", "dbus-send", "dunst")
class MorvellaTrips(DesktopTest):

    FOLDER_PREFIX = "vq-guitrips-"

    def start_program(self, name, code, port, display, run_folder):
        """The program under strace on the display, continuing the stopped test of code against
        the peer at port, with a home, data and runtime folder of its own and no session bus
        address; (child, buttons, strace output, test log)."""
        home = self.folder.file(name + "-home")
        data = self.folder.file(name + "-data")
        os.makedirs(home, mode=0o700)
        os.makedirs(os.path.join(data, "Morvella"), mode=0o700)
        sip, rtp = program_ports()
        write_settings(data, code, "Stopped", True, port, sip, rtp)
        buttons = Buttons(self.folder.file(name + ".map"), display)
        trace = self.folder.file(name + ".strace")
        # Only the calls that start a task stop the program (seccomp), so the trace costs its
        # media threads nothing. LeakSanitizer cannot run under a tracer: its check is left off.
        program = self.child(name, ["strace", "-f", "--seccomp-bpf", "-qq", "-ttt", "-o", trace,
                                    "-e", "trace=clone,clone3,fork,vfork,execve", MORVELLA],
                             env=["-u", "DBUS_SESSION_BUS_ADDRESS", "HOME=" + home, "XDG_RUNTIME_DIR=" + run_folder,
                                  "XDG_DATA_HOME=" + data, "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1"]
                             + buttons.env())
        log = os.path.join(data, "Morvella", code + ".voip")
        return program, buttons, trace, log

    def stop_program(self, program, trace):
        pid = traced_pid(trace)
        self.assertTrue(pid, read_text(trace)[:2000])
        self.assertEqual(self.end_program(program, pid)[0], 0, program.output())

    def wait_records(self, log, count, program, after=0.0, timeout=90):
        """Waits until the test log holds count of the tester's records made after `after`."""
        ok = h.wait_for(lambda: len([r for r in tester_records(log) if r["time"] >= after]) >= count
                        or program.proc.poll() is not None, timeout, step=0.2)
        self.assertTrue(ok and program.proc.poll() is None, program.output())

    def wait_shown(self, program, buttons, key, shown, timeout=30):
        ok = h.wait_for(lambda: (key in buttons.read()) == shown or program.proc.poll() is not None, timeout)
        self.assertTrue(ok and program.proc.poll() is None,
                        "%s still %s: %s" % (key, "hidden" if shown else "shown", sorted(buttons.read())))

    def trip(self, display, program, buttons, by_menu):
        """The main window to the tray by the window manager's minimise, and back by a double
        click on the tray icon or by its menu's Open."""
        window = display.xtool(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % MAIN]).split()
        self.assertEqual(len(window), 1, window)
        display.xtool(["xdotool", "windowminimize", window[0]])
        self.wait_shown(program, buttons, (MAIN, "View Log"), False)
        if by_menu:
            self.click(program, buttons, TRAY_ICON, button=3)
            self.click(program, buttons, (MENU, "Open"))
            self.wait_shown(program, buttons, (MAIN, "View Log"), True)
            return
        # The toolkit makes a double click of two presses by the time between them: on a busy
        # machine the second may come too late, and the first then opens the icon's menu, whose
        # Open brings the window back all the same.
        self.click(program, buttons, TRAY_ICON, repeat=2)
        h.wait_for(lambda: any(key in buttons.read() for key in ((MAIN, "View Log"), (MENU, "Open")))
                   or program.proc.poll() is not None, 30)
        if (MAIN, "View Log") not in buttons.read() and (MENU, "Open") in buttons.read():
            self.click(program, buttons, (MENU, "Open"))
        self.wait_shown(program, buttons, (MAIN, "View Log"), True)

    def file_chooser(self, display, program, buttons):
        """The results window, the PDF report's options over it, the toolkit's file chooser over
        those, each closed again; and the results window's Help."""
        self.click(program, buttons, (MAIN, "View Results"))
        self.click(program, buttons, (RESULTS, "PDF Report"))
        self.click(program, buttons, (PDF, "Browse"))
        self.wait_shown(program, buttons, (PDF, "Save"), True)
        time.sleep(1)  # the chooser reads the folder and the settings store as it opens
        display.xtool(["xdotool", "key", "Escape"])
        self.wait_shown(program, buttons, (PDF, "Save"), False)
        display.xtool(["xdotool", "key", "Escape"])
        self.wait_shown(program, buttons, (PDF, "Browse"), False)
        self.click(program, buttons, (RESULTS, "Help"))
        self.click(program, buttons, (RESULTS, "Close"))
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
            display = self.start_display(tray=tray)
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
            records = [r for r in tester_records(other_log) if since - 1 <= r["time"] <= until + 1]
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
        display = self.start_display(tray=True)
        notifier_home = self.folder.file("notifier-home")
        os.makedirs(notifier_home, mode=0o700)
        notifier = self.child("dunst", ["dunst", "-print"],
                              env=["DISPLAY=" + display.name, "DBUS_SESSION_BUS_ADDRESS=" + address,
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
