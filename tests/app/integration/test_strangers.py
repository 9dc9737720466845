#!/usr/bin/env python3
"""Strangers against the lines of a running test, from outside: the driver runs its two test
calls (G.729 on line 1, G.711 on line 2) against the test-server peer, whose media reaches it
through the impairment proxy with a seeded loss on the way down, while datagrams from sockets on
the peer's host (127.0.0.1, other ports) and on another host (127.0.0.2) hit the lines:

- line 1: one UDPTL datagram from each to its T.38 port (T.38 on a port of its own; the peer's
  answer names no T.38 port). The line must go on as a voice line: its records keep coming.
- line 2: a junk flood of FLOOD_RATE datagrams a second to its RTP port for FLOOD_SECONDS. Its
  loss count must stay the peer's true loss, which the proxy's truth log gives.
- every line: the peer's reports, from its own RTCP address and port, carry an LSR that names no
  report the tester sent (a time 31 s back). No round trip may come of them.

Checked on the test log the driver writes, read with the independent reader of its format
(tests/testlog), against the proxy's truth and the peer's log. Every child has its own time
limit, every wait ends by one deadline BUDGET seconds after the start, and a wait on the driver
also ends when it exits.
"""

import os
import socket
import sys
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "peers"))
import peerharness as h  # noqa: E402

DRIVER = os.environ.get("VQ_DRIVER", "")
CODE = "STRANGERS-1"
# The way down loses and delays (the round trip the tester measures is at least the delay).
DOWN_RULE = "dir=down,loss=0.03,delay=40"
DOWN_DELAY_MS = 40
FLOOD_RATE = 2000
FLOOD_SECONDS = 20
LSR_SHIFT = 31
# The tester's settings: T.38 on a port of its own, 2 above the RTP port, so lines lie 4 apart.
REGISTRY = """REGEDIT4
[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ostrand\\SController\\CurrentVersion]
"UseRTPPortForT38"=dword:00000000
"RTPPortOffset"=dword:00000004
[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ostrand\\MediaGateway\\CurrentVersion]
"PortOffset"=dword:00000004
"""
PORTS_PER_LINE = 4
LINES = 250
# A UDPTL datagram as a fax peer sends it first (CNG under number 0).
UDPTL = bytes([0x00, 0x00, 0x02, 0x00, 0x01, 0x00])
BUDGET = 160
CHILD_MARGIN = 20


def stranger_socket(address):
    """A UDP socket bound to address (any port), or None when the address is not there."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        s.bind((address, 0))
    except OSError:
        s.close()
        return None
    return s


def flood(sockets, port, rate, seconds, stop):
    """rate junk datagrams a second, shared among sockets, to 127.0.0.1:port for seconds, paced
    in 10 ms steps; the number sent."""
    junk = bytes([0x80, 0x00, 0x9C, 0x40]) + bytes(range(168))  # RTP-shaped, 172 bytes
    step = 0.01
    per_step = max(1, int(rate * step))
    sent = 0
    start = time.monotonic()
    n = 0
    while not stop.is_set() and time.monotonic() - start < seconds:
        for i in range(per_step):
            try:
                sockets[i % len(sockets)].sendto(junk, ("127.0.0.1", port))
                sent += 1
            except OSError:
                pass
        n += 1
        delay = start + n * step - time.monotonic()
        if delay > 0:
            time.sleep(delay)
    return sent


@unittest.skipUnless(DRIVER and os.access(DRIVER, os.X_OK), "VQ_DRIVER must name the built driver")
class Strangers(unittest.TestCase):

    def setUp(self):
        self.deadline = time.monotonic() + BUDGET
        self.folder = h.Folder("vq-strangers-")
        self.children = []
        self.sockets = []
        self.ok = False

    def tearDown(self):
        for s in self.sockets:
            s.close()
        self.folder.end(self.children, self.ok)

    def left(self):
        return max(0.0, self.deadline - time.monotonic())

    def events(self, kind):
        return [e for e in h.read_json_lines(self.log) if e["event"] == kind]

    def wait(self, predicate, reserve=0):
        """Waits until predicate holds, the driver exits or reserve seconds before the deadline;
        whether it held."""
        h.wait_for(lambda: predicate() or self.driver.proc.poll() is not None, self.left() - reserve, step=0.2)
        return bool(predicate())

    def test_strangers_change_no_line_and_no_figure(self):
        peer = h.ProxiedPeer(self.folder, self.children, 8, 49, DOWN_RULE, "--g729-lines", "1", "--g711-lines", "1",
                             "--test-codes", CODE, time_limit=BUDGET + CHILD_MARGIN)
        proxy, truth, control, port, self.log = peer.proxy, peer.truth, peer.control, peer.port, peer.log
        sip = h.free_ports(4)
        rtp = h.free_ports(LINES * PORTS_PER_LINE, even=True)
        data = self.folder.file("data")
        os.makedirs(os.path.join(data, "Morvella"), mode=0o700)
        with open(os.path.join(data, "Morvella", "Morvella.ini"), "w") as f:
            f.write("SipStartPort = %d\nSipEndPort = %d\nRtpStartPort = %d\nRtpEndPort = %d\n"
                    % (sip, sip + 3, rtp, rtp))
        registry = self.folder.file("registry.reg")
        with open(registry, "w") as f:
            f.write(REGISTRY)
        self.driver = h.Child("driver", [
            "env", "-u", "XDG_RUNTIME_DIR", "XDG_DATA_HOME=" + data, "VOIPTESTER_REGISTRY=" + registry, DRIVER,
            "--server", "127.0.0.1:%d" % port, "--interface", "lo", "--tick-ms", "100",
            "--time-limit", str(int(self.left()) + CHILD_MARGIN), CODE], self.folder.path)
        self.children.append(self.driver)

        def failure(what):
            status = self.driver.proc.poll()
            state = "the driver exited with %s" % status if status is not None else "the deadline passed"
            return "%s: %s, %.0f s into the test\n%s" % (what, state, BUDGET - self.left(), self.driver.output())

        # Both test calls up, each with a first exchange of records, and a report of the peer on
        # each taken down to the tester: a true round trip to keep.
        def answered():
            return {e["line"]: e for e in self.events("invite") if e.get("answer") == 200}

        def reports_down(line):
            port = answered()[line]["local_media"][1] + 1
            return any(p.get("event") == "packet" and p["dir"] == "down" and p["port"] == port and "sent" in p
                       for p in h.read_json_lines(truth))
        self.assertTrue(self.wait(lambda: {"1", "2"} <= {str(e["line"]) for e in self.events("qos")} and
                                  all(reports_down(line) for line in ("1", "2"))),
                        failure("the test calls' records and the peer's reports"))
        invites = answered()
        media = {line: invites[line]["media"][1] for line in ("1", "2")}  # the tester's RTP ports
        self.assertEqual(media["2"] - media["1"], PORTS_PER_LINE, media)

        # The strangers: other ports of the peer's host, and another host where there is one.
        here = [stranger_socket("127.0.0.1") for _ in range(2)]
        other = stranger_socket("127.0.0.2")
        self.sockets += [s for s in here + [other] if s]
        senders = [s for s in (here[0], other) if s]
        attack = time.time()
        h.set_control(control, "test-state=running\nrtcp-lsr-shift=%d\n" % LSR_SHIFT, self.log, timeout=self.left())
        for s in senders:
            s.sendto(UDPTL, ("127.0.0.1", media["1"] + 2))
        stop = threading.Event()
        flooded = []
        flooder = threading.Thread(target=lambda: flooded.append(
            flood([here[1]] + ([other] if other else []), media["2"], FLOOD_RATE, FLOOD_SECONDS, stop)))
        flooder.start()
        try:
            flooder.join(FLOOD_SECONDS + 10)
        finally:
            stop.set()
            flooder.join(5)
        flood_end = time.time()

        # Two more exchanges of records on each line after the flood.
        def records_after(line, t):
            return sum(1 for e in self.events("qos") if str(e["line"]) == line and e["t"] > t)
        # What is left of the time after that ends the run (a line that went silent never gets
        # there).
        went_on = self.wait(lambda: all(records_after(line, flood_end) >= 2 for line in ("1", "2")), reserve=30)
        h.set_control(control, "test-state=completed\nrtcp-lsr-shift=%d\n" % LSR_SHIFT, self.log, timeout=self.left())
        self.wait(lambda: self.driver.proc.poll() is not None)
        proxy.stop()

        records = h.read_test_log(os.path.join(data, "Morvella", "%s.voip" % CODE))
        local = {line: [r for r in records if r["line"] == int(line) and r["remote"] == 0] for line in ("1", "2")}
        figures = self.replay(h.read_json_lines(truth), invites)
        report = []
        for line in ("1", "2"):
            for r in local[line]:
                true_loss = figures[line][r["rpc"]][1] if r["rpc"] < len(figures[line]) else None
                report.append("line %s at %+.0f s: rpc %d, loss %d (truth %s), dup %d, ooo %d, rtd %d ms"
                              % (line, r["time"] - attack, r["rpc"], h.signed(r["loss"]), true_loss, r["dup"],
                                 r["ooo"], r["rtd"]))
        print("junk sent to line 2: %s in %d s\n%s" % (flooded, FLOOD_SECONDS, "\n".join(report)), file=sys.stderr)

        # Line 1 is still a voice line: its records came on, two of them whole periods after the
        # T.38 datagrams, and the peer still took its RTP.
        self.assertTrue(went_on, failure("records after the strangers' datagrams"))
        self.assertGreaterEqual(sum(1 for r in local["1"] if r["time"] > flood_end), 2, report)
        taken = [e["server"]["rpc"] for e in self.events("qos") if str(e["line"]) == "1" and e["t"] > attack]
        self.assertTrue(len(taken) >= 3 and taken == sorted(taken) and taken[-1] > taken[0] + 500, taken)
        # Every record's figures are the truth's: the loss of the prefix its received count
        # pins, and no duplicates or out-of-order packets (the rule makes none).
        for line in ("1", "2"):
            self.assertGreaterEqual(len(local[line]), 4, report)
            for r in local[line]:
                self.assertLess(r["rpc"], len(figures[line]), (line, r))
                self.assertEqual(h.signed(r["loss"]), figures[line][r["rpc"]][1], (line, r, report))
                self.assertEqual((r["dup"], r["ooo"]), (0, 0), (line, r))
        # The flood lasted, and the loss on line 2 was not nothing to begin with.
        self.assertGreaterEqual(flooded[0] if flooded else 0, FLOOD_RATE * FLOOD_SECONDS // 2, flooded)
        self.assertGreater(figures["2"][-1][1], 0)
        # The round trip: the reports with an LSR of no report of ours reached the tester (the
        # proxy passed them down), and every record after them keeps the true round trip (the
        # way down's delay and a little), not the 31 s they would give.
        false_reports = [p for p in h.read_json_lines(truth) if p.get("event") == "packet" and p["dir"] == "down"
                         and p["kind"] == "other" and "sent" in p and p["arrival"] > attack + 1]
        self.assertGreaterEqual(len(false_reports), 4, "the peer's reports did not reach the tester")
        for line in ("1", "2"):
            for r in local[line]:
                if r["time"] > attack + 1:
                    self.assertTrue(DOWN_DELAY_MS - 10 <= r["rtd"] < 1000, (line, r))
        self.assertEqual(self.driver.proc.returncode, 0, self.driver.output())
        self.ok = True

    def replay(self, truth, invites):
        """Per test line, the receive figures after each prefix of the peer's stream as the proxy
        sent it down (h.receive_figures)."""
        return {line: h.receive_figures(h.stream_down(truth, invites[line]["local_media"][1], invites[line]["t"]))
                for line in ("1", "2")}


if __name__ == "__main__":
    unittest.main()
