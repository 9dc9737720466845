#!/usr/bin/env python3
"""The desktop program ended by SIGTERM or SIGINT while its validation call is up: it stops the
run, ends the call at the peer with a BYE and de-registers after that, then closes its window and
exits with 0. The program continues a stopped test by itself (AutoStart) against the test-server
peer on loopback, on a virtual X display of its own.

Every child has its own time limit; every wait is bounded and ends when the awaited process exits.
"""

import os
import shutil
import signal
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "peers"))
import peerharness as h  # noqa: E402

MORVELLA = os.environ.get("VQ_MORVELLA", "")
CODE = "GUISIG-1"
# What the toolkit libraries below wxWidgets keep for the life of the process and never free, for
# LeakSanitizer in a sanitizer build: the program now ends normally on these signals, and the
# leak check runs at its exit. The program's own allocations never pass through these libraries.
TOOLKIT_LEAKS = ["libfontconfig.so", "libdbus-1.so", "libglib-2.0.so", "libgobject-2.0.so", "libgio-2.0.so",
                 "libgtk-3.so", "libgdk-3.so", "libpango-1.0.so", "libpangoft2-1.0.so", "libcairo.so",
                 "libharfbuzz.so", "libatk-bridge-2.0.so", "libatspi.so"]


def have(program):
    return shutil.which(program) is not None


@unittest.skipUnless(MORVELLA and os.access(MORVELLA, os.X_OK) and have("Xvfb"),
                     "VQ_MORVELLA must name the built program, and Xvfb must be installed")
class MorvellaSignal(unittest.TestCase):

    def run_case(self, how):
        folder = h.Folder("vq-guisig-")
        children = []
        ok = False
        try:
            xvfb = h.Child("xvfb", ["timeout", "-k", "5", "300", "Xvfb", "-displayfd", "1", "-nolisten", "tcp",
                                    "-screen", "0", "1024x768x24"], folder.path)
            children.append(xvfb)
            display = h.wait_for(lambda: open(xvfb.out_path).read().strip() or xvfb.proc.poll() is not None, 30)
            display = open(xvfb.out_path).read().strip()
            self.assertTrue(display.isdigit(), xvfb.output())
            peer, port, log = h.start_peer(folder, "--test-codes", CODE, "--g729-lines", "1", "--g711-lines", "0",
                                           time_limit=200)
            children.append(peer)
            sip = h.free_ports(4, outside_ephemeral=True)
            rtp = h.free_ports(1000, even=True, outside_ephemeral=True)
            data = folder.file("data")
            os.makedirs(os.path.join(data, "Morvella"), mode=0o700)
            # A stopped test, continued at start without a question.
            with open(os.path.join(data, "Morvella", "Morvella.ini"), "w", newline="") as f:
                f.write("NumberOfTests = 1\r\nAutoStart = 1\r\nSelectedInterface = lo\r\nServer = 127.0.0.1\r\n"
                        "ServerPort = %d\r\nSipStartPort = %d\r\nSipEndPort = %d\r\nRtpStartPort = %d\r\n"
                        "RtpEndPort = %d\r\nTest.1.TestCode = %s\r\nTest.1.StartTime = 2026/01/01 10:00\r\n"
                        "Test.1.StartTimeGMT = 1767261600\r\nTest.1.Status = Stopped\r\n"
                        % (port, sip, sip + 3, rtp, rtp + 500, CODE))
            suppressions = folder.file("lsan.supp")
            with open(suppressions, "w") as f:
                f.write("".join("leak:%s\n" % lib for lib in TOOLKIT_LEAKS))
            os.makedirs(folder.file("home"), mode=0o700)
            os.makedirs(folder.file("run"), mode=0o700)
            program = h.Child("morvella", ["timeout", "-k", "5", "240", "env", "DISPLAY=:" + display,
                                           "HOME=" + folder.file("home"), "XDG_RUNTIME_DIR=" + folder.file("run"),
                                           "XDG_DATA_HOME=" + data, "LSAN_OPTIONS=suppressions=" + suppressions,
                                           MORVELLA], folder.path)
            children.append(program)
            # The validation call is up once the server validated the code on it.
            seen = h.wait_for(lambda: any(e["event"] == "validate" for e in h.read_json_lines(log))
                              or program.proc.poll() is not None, 90, step=0.05)
            self.assertTrue(seen and program.proc.poll() is None, program.output())
            # timeout(1) passes the signal on to the program.
            program.proc.send_signal(how)
            self.assertEqual(program.wait(90), 0, program.output())
            events = h.read_json_lines(log)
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
            ok = True
        finally:
            for c in reversed(children):
                c.stop()
            if ok:
                shutil.rmtree(folder.path, ignore_errors=True)
            else:
                print("kept for inspection: " + folder.path, file=sys.stderr)

    def test_sigterm(self):
        self.run_case(signal.SIGTERM)

    def test_sigint(self):
        self.run_case(signal.SIGINT)


if __name__ == "__main__":
    unittest.main()
