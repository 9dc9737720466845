#!/usr/bin/env python3
"""Comfort noise after a loss, from outside: the driver runs its two test calls (G.729 on line 1,
G.711 on line 2) against the test-server peer, whose media reaches it through the impairment
proxy. On the way down the proxy loses one of the peer's RTP packets now and then and sends the
next SILENCE packets on as comfort noise (RFC 3389, payload type 13) in their own sequence
numbers: a silence that begins just after a loss.

Every record the driver writes of a test call is checked against the proxy's truth: the packets
lost so far (one per packet the proxy dropped), the longest run of lost numbers in the record's
period (1: a drop is followed by a silence, never by another drop), and no duplicates or
out-of-order packets. Read with the independent reader of the test log's format (tests/testlog).
Every child has its own time limit, every wait ends by one deadline BUDGET seconds after the
start, and a wait on the driver also ends when it exits.
"""

import os
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "peers"))
import peerharness as h  # noqa: E402

DRIVER = os.environ.get("VQ_DRIVER", "")
CODE = "SILENCE-1"
SILENCE = 3
DOWN_RULE = "dir=down,loss=0.02,silence=%d" % SILENCE
LINES = ("1", "2")
# Records of each test line to compare: the first may cover only part of a period.
RECORDS = 4
BUDGET = 150
CHILD_MARGIN = 20


@unittest.skipUnless(DRIVER and os.access(DRIVER, os.X_OK), "VQ_DRIVER must name the built driver")
class ComfortNoise(unittest.TestCase):

    def setUp(self):
        self.deadline = time.monotonic() + BUDGET
        self.folder = h.Folder("vq-comfortnoise-")
        self.children = []
        self.ok = False

    def tearDown(self):
        self.folder.end(self.children, self.ok)

    def left(self):
        return max(0.0, self.deadline - time.monotonic())

    def events(self, kind):
        return [e for e in h.read_json_lines(self.log) if e["event"] == kind]

    def wait(self, predicate):
        """Waits until predicate holds, the driver exits or the deadline passes; whether it held."""
        h.wait_for(lambda: predicate() or self.driver.proc.poll() is not None, self.left(), step=0.2)
        return bool(predicate())

    def failure(self, what):
        status = self.driver.proc.poll()
        state = "the driver exited with %s" % status if status is not None else "the deadline passed"
        return "%s: %s, %.0f s into the test\n%s" % (what, state, BUDGET - self.left(), self.driver.output())

    def test_a_silence_after_a_loss_counts_one_loss(self):
        peer = h.ProxiedPeer(self.folder, self.children, 8, 53, DOWN_RULE, "--g729-lines", "1", "--g711-lines", "1",
                             "--test-codes", CODE, time_limit=BUDGET + CHILD_MARGIN)
        self.log = peer.log
        data = h.driver_data_folder(self.folder, h.free_ports(4), h.free_ports(1000, even=True))
        self.driver = h.Child("driver", [
            "env", "-u", "XDG_RUNTIME_DIR", "XDG_DATA_HOME=" + data, DRIVER, "--server", "127.0.0.1:%d" % peer.port,
            "--interface", "lo", "--tick-ms", "100", "--time-limit", str(int(self.left()) + CHILD_MARGIN), CODE],
            self.folder.path)
        self.children.append(self.driver)

        def records_sent():
            return {line: sum(1 for e in self.events("qos") if str(e["line"]) == line) for line in LINES}
        self.assertTrue(self.wait(lambda: all(n >= RECORDS for n in records_sent().values())),
                        self.failure("%d records of each test call (%s)" % (RECORDS, records_sent())))
        h.set_control(peer.control, "test-state=completed\n", self.log, timeout=self.left())
        self.assertTrue(self.wait(lambda: self.driver.proc.poll() is not None), self.failure("the end of the run"))
        self.assertEqual(self.driver.proc.returncode, 0, self.driver.output())
        peer.proxy.stop()

        truth = h.read_json_lines(peer.truth)
        invites = {e["line"]: e for e in self.events("invite") if e.get("answer") == 200}
        records = h.read_test_log(os.path.join(data, "Morvella", "%s.voip" % CODE))
        report, checks, silences = [], [], {}
        for line in LINES:
            port, start = invites[line]["local_media"][1], invites[line]["t"]
            stream = h.stream_down(truth, port, start)
            self.assertTrue(stream, "nothing went down to line %s" % line)
            ssrc = stream[0]["ssrc"]
            figures = h.receive_figures(stream)
            runs = h.loss_runs(stream)
            # What the proxy did to the stream, in the order the peer sent it.
            dropped = sorted(p["n"] for p in truth if p.get("event") == "packet" and p["dir"] == "down"
                             and p["port"] == port and p["kind"] == "rtp" and p["ssrc"] == ssrc
                             and p["action"] in ("drop", "burst"))
            local = [r for r in records if r["line"] == int(line) and r["remote"] == 0]
            self.assertGreaterEqual(len(local), RECORDS, (line, records))
            cut = 0
            for r in local:
                # The received count pins the prefix of the stream the record was made at: the
                # rule makes no duplicates, so each packet taken counts one.
                k = r["rpc"]
                self.assertTrue(cut <= k <= len(stream), (line, r, len(stream)))
                truly_dropped = sum(1 for n in dropped if k and stream[0]["n"] < n < stream[k - 1]["n"])
                want = {"loss": figures[k][1], "conl": max(runs[cut:k], default=0),
                        "dup": figures[k][2] - figures[cut][2], "ooo": figures[k][3] - figures[cut][3]}
                got = {"loss": h.signed(r["loss"]), "conl": r["conl"], "dup": r["dup"], "ooo": r["ooo"]}
                checks.append((line, r, got, want, truly_dropped))
                report.append("line %s: rpc %d, loss %d (dropped %d), conl %d (truth %d), dup %d, ooo %d"
                              % (line, k, got["loss"], truly_dropped, got["conl"], want["conl"], got["dup"],
                                 got["ooo"]))
                cut = k
            silences[line] = (checks[-1][4], sum(1 for p in stream[:cut] if p.get("cn")))
            report.append("line %s: %d packets down, %d dropped, %d sent on as comfort noise"
                          % (line, cut, silences[line][0], silences[line][1]))
        print("\n".join(report), file=sys.stderr)

        for line, r, got, want, truly_dropped in checks:
            self.assertEqual(got, want, (line, r, report))
            self.assertEqual(got["loss"], truly_dropped, (line, r, report))
        # The calls ran long enough for silences after losses to be what was measured: on each
        # line at least ten of them, each of SILENCE comfort-noise packets (the last one may have
        # been cut short by the last record).
        for line in LINES:
            drops, noise = silences[line]
            self.assertGreaterEqual(drops, 10, report)
            self.assertGreaterEqual(noise, SILENCE * (drops - 1), report)
            self.assertEqual(max(c[3]["conl"] for c in checks if c[0] == line), 1, report)
        self.ok = True


if __name__ == "__main__":
    unittest.main()
