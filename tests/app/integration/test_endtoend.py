#!/usr/bin/env python3
"""A whole test run by the command-line driver against the test-server peer on loopback, with the
impairment proxy on the way from the server's media to the tester.

One run: the Test Code is validated, the test calls go up in G.729 and G.711, QoS records pass
both ways; the server drops every call, so the tester restarts the test; the driver is killed
and started again, continues the test it finds stopped, and ends when the server reports the
test completed. Then the test log is checked against the peer's log: every record the tester
sent and every answer it got, exactly; and the tester's own measurement of the way down against
the proxy's truth log, which says what became of every datagram and when it was sent on.

Every wait ends by one deadline, BUDGET seconds after the start, which lies below the time limit
of every child (each has its own, and is also waited for with a bound: peerharness) and below
ctest's limit for the test (tests/CMakeLists.txt); a wait on the driver also ends as soon as the
driver exits, and the failure shows its output.
"""

import os
import struct
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "peers"))
import peerharness as h  # noqa: E402

DRIVER = os.environ.get("VQ_DRIVER", "")
CODE = "E2E-code_1"  # letters, digits, "-" and "_" all go out as the called number
G729_LINES, G711_LINES = 1, 1
RECORD = struct.Struct("<HIIHHHHHHHIHHH")  # the test log's 34-byte record
FIELDS = ("time", "rpc", "rtd", "minj", "maxj", "avgj", "minjbs", "maxjbs", "avgjbs", "loss", "conl", "dup",
          "ooo")
# The way down, server to tester, loses, duplicates and reorders; the way up passes untouched.
# The delay spread is wide against the tester's 20 ms media tick, which is the clock its
# arrival times are read on, so that the jitter it measures can be held to the truth's.
DOWN_RULE = "dir=down,loss=0.03,dup=0.02,reorder=0.02:45,delay=40,uniform=40"
SAMPLES_PER_SECOND = h.SAMPLES_PER_SECOND
# Every wait of the test ends by BUDGET seconds after its start. The peer and the proxy stop by
# themselves CHILD_MARGIN seconds after that, a driver CHILD_MARGIN seconds after the deadline as
# it stands when the driver starts; ctest's limit (300 s) lies above all of them.
BUDGET = 220
CHILD_MARGIN = 20
# How long before its sender report the tester may have read the last datagram it counted
# (its receive and send halves of one media tick, on a loaded machine).
CUT_WINDOW = 0.02


def read_test_log(path):
    """(header lines, records as dicts) of a ".voip" test log."""
    data = open(path, "rb").read()
    end = data.index(b"[End]\n") + len(b"[End]\n")
    header = data[:end].decode("latin-1").splitlines()
    records = []
    for offset in range(end, len(data) - RECORD.size + 1, RECORD.size):
        f = RECORD.unpack_from(data, offset)
        r = dict(zip(FIELDS, f[1:]))
        r.update(line=f[0] >> 8, remote=(f[0] >> 7) & 1, codec=f[0] & 0x7F)
        records.append(r)
    return header, records


@unittest.skipUnless(DRIVER and os.access(DRIVER, os.X_OK), "VQ_DRIVER must name the built driver")
class EndToEnd(unittest.TestCase):

    def setUp(self):
        self.deadline = time.monotonic() + BUDGET
        self.folder = h.Folder("vq-e2e-")
        self.children = []
        self.ok = False
        os.environ["XDG_DATA_HOME"] = self.folder.file("data")
        # Without a runtime folder the one-instance lock lies in the data folder: drivers of
        # other tests running at once never see this one.
        os.environ.pop("XDG_RUNTIME_DIR", None)

    def tearDown(self):
        self.folder.end(self.children, self.ok)

    def left(self):
        """Seconds left before the test's deadline."""
        return max(0.0, self.deadline - time.monotonic())

    def start_driver(self, *args):
        name = self.folder.unique("driver")
        limit = int(self.left()) + CHILD_MARGIN
        child = h.Child(name, [DRIVER, "--tick-ms", "100", "--time-limit", str(limit)] + list(args),
                        self.folder.path)
        self.children.append(child)
        return child

    def events(self, kind):
        return [e for e in h.read_json_lines(self.log) if e["event"] == kind]

    def wait_while_running(self, driver, predicate, what):
        """Waits until predicate holds, the driver exits or the deadline passes; fails, with the
        drivers' output, unless predicate held. what() names what was waited for."""
        h.wait_for(lambda: predicate() or driver.proc.poll() is not None, self.left(), step=0.2)
        if predicate():
            return
        status = driver.proc.poll()
        state = "the driver exited with %s" % status if status is not None else "the deadline passed"
        self.fail("%s: %s, %.0f s into the test\n%s" % (what(), state, BUDGET - self.left(), self.outputs()))

    def wait_events(self, driver, kind, count, what):
        self.wait_while_running(driver, lambda: len(self.events(kind)) >= count,
                                lambda: "%s: %d %s events of %d" % (what, len(self.events(kind)), kind, count))

    def log_holds_every_answer(self):
        """Whether the test log holds, for every exchange of records the peer logged, the
        tester's record and the server's answer."""
        try:
            _, records = read_test_log(self.folder.file("data/Morvella/%s.voip" % CODE))
        except (OSError, ValueError):
            return False
        qos = self.events("qos")
        for line in {int(e["line"]) for e in qos}:
            exchanged = sum(1 for e in qos if int(e["line"]) == line)
            for remote in (0, 1):
                if sum(1 for r in records if r["line"] == line and r["remote"] == remote) < exchanged:
                    return False
        return True

    def outputs(self):
        return "\n".join("--- %s\n%s" % (c.name, c.output()) for c in self.children if c.name.startswith("driver"))

    def test_whole_test_with_restart_and_continue_through_the_proxy(self):
        # Ports: the peer's media behind the proxy's front ports; the tester's SIP and its 250
        # lines' RTP and RTCP ports in free ranges of their own. The peer binds its media per
        # call and the tester its ports again after the kill: those ranges lie outside the
        # kernel's port-0 range, where no other program's socket takes them meanwhile.
        peer = h.ProxiedPeer(self.folder, self.children, 40, 30, DOWN_RULE, "--g729-lines", str(G729_LINES),
                             "--g711-lines", str(G711_LINES), "--test-codes", CODE, time_limit=BUDGET + CHILD_MARGIN)
        proxy, truth = peer.proxy, peer.truth
        control, port, self.log = peer.control, peer.port, peer.log
        # The tester binds all its RTP and RTCP ports at its start; the peer's media ports are
        # bound only per call, so a probe alone could hand the tester a range over them: every
        # run is claimed, and a claimed run overlaps no other.
        sip = h.free_ports(4)
        rtp = h.free_ports(1000, even=True)
        os.makedirs(self.folder.file("data/Morvella"), mode=0o700)
        with open(self.folder.file("data/Morvella/Morvella.ini"), "w") as f:
            f.write("SipStartPort = %d\nSipEndPort = %d\nRtpStartPort = %d\nRtpEndPort = %d\n"
                    % (sip, sip + 3, rtp, rtp + 500))
        calls = 1 + G729_LINES + G711_LINES  # the validation call and the test calls

        # The first start: validation, the test calls, QoS records both ways.
        first = self.start_driver("--server", "127.0.0.1:%d" % port, "--interface", "lo", CODE)
        self.wait_events(first, "ack", calls, "first start")
        self.wait_events(first, "qos", 2 * (calls - 1), "records of the first start")
        validate = self.events("validate")[0]
        self.assertEqual((validate["test"], validate["answer"]["result"]), (CODE, "valid"))
        # The user agent registered at its start, with a contact on its own SIP port.
        self.assertTrue(any(e["expires"] != "0" and any(":%d" % p in c for p in range(sip, sip + 4) for c in e["contacts"])
                            for e in self.events("register")), self.events("register"))
        invites = self.events("invite")
        self.assertEqual([(e["line"], e["codec"], e["called"]) for e in invites[:calls]],
                         [("0", 18, CODE), ("1", 18, CODE), ("2", 0, CODE)])

        # The server drops every call: the tester restarts the test on its own.
        h.set_control(control, "test-state=running\ndrop-all=1\n", self.log, timeout=self.left())
        records = len(self.events("qos"))
        self.wait_events(first, "ack", 2 * calls, "restart after the lost calls")
        self.assertEqual(len(self.events("validate")), 2)

        # Killed while the test runs, and started again: it continues the test it finds stopped.
        # The kill comes between two exchanges of records (10 s apart), once every answer the
        # server gave has reached the test log.
        self.wait_events(first, "qos", records + calls - 1, "records of the restarted calls")
        self.wait_while_running(first, self.log_holds_every_answer, lambda: "the answers in the test log")
        first.kill()
        second = self.start_driver()
        self.wait_events(second, "ack", 3 * calls, "continue after the kill")
        # The second process registered too.
        self.assertGreaterEqual(len([e for e in self.events("register") if e["expires"] != "0"]), 2)
        records = len(self.events("qos"))
        self.wait_events(second, "qos", records + 2 * (calls - 1), "records after the continue")

        # The server reports the test completed: the run ends with it.
        h.set_control(control, "test-state=completed\n", self.log, timeout=self.left())
        self.wait_while_running(second, lambda: second.proc.poll() is not None, lambda: "the end of the run")
        self.assertEqual(second.proc.returncode, 0, self.outputs())
        self.assertIn("Test %s completed." % CODE, second.output().replace("\r", ""))
        settings = open(self.folder.file("data/Morvella/Morvella.ini"), encoding="latin-1", newline="").read()
        self.assertIn("Test.1.TestCode = %s\r\n" % CODE, settings)
        self.assertIn("Test.1.Status = Completed\r\n", settings)
        self.assertIn("NumberOfTests = 1\r\n", settings)

        # The test log against the peer's log: every record sent to the server and every answer
        # taken from it, in each line's order.
        header, records = read_test_log(self.folder.file("data/Morvella/%s.voip" % CODE))
        self.assertEqual(header, ["[VoipLog]", "Test=%s" % CODE, "G729=%d" % G729_LINES, "G711=%d" % G711_LINES,
                                  "Resolution=10", "[End]"])
        qos = self.events("qos")
        for remote, side in ((0, "client"), (1, "server")):
            for line in range(1, calls):
                logged = [r for r in records if r["line"] == line and r["remote"] == remote]
                seen = [e[side] for e in qos if e["line"] == line]
                self.assertEqual(len(logged), len(seen), (remote, line))
                for got, want in zip(logged, seen):
                    self.assertEqual(got["codec"], want["codec"])
                    for k in FIELDS:
                        value = h.signed(got[k]) if k in ("rpc", "loss") else got[k]
                        self.assertEqual(value, want[k], (remote, line, k, got, want))
        self.assertEqual({r["codec"] for r in records}, {18, 0})

        # The tester's own records of the way down against what the proxy did to it.
        proxy.stop()
        self.compare_with_truth(h.read_json_lines(truth))

        self.ok = True

    def compare_with_truth(self, truth):
        """Each record the tester sent of a test call against the receive figures replayed from
        the proxy's truth: received, lost, duplicates and out of order exactly, the mean jitter
        within 10 %.

        A record is built with the RTCP sender report that the tester sends at once; the report
        passes the proxy untouched, so its arrival there marks the record's moment on the
        proxy's clock. What the tester had read by then is a prefix of what the proxy sent down,
        ending at most CUT_WINDOW before the report; the record's received count pins it, up to
        a second copy sent right behind the last packet counted, which counts as nothing but a
        duplicate: either prefix may then hold."""
        down, reports = {}, {}
        for r in truth:
            if r.get("event") != "packet" or "sent" not in r:
                continue
            if r["dir"] == "down" and r["kind"] == "rtp":
                down.setdefault(r["port"], []).append(r)
            elif r["dir"] == "up" and r["kind"] == "other":
                reports.setdefault(r["port"] - 1, []).append(r["arrival"])
        ends = {e["call_id"]: e["t"] for e in self.events("call_end")}
        qos = self.events("qos")
        compared, ratios = 0, []
        for invite in self.events("invite"):
            if invite["line"] == "0":
                continue
            call, port = invite["call_id"], invite["local_media"][1]
            start, end = invite["t"], ends.get(call, float("inf"))
            # The call's stream: the first SSRC sent down on its port after the INVITE.
            after = sorted((r for r in down.get(port, []) if start <= r["arrival"] <= end), key=lambda r: r["sent"])
            ssrc = after[0]["ssrc"] if after else None
            stream = [r for r in after if r["ssrc"] == ssrc]
            figures = h.receive_figures(stream)
            sent = [r["sent"] for r in stream]
            marks = [t for t in reports.get(port, []) if start <= t <= end]
            recs = [e["client"] for e in qos if e["call_id"] == call]
            self.assertLessEqual(len(recs), len(marks), (call, recs, marks))
            cut, lost, raised = 0, 0, 0
            for n, (rec, mark) in enumerate(zip(recs, marks)):
                last = sum(1 for t in sent if t < mark)
                first = max(cut, sum(1 for t in sent if t < mark - CUT_WINDOW))
                candidates = [k for k in range(first, last + 1) if figures[k][0] == rec["rpc"]]
                self.assertTrue(candidates, (call, n, rec, figures[first][0], figures[last][0]))
                got = (rec["loss"], rec["dup"], rec["ooo"])
                options = []
                for k in reversed(candidates):
                    received, short, dup, ooo, _, _ = figures[k]
                    # The report's lost count is the largest shortfall seen at any report; at a
                    # report with none (late copies outnumbering the missing) the tester raises
                    # its expected count to the received one.
                    short += raised
                    want = (max(lost, short), dup - figures[cut][2], ooo - figures[cut][3])
                    options.append((k, want, max(0, -short)))
                k, want, more = next((o for o in options if o[1] == got), options[0])
                self.assertEqual(got, want, (call, n, rec, "truth", options))
                # The mean of the interarrival differences in the period, in ms as the record
                # holds it (truncated: its middle is compared).
                samples = figures[k][5] - figures[cut][5]
                if samples >= 100:
                    mean_ms = (figures[k][4] - figures[cut][4]) / samples / (SAMPLES_PER_SECOND // 1000)
                    ratios.append((rec["avgj"] + 0.5) / mean_ms)
                    self.assertLess(abs(rec["avgj"] + 0.5 - mean_ms), 0.1 * mean_ms, (call, n, rec, mean_ms))
                cut, lost, raised = k, want[0], raised + more
                compared += 1
        # Records with a whole period behind them: at least one a call of the first start and
        # one a call of the continued test.
        self.assertGreaterEqual(len(ratios), 4, ratios)
        print("truth: %d records compared, jitter ratios %.3f to %.3f"
              % (compared, min(ratios), max(ratios)), file=sys.stderr)


if __name__ == "__main__":
    unittest.main()
