#!/usr/bin/env python3
"""A whole test run by the command-line driver against the test-server peer on loopback, with the
impairment proxy on the way from the server's media to the tester.

One run: the Test Code is validated, the test calls go up in G.729 and G.711, QoS records pass
both ways; the server drops every call, so the tester restarts the test; the driver is killed
and started again, continues the test it finds stopped, and ends when the server reports the
test completed. Then the test log is checked against the peer's log: every record the tester
sent and every answer it got, exactly.

Every child has its own time limit and is waited for with a bound (peerharness).
"""

import os
import shutil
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
DOWN_RULE = "dir=down,loss=0.03,dup=0.02,reorder=0.02:45,uniform=2"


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


def disjoint_free_ports(count, taken, even=False):
    """A run of free ports (h.free_ports) that overlaps none of the [low, high) ranges in taken."""
    for _ in range(100):
        base = h.free_ports(count, even=even)
        if all(base + count <= low or high <= base for low, high in taken):
            return base
    raise RuntimeError("no run of %d free ports clear of %s" % (count, taken))


def signed(value):
    return value - (1 << 32) if value >= 1 << 31 else value


@unittest.skipUnless(DRIVER and os.access(DRIVER, os.X_OK), "VQ_DRIVER must name the built driver")
class EndToEnd(unittest.TestCase):

    def setUp(self):
        self.folder = h.Folder("vq-e2e-")
        self.children = []
        self.ok = False
        os.environ["XDG_DATA_HOME"] = self.folder.file("data")
        # Without a runtime folder the one-instance lock lies in the data folder: drivers of
        # other tests running at once never see this one.
        os.environ.pop("XDG_RUNTIME_DIR", None)

    def tearDown(self):
        for c in reversed(self.children):
            c.stop()
        if self.ok:
            shutil.rmtree(self.folder.path, ignore_errors=True)
        else:
            print("kept for inspection: " + self.folder.path, file=sys.stderr)

    def start_driver(self, *args):
        name = self.folder.unique("driver")
        child = h.Child(name, [DRIVER, "--tick-ms", "100", "--time-limit", "150"] + list(args), self.folder.path)
        self.children.append(child)
        return child

    def events(self, kind):
        return [e for e in h.read_json_lines(self.log) if e["event"] == kind]

    def wait_events(self, kind, count, timeout, what):
        got = h.wait_for(lambda: len(self.events(kind)) >= count, timeout, step=0.2)
        self.assertTrue(got, "%s: %d %s events of %d in %d s\n%s" % (what, len(self.events(kind)), kind, count,
                                                                     timeout, self.outputs()))

    def outputs(self):
        return "\n".join("--- %s\n%s" % (c.name, c.output()) for c in self.children if c.name.startswith("driver"))

    def test_whole_test_with_restart_and_continue_through_the_proxy(self):
        # Ports: the peer's media behind the proxy's front ports; the tester's SIP and its 250
        # lines' RTP and RTCP ports in free ranges of their own.
        target = h.free_ports(40, even=True)
        proxy, front, _ = h.start_proxy(self.folder, target, 40, "--seed", "30", "--rule", DOWN_RULE,
                                        time_limit=200)
        self.children.append(proxy)
        control = self.folder.file("control")
        with open(control, "w") as f:
            f.write("test-state=running\n")
        peer, port, self.log = h.start_peer(
            self.folder, "--g729-lines", str(G729_LINES), "--g711-lines", str(G711_LINES), "--test-codes", CODE,
            "--media-ports", "%d-%d" % (target, target + 39), "--sdp-port-offset", str(front - target),
            "--control", control, "--seed", "30", time_limit=200)
        self.children.append(peer)
        # The tester binds all its RTP and RTCP ports at its start; the peer's media ports are
        # bound only per call, so a probe alone could hand the tester a range over them.
        taken = [(target, target + 40), (front, front + 40), (port, port + 1)]
        sip = disjoint_free_ports(4, taken)
        taken.append((sip, sip + 4))
        rtp = disjoint_free_ports(1000, taken, even=True)
        os.makedirs(self.folder.file("data/Morvella"), mode=0o700)
        with open(self.folder.file("data/Morvella/Morvella.ini"), "w") as f:
            f.write("SipStartPort = %d\nSipEndPort = %d\nRtpStartPort = %d\nRtpEndPort = %d\n"
                    % (sip, sip + 3, rtp, rtp + 500))
        calls = 1 + G729_LINES + G711_LINES  # the validation call and the test calls

        # The first start: validation, the test calls, QoS records both ways.
        first = self.start_driver("--server", "127.0.0.1:%d" % port, "--interface", "lo", CODE)
        self.wait_events("ack", calls, 40, "first start")
        self.wait_events("qos", 2 * (calls - 1), 40, "records of the first start")
        validate = self.events("validate")[0]
        self.assertEqual((validate["test"], validate["answer"]["result"]), (CODE, "valid"))
        # The user agent registered at its start, with a contact on its own SIP port.
        self.assertTrue(any(e["expires"] != "0" and any(":%d" % p in c for p in range(sip, sip + 4) for c in e["contacts"])
                            for e in self.events("register")), self.events("register"))
        invites = self.events("invite")
        self.assertEqual([(e["line"], e["codec"], e["called"]) for e in invites[:calls]],
                         [("0", 18, CODE), ("1", 18, CODE), ("2", 0, CODE)])

        # The server drops every call: the tester restarts the test on its own.
        h.set_control(control, "test-state=running\ndrop-all=1\n", self.log)
        records = len(self.events("qos"))
        self.wait_events("ack", 2 * calls, 60, "restart after the lost calls")
        self.assertEqual(len(self.events("validate")), 2)

        # Killed while the test runs, and started again: it continues the test it finds stopped.
        # The kill comes between two exchanges of records (10 s apart), so that every answer the
        # server gave has reached the test log.
        self.wait_events("qos", records + calls - 1, 20, "records of the restarted calls")
        time.sleep(1)
        first.kill()
        second = self.start_driver()
        self.wait_events("ack", 3 * calls, 60, "continue after the kill")
        # The second process registered too.
        self.assertGreaterEqual(len([e for e in self.events("register") if e["expires"] != "0"]), 2)
        records = len(self.events("qos"))
        self.wait_events("qos", records + 2 * (calls - 1), 40, "records after the continue")

        # The server reports the test completed: the run ends with it.
        h.set_control(control, "test-state=completed\n", self.log)
        self.assertEqual(second.wait(60), 0, self.outputs())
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
                        value = signed(got[k]) if k in ("rpc", "loss") else got[k]
                        self.assertEqual(value, want[k], (remote, line, k, got, want))
        self.assertEqual({r["codec"] for r in records}, {18, 0})

        self.ok = True


if __name__ == "__main__":
    unittest.main()
