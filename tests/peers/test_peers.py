#!/usr/bin/env python3
"""Tests of the two test peers: the test-server peer against sipp, tshark and a small UAC of its
own, and the impairment proxy against tshark captures on both of its sides."""

import hashlib
import json
import os
import random
import re
import socket
import struct
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peerharness as h  # noqa: E402

TONE = bytes.fromhex("ffa9a0a9ff292029") * 20  # 20 ms of a 1 kHz tone in G.711 mu-law


class PeerTest(unittest.TestCase):
    """Children are stopped and the scratch folder kept for a look when a test fails."""

    def setUp(self):
        self.folder = h.Folder("peers-%s-" % self._testMethodName)
        self.children = []

    def tearDown(self):
        for child in reversed(self.children):
            child.stop()
        result = getattr(getattr(self, "_outcome", None), "result", None)
        failed = result is None or any(test is self for test, _ in result.failures + result.errors)
        if not failed:
            self.folder.remove()
        else:
            print("kept", self.folder.path)

    def peer(self, *options, time_limit=60):
        child, port, log = h.start_peer(self.folder, *options, time_limit=time_limit)
        self.children.append(child)
        return child, port, log

    def proxy(self, target, count, *options, time_limit=60):
        child, front, truth = h.start_proxy(self.folder, target, count, *options, time_limit=time_limit)
        self.children.append(child)
        return child, front, truth

    def capture(self, capture_filter):
        cap = h.Capture(self.folder, capture_filter)
        self.children.append(cap.child)
        return cap


# ---------------------------------------------------------------------------------------------
# A small UAC for the scripted switches: plain SIP over UDP, one request at a time.

class MiniUac:
    def __init__(self, server_port):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]
        self.server = ("127.0.0.1", server_port)
        self.cseq = 0
        self.call_id = "%016x@127.0.0.1" % random.getrandbits(64)
        self.tag = "%08x" % random.getrandbits(32)
        self.to_tag = ""

    def close(self):
        self.sock.close()

    def send(self, method, uri, extra=(), body="", content_type="text/plain", cseq=None, to_tag=None):
        if cseq is None:
            self.cseq += 1
            cseq = self.cseq
        branch = "z9hG4bK%016x" % random.getrandbits(64)
        to = "<sip:%s>" % uri.split(":", 1)[1]
        tag = self.to_tag if to_tag is None else to_tag
        lines = ["%s %s SIP/2.0" % (method, uri),
                 "Via: SIP/2.0/UDP 127.0.0.1:%d;branch=%s" % (self.port, branch),
                 "Max-Forwards: 70",
                 "From: <sip:1@127.0.0.1:%d>;tag=%s" % (self.port, self.tag),
                 "To: " + to + (";tag=" + tag if tag else ""),
                 "Call-ID: " + self.call_id,
                 "CSeq: %d %s" % (cseq, method),
                 "Contact: <sip:1@127.0.0.1:%d>" % self.port]
        lines += list(extra)
        if body:
            lines.append("Content-Type: " + content_type)
        lines.append("Content-Length: %d" % len(body.encode()))
        self.sock.sendto(("\r\n".join(lines) + "\r\n\r\n" + body).encode(), self.server)

    def receive(self, timeout=5.0):
        """The next SIP message: (first line, headers dict of lower-case names, body), or None."""
        self.sock.settimeout(timeout)
        try:
            data, _ = self.sock.recvfrom(65535)
        except socket.timeout:
            return None
        head, _, body = data.decode().partition("\r\n\r\n")
        lines = head.split("\r\n")
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers.setdefault(name.strip().lower(), value.strip())
        return lines[0], headers, body

    def final(self, timeout=5.0):
        """The next final answer, provisional ones skipped."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            msg = self.receive(max(0.01, end - time.monotonic()))
            if msg is None:
                return None
            if not re.match(r"SIP/2.0 1\d\d ", msg[0]):
                return msg
        return None

    def call(self, code="T1234", offer=(18, 0), media_port=40000):
        sdp = ("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
               "m=audio %d RTP/AVP %s\r\n" % (media_port, " ".join(str(p) for p in offer)))
        uri = "sip:%s@127.0.0.1:%d" % (code, self.server[1])
        self.send("INVITE", uri, body=sdp, content_type="application/sdp")
        answer = self.final()
        if answer and answer[0].startswith("SIP/2.0 200"):
            self.to_tag = re.search(r"tag=([^;>\s]+)", answer[1]["to"]).group(1)
            self.send("ACK", uri, cseq=self.cseq)
        return answer

    def morvel(self, body, code="T1234"):
        self.send("MORVEL", "sip:%s@127.0.0.1:%d" % (code, self.server[1]), body=body)
        return self.final()


def body_fields(body):
    lines = [l for l in body.split("\r\n") if l]
    return lines[0], dict(l.split("=", 1) for l in lines[1:])


# ---------------------------------------------------------------------------------------------

class TestServerPeer(PeerTest):

    def test_sipp_call_validate_qos_bye_matches_tshark(self):
        """sipp calls through the proxy (loss, duplicates, reordering, jitter on the way in): the
        SIP decodes cleanly in tshark, and the server's QOS figures equal what tshark sees arrive."""
        target = h.free_ports(2, even=True)
        _, front, truth = self.proxy(target, 2, "--seed", "11",
                                     "--rule", "dir=up,loss=0.06,dup=0.03,uniform=4,reorder=0.04:45")
        _, port, log = self.peer("--media-ports", "%d-%d" % (target, target + 1),
                                 "--sdp-port-offset", str(front - target), "--media-start", "rtp")
        media = h.free_ports(4, even=True)  # sipp binds the audio and the video echo port (+2)
        cap = self.capture("udp and (port %d or portrange %d-%d or portrange %d-%d or portrange %d-%d)"
                           % (port, front, front + 1, target, target + 1, media, media + 1))
        with open(self.folder.file("stream.ulaw"), "wb") as f:
            f.write(TONE * 50)
        sipp = h.Child("sipp", ["sipp", "127.0.0.1:%d" % port, "-sf",
                                os.path.join(h.SCENARIOS, "uac_validate_qos.xml"), "-s", "T1234",
                                "-key", "line", "1", "-d", "3000", "-m", "1", "-i", "127.0.0.1",
                                "-mi", "127.0.0.1", "-mp", str(media), "-cp", str(h.free_ports(1)),
                                "-p", str(h.free_ports(1)), "-timeout", "25s", "-timeout_error", "-nostdin"],
                       self.folder.path)
        self.children.append(sipp)
        self.assertEqual(sipp.wait(40), 0, sipp.output())
        cap.stop()

        events = h.read_json_lines(log)
        kinds = [e["event"] for e in events]
        for kind in ("invite", "ack", "validate", "qos", "bye", "call_end"):
            self.assertIn(kind, kinds)
        invite = next(e for e in events if e["event"] == "invite")
        self.assertEqual((invite["answer"], invite["codec"], invite["called"]), (200, 0, "T1234"))
        qos = next(e for e in events if e["event"] == "qos")
        server = qos["server"]
        self.assertEqual((server["line"], server["codec"]), (1, 0))

        # The SIP of the call as tshark reads it: every message, no malformed packet or error.
        decode = ["-d", "udp.port==%d,sip" % port]
        rows = h.fields(cap.read(*decode, "-Y", "sip", "-T", "fields", "-E", "separator=/t",
                                 "-e", "sip.Method", "-e", "sip.Status-Code", "-e", "sip.CSeq.method",
                                 "-e", "_ws.expert.severity", "-e", "_ws.malformed"))
        seen = {(r[0], r[1] if len(r) > 1 else "", r[2] if len(r) > 2 else "") for r in rows}
        for method in ("INVITE", "ACK", "MORVEL", "BYE"):
            self.assertIn((method, "", method), seen)
        for method in ("INVITE", "MORVEL", "BYE"):
            self.assertIn(("", "200", method), seen)
        for r in rows:
            self.assertEqual(r[3:], [""] * (len(r) - 3), r)
        verbose = cap.read(*decode, "-Y", "sip", "-V")
        self.assertNotIn("Malformed", verbose)
        self.assertIn("Media Port: %d" % front, verbose)  # the SDP answer names the proxy's port
        for text in ("type=VALIDATE", "result=valid", "type=QOS", "rpc=%d" % server["rpc"]):
            self.assertIn(text, verbose)

        # The stream that reached the peer (proxy front -> peer media port), as tshark sees it.
        streams = cap.read("-q", "-d", "udp.port==%d,rtp" % target, "-z", "rtp,streams")
        row = next(l for l in streams.splitlines() if re.search(r"\s%d\s+127\.0\.0\.1\s+%d\s" % (front, target), l))
        cols = row.split()
        packets, lost = int(cols[8]), int(cols[9])
        mean_jitter, max_jitter = float(cols[15]), float(cols[16])
        seqs = [int(r[0]) for r in h.fields(cap.read("-d", "udp.port==%d,rtp" % target, "-Y",
                                                     "udp.dstport == %d && rtp" % target, "-T", "fields",
                                                     "-e", "rtp.seq"))]
        self.assertEqual(len(seqs), packets)
        dup = len(seqs) - len(set(seqs))
        ooo, highest, seen_seq = 0, None, set()
        for s in seqs:
            if s not in seen_seq and highest is not None and s < highest:
                ooo += 1
            seen_seq.add(s)
            highest = s if highest is None else max(highest, s)
        self.assertGreater(lost + dup, 0, "the proxy should have dropped some")
        self.assertEqual(server["rpc"], packets - dup)
        self.assertEqual(server["dup"], dup)
        self.assertEqual(server["ooo"], ooo)
        self.assertEqual(server["loss"], lost + dup)  # tshark counts duplicates as received
        # And the proxy's truth: every drop between the first and the last packet through is a
        # loss (one outside them cannot be seen by any receiver).
        up = [r for r in h.read_json_lines(truth) if r.get("event") == "packet" and r["dir"] == "up"
              and r["kind"] == "rtp"]
        base = min(up, key=lambda r: r["n"])["seq"]
        through = [(r["seq"] - base) & 0xFFFF for r in up if r["action"] not in ("drop", "burst")]
        self.assertEqual(server["loss"], sum(1 for r in up if r["action"] in ("drop", "burst")
                                             and min(through) < (r["seq"] - base) & 0xFFFF < max(through)))
        jitter = qos["period_jitter_ms"]
        self.assertAlmostEqual(jitter["mean"], mean_jitter, delta=0.1 * mean_jitter)
        self.assertAlmostEqual(jitter["max"], max_jitter, delta=0.1 * max_jitter)
        self.assertEqual(server["avgj"], int(jitter["mean"]))
        self.assertEqual(server["maxj"], int(jitter["max"]))

    def test_stun_answers_decoded_by_tshark(self):
        """Each STUN answer mode, switched through the control file, as tshark decodes it."""
        control = self.folder.file("control")
        with open(control, "w") as f:
            f.write("stun=ok\n")
        _, port, log = self.peer("--control", control)
        probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        probe.bind(("127.0.0.1", 0))
        probe_port = probe.getsockname()[1]
        cap = self.capture("udp and port %d" % probe_port)
        tid = b"127.0.0.1".ljust(16, b"\0")  # the tester's source address as the transaction ID
        modes = ["ok", "none", "wrong-id", "error", "attributes"]
        for mode in modes:
            if mode != "ok":
                h.set_control(control, "stun=%s\n" % mode, log)
            probe.sendto(b"\x00\x01\x00\x00" + tid, ("127.0.0.1", port))
            probe.settimeout(1.0 if mode == "none" else 5.0)
            try:
                answer = probe.recv(2048)
            except socket.timeout:
                answer = None
            self.assertEqual(answer is None, mode == "none", mode)
        probe.close()
        cap.stop()
        # RFC 3489 messages (no magic cookie): tshark's classic STUN dissector (found by its
        # heuristic), which also pairs an answer with its request by transaction ID.
        rows = h.fields(cap.read("-Y", "udp.srcport == %d" % port,
                                 "-T", "fields", "-E", "separator=/t", "-e", "classicstun.type",
                                 "-e", "classicstun.id", "-e", "classicstun.length", "-e", "classicstun.att.ipv4",
                                 "-e", "classicstun.att.port", "-e", "classicstun.response_to",
                                 "-e", "_ws.malformed", "-e", "_ws.expert.severity"))
        self.assertEqual(len(rows), 4, rows)
        for r in rows:
            r += [""] * (8 - len(r))
            r[0], r[2] = int(r[0], 0), int(r[2], 0)
        tid_hex = tid.hex()
        ok, wrong, error, attributes = rows
        self.assertEqual(ok[:3], [0x0101, tid_hex, 0])
        self.assertNotEqual(ok[5], "")
        self.assertEqual(wrong[0], 0x0101)
        self.assertNotEqual(wrong[1], tid_hex)
        self.assertEqual(wrong[5], "")
        self.assertEqual(error[:2], [0x0111, tid_hex])
        self.assertEqual(attributes[:5], [0x0101, tid_hex, 12, "127.0.0.1", str(probe_port)])
        for r in rows:
            self.assertEqual(r[6:], ["", ""], r)

    def test_register_digest_challenge(self):
        """A REGISTER is challenged; the RFC 2617 answer without qop (computed here with hashlib)
        is taken, a wrong password is challenged again, and so is an unknown nonce."""
        _, port, log = self.peer("--auth-realm", "tests.example", "--auth-user", "morvel",
                                 "--auth-password", "dummypw")
        uac = MiniUac(port)
        self.addCleanup(uac.close)
        uri = "sip:127.0.0.1:%d" % port
        uac.send("REGISTER", uri, extra=["Expires: 3600"])
        first, headers, _ = uac.final()
        self.assertTrue(first.startswith("SIP/2.0 401"), first)
        challenge = headers["www-authenticate"]
        realm = re.search(r'realm="([^"]+)"', challenge).group(1)
        nonce = re.search(r'nonce="([^"]+)"', challenge).group(1)
        self.assertEqual(realm, "tests.example")

        def md5(text):
            return hashlib.md5(text.encode()).hexdigest()

        cases = [("dummypw", nonce, "200"), ("wrong", nonce, "401"), ("dummypw", "0" * 32, "401")]
        for password, used_nonce, expected in cases:
            response = md5("%s:%s:%s" % (md5("morvel:%s:%s" % (realm, password)), used_nonce,
                                         md5("REGISTER:" + uri)))
            auth = ('Digest username="morvel", realm="%s", nonce="%s", uri="%s", response="%s", algorithm=MD5'
                    % (realm, used_nonce, uri, response))
            uac.send("REGISTER", uri, extra=["Expires: 3600", "Authorization: " + auth])
            answer = uac.final()
            self.assertIsNotNone(answer)
            self.assertTrue(answer[0].startswith("SIP/2.0 " + expected), (password, answer[0]))
        states = [e["auth"] for e in h.read_json_lines(log) if e["event"] == "register"]
        self.assertEqual(states, ["challenged", "ok", "failed", "stale"])

    def test_validate_answers(self):
        """VALIDATE answers by the switches: a known code, an unknown code, a completed test, a new
        server name and the server clock offset; QOS answers carry the scripted test state."""
        control = self.folder.file("control")
        with open(control, "w") as f:
            f.write("clock-offset=-3600\nserver-name=other.example\n")
        _, port, log = self.peer("--control", control, "--test-codes", "T1234", "--g729-lines", "3",
                                 "--g711-lines", "2", "--resolution", "7", "--clock-offset", "-3600")
        uac = MiniUac(port)
        self.addCleanup(uac.close)
        self.assertTrue(uac.call()[0].startswith("SIP/2.0 200"))

        answer = uac.morvel("type=VALIDATE\r\ntest=T1234\r\n")
        kind, f = body_fields(answer[2])
        self.assertEqual(kind, "type=VALIDATE")
        self.assertEqual((f["result"], f["G729"], f["G711"], f["resolution"], f["Server"]),
                         ("valid", "3", "2", "7", "other.example"))
        self.assertAlmostEqual(int(f["timestamp"]), time.time() - 3600, delta=5)
        self.assertEqual(answer[1]["content-type"], "text/plain")

        self.assertEqual(body_fields(uac.morvel("type=VALIDATE\r\ntest=X999\r\n")[2])[1]["result"], "invalid")

        h.set_control(control, "clock-offset=0\nserver-name=\nvalidate-result=completed\ntest-state=completed\n", log)
        f = body_fields(uac.morvel("type=VALIDATE\r\ntest=T1234\r\n")[2])[1]
        self.assertEqual(f["result"], "completed")
        self.assertNotIn("Server", f)
        kind, f = body_fields(uac.morvel("type=QOS\r\nline=4\r\ncodec=18\r\ntime=1\r\nrpc=0\r\n")[2])
        self.assertEqual((kind, f["line"], f["codec"], f["state"]), ("type=QOS", "4", "18", "completed"))
        self.assertAlmostEqual(int(f["time"]), time.time(), delta=5)

        # Outside a dialog a MORVEL is refused.
        uac.to_tag = "nosuchtag"
        self.assertTrue(uac.morvel("type=QOS\r\nline=4\r\n")[0].startswith("SIP/2.0 481"))

    def test_call_faults(self):
        """503 from the fourth INVITE on, a BYE from the server after the scripted time, an offer
        without G.729 or G.711, and silence when told to stop answering."""
        control = self.folder.file("control")
        open(control, "w").close()
        _, port, log = self.peer("--control", control, "--reject-invite", "503", "--reject-from", "4",
                                 "--drop-after", "0.5", "--media", "none")
        first = MiniUac(port)
        self.addCleanup(first.close)
        self.assertTrue(first.call()[0].startswith("SIP/2.0 200"))
        bye = first.receive(5.0)
        self.assertIsNotNone(bye)
        self.assertTrue(bye[0].startswith("BYE "), bye[0])
        self.assertIn(first.tag, bye[1]["to"])

        cases = [((18, 0), "200"), ((9, 3), "488"), ((0,), "503")]
        for offer, status in cases:
            uac = MiniUac(port)
            self.addCleanup(uac.close)
            self.assertTrue(uac.call(offer=offer)[0].startswith("SIP/2.0 " + status), (offer, status))

        h.set_control(control, "silent=1\n", log)
        uac = MiniUac(port)
        self.addCleanup(uac.close)
        uac.send("OPTIONS", "sip:127.0.0.1:%d" % port)
        self.assertIsNone(uac.receive(1.0))

    def test_exits_by_itself_and_on_sigterm(self):
        child, _, log = self.peer(time_limit=1.5)
        self.assertEqual(child.wait(15), 0)
        self.assertEqual(h.read_json_lines(log)[-1]["reason"], "time limit")
        child, _, log = self.peer(time_limit=60)
        start = time.monotonic()
        self.assertEqual(child.stop(), 0)
        self.assertLess(time.monotonic() - start, 5)
        self.assertEqual(h.read_json_lines(log)[-1]["event"], "exit")


# ---------------------------------------------------------------------------------------------

def rtp(seq, ssrc, ts):
    return struct.pack("!BBHII", 0x80, 0, seq & 0xFFFF, ts & 0xFFFFFFFF, ssrc) + TONE


class AudioCheck(unittest.TestCase):
    """The peer's G.711 decoding, which tells prompt audio from silence, against Python's audioop."""

    def test_g711_decoding_agrees_with_audioop(self):
        import warnings
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            import audioop
        import testserver
        rng = random.Random(5)
        for codec, decode, reference in ((0, testserver.ulaw_decode, audioop.ulaw2lin),
                                         (8, testserver.alaw_decode, audioop.alaw2lin)):
            everything = bytes(range(256))
            self.assertEqual(struct.pack("<256h", *map(decode, everything)), reference(everything, 2))
            for _ in range(500):
                payload = bytes(rng.getrandbits(8) for _ in range(rng.randint(1, 160)))
                peak = testserver.DECODED_PEAK[codec][max(payload.translate(testserver.RANK[codec]))]
                self.assertEqual(peak, audioop.max(reference(payload, 2), 2), (codec, payload.hex()))


class ImpairmentProxy(PeerTest):

    def stream_through(self, front, target, count, interval, both=True):
        """`count` RTP packets up from a tester socket, and as many down from a socket on the
        target port once the first one is through; sent every `interval` seconds."""
        tester = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        tester.bind(("127.0.0.1", 0))
        server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        server.bind(("127.0.0.1", target))
        self.addCleanup(tester.close)
        self.addCleanup(server.close)
        server.setblocking(False)
        start = time.monotonic()
        for i in range(count):
            tester.sendto(rtp(1000 + i, 0x11111111, 160 * i), ("127.0.0.1", front))
            if both and i > 0:
                server.sendto(rtp(5000 + i, 0x22222222, 160 * i), ("127.0.0.1", front))
            delay = start + (i + 1) * interval - time.monotonic()
            if delay > 0:
                time.sleep(delay)
        time.sleep(0.3)
        return tester.getsockname()[1]

    def test_truth_equals_capture_on_both_sides(self):
        """Every datagram the truth log says was dropped is missing on the far side, every
        duplicate arrives twice, and each delay equals the capture's within a millisecond."""
        target = h.free_ports(1)
        _, front, truth = self.proxy(target, 1, "--seed", "5",
                                     "--rule", "dir=up,loss=0.1,dup=0.05,delay=15,uniform=5",
                                     "--rule", "dir=down,gilbert=0.1:0.4,normal=4,delay=5,reorder=0.1:30")
        cap = self.capture("udp and (port %d or port %d)" % (front, target))
        tester_port = self.stream_through(front, target, 300, 0.005)
        cap.stop()
        self.children[0].stop()

        frames = h.fields(cap.read("-d", "udp.port==%d,rtp" % front, "-d", "udp.port==%d,rtp" % target,
                                   "-T", "fields", "-E", "separator=/t", "-e", "frame.time_epoch",
                                   "-e", "udp.srcport", "-e", "udp.dstport", "-e", "rtp.seq",
                                   "-e", "rtp.timestamp"))
        legs = {}  # (from port, to port) -> seq -> [capture times]
        stamps = {}  # seq -> RTP timestamp as the dissector reads it
        for t, src, dst, seq, stamp in frames:
            legs.setdefault((int(src), int(dst)), {}).setdefault(int(seq), []).append(float(t))
            stamps[int(seq)] = int(stamp)
        sides = {"up": ((tester_port, front), (front, target)), "down": ((target, front), (front, tester_port))}
        records = [r for r in h.read_json_lines(truth) if r.get("event") == "packet"]
        self.assertGreater(len(records), 500)
        actions = {}
        # The truth is the delay each datagram really had (checked against the capture above); how
        # closely the proxy keeps to the delay it drew depends on the machine's load, so only the
        # typical datagram is held to it.
        lateness = []
        waits = []
        for r in records:
            near, far = (legs.get(k, {}) for k in sides[r["dir"]])
            seq = r["seq"]
            self.assertEqual(len(near.get(seq, [])), 1, r)
            self.assertEqual(r["ts"], stamps[seq], r)
            actions.setdefault((r["dir"], seq), []).append(r)
        for (direction, seq), rs in actions.items():
            near, far = (legs.get(k, {}) for k in sides[direction])
            kinds = sorted(r["action"] for r in rs)
            if kinds[0] in ("drop", "burst", "nolatch"):
                self.assertNotIn(seq, far, rs)
                continue
            arrivals = sorted(far.get(seq, []))
            self.assertEqual(len(arrivals), len(rs), rs)  # once, or twice for a duplicate
            for r, arrival in zip(sorted(rs, key=lambda r: r["sent"]), arrivals):
                measured = (arrival - near[seq][0]) * 1000
                # The capture sees a datagram reach the proxy before the proxy reads it, so the
                # capture's delay is the truth's plus the proxy's wait to be scheduled: never
                # shorter, and close to it for the typical datagram.
                self.assertGreaterEqual(measured, r["actual_ms"] - 0.5, r)
                waits.append(measured - r["actual_ms"])
                lateness.append(abs(r["actual_ms"] - r["delay_ms"]))
        waits.sort()
        self.assertLess(waits[len(waits) // 2], 1.0, waits[-10:])
        lateness.sort()
        self.assertLess(lateness[len(lateness) // 2], 5.0, lateness[-10:])
        counts = {}
        for r in records:
            counts[r["action"]] = counts.get(r["action"], 0) + 1
        for action in ("pass", "drop", "burst", "dup", "reorder"):
            self.assertGreater(counts.get(action, 0), 0, counts)

        # The per-period sums agree with the packets.
        periods = [r for r in h.read_json_lines(truth) if r.get("event") == "period"]
        for direction in ("up", "down"):
            rs = [r for r in records if r["dir"] == direction]
            ps = [p for p in periods if p["dir"] == direction]
            self.assertEqual(sum(p["packets"] for p in ps), sum(1 for r in rs if r["action"] != "dup"))
            self.assertEqual(sum(p["dropped"] for p in ps), sum(1 for r in rs if r["action"] in ("drop", "burst")))
            self.assertEqual(sum(p["duplicated"] for p in ps), sum(1 for r in rs if r["action"] == "dup"))

    def test_silence_after_a_loss_read_by_tshark(self):
        """With silence=3 the three RTP datagrams after each one lost go on as comfort noise: in
        tshark, RFC 3389's form (payload type 13, no marker, padding, extension or CSRC, the noise
        level alone as payload) with the sequence number, timestamp and SSRC they came with, a
        second copy of one too; no datagram of a silence is lost, and the truth marks exactly
        those."""
        silence = 3
        target = h.free_ports(1)
        _, front, truth = self.proxy(target, 1, "--seed", "11", "--rule", "dir=up,loss=0.05,dup=0.05,silence=%d"
                                     % silence)
        cap = self.capture("udp and (port %d or port %d)" % (front, target))
        tester_port = self.stream_through(front, target, 400, 0.002, both=False)
        cap.stop()
        self.children[0].stop()

        fields = ("udp.srcport", "udp.dstport", "udp.length", "rtp.seq", "rtp.timestamp", "rtp.ssrc", "rtp.p_type",
                  "rtp.marker", "rtp.padding", "rtp.ext", "rtp.cc", "rtp.payload")
        arguments = ["-d", "udp.port==%d,rtp" % front, "-d", "udp.port==%d,rtp" % target, "-T", "fields",
                     "-E", "separator=/t"]
        for f in fields:
            arguments += ["-e", f]
        near, far = {}, {}  # seq -> [dissected datagrams]
        for row in h.fields(cap.read(*arguments)):
            d = dict(zip(fields, row))
            leg = near if (int(d["udp.srcport"]), int(d["udp.dstport"])) == (tester_port, front) else far
            leg.setdefault(int(d["rtp.seq"]), []).append(d)
        # Both legs read as RTP: a port left to tshark's own port table can name another protocol
        # (13400 is DoIP's), whose dissector then calls the datagram malformed.
        self.assertEqual(cap.read("-d", "udp.port==%d,rtp" % front, "-d", "udp.port==%d,rtp" % target,
                                  "-Y", "_ws.malformed || _ws.expert"), "")

        records = sorted((r for r in h.read_json_lines(truth) if r.get("event") == "packet"),
                         key=lambda r: (r["n"], r["action"] == "dup"))
        left, drops, noise = 0, 0, 0
        for r in records:
            seq = r["seq"]
            if r["action"] == "dup":
                self.assertEqual(r.get("cn", False), previous.get("cn", False), r)
                continue
            previous = r
            if r["action"] in ("drop", "burst"):
                self.assertEqual(left, 0, "a datagram of a silence was lost: %s" % r)
                self.assertNotIn(seq, far, r)
                left, drops = silence, drops + 1
                continue
            self.assertEqual(r.get("cn", False), left > 0, r)
            sent = far.get(seq, [])
            self.assertEqual(len(sent), 2 if any(o["action"] == "dup" and o["n"] == r["n"] for o in records) else 1, r)
            came = near[seq][0]
            for d in sent:
                for f in ("rtp.seq", "rtp.timestamp", "rtp.ssrc"):
                    self.assertEqual(d[f], came[f], (f, r))
                if left > 0:
                    self.assertEqual((d["rtp.p_type"], d["rtp.payload"], d["udp.length"]), ("13", "40", "21"), r)
                    self.assertEqual((d["rtp.marker"], d["rtp.padding"], d["rtp.ext"], d["rtp.cc"]),
                                     ("0", "0", "0", "0"), r)
                else:
                    self.assertEqual(d["rtp.payload"], came["rtp.payload"], r)
            if left > 0:
                left, noise = left - 1, noise + 1
        self.assertGreaterEqual(drops, 5)
        self.assertEqual(noise, silence * drops - left)
        periods = [p for p in h.read_json_lines(truth) if p.get("event") == "period"]
        self.assertEqual(sum(p["comfort_noise"] for p in periods), noise)

    def decisions(self, seed, rule, count=400):
        target = h.free_ports(1)
        child, front, truth = h.start_proxy(self.folder, target, 1, "--seed", str(seed), "--rule", rule,
                                            time_limit=30)
        self.children.append(child)
        self.stream_through(front, target, count, 0.0005, both=False)
        child.stop()
        self.children.remove(child)
        # Drops are written when decided and the rest when sent: order by stream position.
        return sorted((r["dir"], r["n"], r["seq"], r["action"], r.get("delay_ms"))
                      for r in h.read_json_lines(truth) if r.get("event") == "packet")

    def test_same_seed_same_log(self):
        rule = "dir=up,loss=0.1,gilbert=0.05:0.3,dup=0.05,uniform=3,normal=2,reorder=0.05:10"
        first = self.decisions(42, rule)
        self.assertEqual(len(first), 400 + sum(1 for d in first if d[3] == "dup"))
        self.assertEqual(self.decisions(42, rule), first)
        self.assertNotEqual(self.decisions(43, rule), first)

    def test_gilbert_bursts(self):
        """The two-state model with p=0.05, r=0.25 loses p/(p+r) of the datagrams in runs of mean
        length 1/r, while plain loss of the same rate gives runs near 1."""
        def runs(decisions):
            lengths, run = [], 0
            for d in decisions:
                if d[3] in ("drop", "burst"):
                    run += 1
                elif d[3] != "dup":
                    if run:
                        lengths.append(run)
                    run = 0
            lost = sum(lengths) + run
            return lost / 3000.0, sum(lengths) / max(1, len(lengths))

        rate, mean_run = runs(self.decisions(7, "dir=up,gilbert=0.05:0.25", count=3000))
        self.assertAlmostEqual(rate, 0.05 / 0.30, delta=0.04)
        self.assertAlmostEqual(mean_run, 4.0, delta=1.0)
        rate, mean_run = runs(self.decisions(7, "dir=up,loss=0.167", count=3000))
        self.assertAlmostEqual(rate, 0.167, delta=0.03)
        self.assertLess(mean_run, 1.5)


if __name__ == "__main__":
    unittest.main()
