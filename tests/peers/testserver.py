#!/usr/bin/env python3
"""A test-server peer for the line tester, written from the protocol texts alone.

It plays the remote test server over UDP: it answers STUN Binding Requests and SIP on one port,
takes REGISTER (with an optional digest challenge), answers INVITEs for G.729 and G.711 with an
SDP answer, sends RTP (generated 20 ms frames or an echo of what it receives) and RTCP sender
reports, and answers in-dialog MORVEL requests: "type=VALIDATE" with the test's parameters and
"type=QOS" with its own measurement of the stream it receives on that call. Everything it
receives and measures goes to a JSON-lines log so that a test can set the tester's records beside
the server's view.

Scripted faults come from options and, while it runs, from a control file of option=value lines.
It binds the loopback address unless told otherwise, ends by itself after --time-limit seconds,
and ends cleanly on SIGTERM or SIGINT. Standard library only.
"""

import argparse
import hashlib
import heapq
import json
import os
import random
import re
import select
import signal
import socket
import struct
import sys
import time

SO_TIMESTAMPNS = 35  # Linux: the kernel's receive time of each datagram as a struct timespec
T1, T2, T4 = 0.5, 4.0, 5.0
NTP_EPOCH_OFFSET = 2208988800  # seconds from 1900 to 1970
CLOCK_RATE = 8000
FRAME_SAMPLES = 160  # 20 ms at 8 kHz
PAYLOAD_NAMES = {0: "PCMU", 8: "PCMA", 18: "G729"}
COMPACT = {"i": "call-id", "m": "contact", "e": "content-encoding", "l": "content-length",
           "c": "content-type", "f": "from", "s": "subject", "k": "supported", "t": "to", "v": "via"}
VALIDATE_RESULTS = ("valid", "invalid", "expired", "completed", "running", "delay")
RING = 4096  # received-sequence window for duplicate and consecutive-loss detection
G729_FRAME = 10  # octets of one 10 ms G.729 frame; a comfort-noise (SID) frame has 2


def ulaw_decode(u):
    """The linear sample (ITU-T G.711, 14-bit range scaled to 16) of one mu-law code."""
    u = ~u & 0xFF
    magnitude = ((((u & 0x0F) << 3) + 0x84) << ((u >> 4) & 7)) - 0x84
    return -magnitude if u & 0x80 else magnitude


def alaw_decode(a):
    """The linear sample (ITU-T G.711, 13-bit range scaled to 16) of one A-law code."""
    a ^= 0x55
    exponent, mantissa = (a >> 4) & 7, a & 0x0F
    magnitude = (mantissa << 4) + 8 if exponent == 0 else ((mantissa << 4) + 0x108) << (exponent - 1)
    return magnitude if a & 0x80 else -magnitude


# A code's place in the order of decoded magnitudes (0 the smallest): the loudest sample of a
# payload is then max(payload.translate(RANK)), which keeps up with 250 calls. DECODED_PEAK maps
# the place back to the magnitude.
RANK = {0: bytes((~u & 0x7F) for u in range(256)), 8: bytes(((a ^ 0x55) & 0x7F) for a in range(256))}
DECODED_PEAK = {0: [abs(ulaw_decode(~r & 0x7F)) for r in range(128)],
                8: [abs(alaw_decode((r ^ 0x55) | 0x80)) for r in range(128)]}


def now_wall():
    return time.time()


# ---------------------------------------------------------------------------------------------
# SIP text

class SipMessage:
    def __init__(self):
        self.method = None   # request method, or None for a response
        self.uri = ""
        self.status = 0
        self.reason = ""
        self.headers = []    # (lower-case full name, value) in order
        self.body = b""

    def get(self, name):
        for n, v in self.headers:
            if n == name:
                return v
        return None

    def get_all(self, name):
        return [v for n, v in self.headers if n == name]

    def first_line(self):
        if self.method:
            return "%s %s SIP/2.0" % (self.method, self.uri)
        return "SIP/2.0 %d %s" % (self.status, self.reason)


def parse_sip(data):
    """Parse one datagram as a SIP message; None when it is not one."""
    head, sep, body = data.partition(b"\r\n\r\n")
    if not sep:
        head, sep, body = data.partition(b"\n\n")
    try:
        text = head.decode("utf-8")
    except UnicodeDecodeError:
        return None
    lines = re.split(r"\r?\n", text)
    if not lines or not lines[0]:
        return None
    msg = SipMessage()
    start = lines[0].split(" ", 2)
    if len(start) < 3:
        return None
    if start[0] == "SIP/2.0":
        if not start[1].isdigit():
            return None
        msg.status, msg.reason = int(start[1]), start[2]
    else:
        if start[2] != "SIP/2.0" or not re.fullmatch(r"[A-Za-z0-9.!%*_+`'~-]+", start[0]):
            return None
        msg.method, msg.uri = start[0].upper(), start[1]
    unfolded = []
    for line in lines[1:]:
        if line[:1] in (" ", "\t") and unfolded:
            unfolded[-1] += " " + line.strip()
        elif line:
            unfolded.append(line)
    for line in unfolded:
        name, colon, value = line.partition(":")
        if not colon:
            return None
        name = name.strip().lower()
        msg.headers.append((COMPACT.get(name, name), value.strip()))
    length = msg.get("content-length")
    if length is not None and length.isdigit():
        body = body[:int(length)]
    msg.body = body
    return msg


def split_top(value, sep=","):
    """Split a header value at separators outside quotes and angle brackets."""
    parts, cur, quote, angle = [], [], False, False
    for ch in value:
        if ch == '"':
            quote = not quote
        elif ch == "<" and not quote:
            angle = True
        elif ch == ">" and not quote:
            angle = False
        if ch == sep and not quote and not angle:
            parts.append("".join(cur).strip())
            cur = []
        else:
            cur.append(ch)
    parts.append("".join(cur).strip())
    return [p for p in parts if p]


def header_params(value):
    """Parameters of a name-addr or addr-spec header value (those after the URI), lower-case names."""
    if "<" in value:
        pieces = split_top(value[value.rfind(">") + 1:], ";")
    else:
        pieces = split_top(value, ";")[1:]
    params = {}
    for piece in pieces:
        name, _, val = piece.partition("=")
        params[name.strip().lower()] = val.strip().strip('"')
    return params


def tag_of(value):
    return header_params(value or "").get("tag", "")


def uri_of(value):
    """The URI of a name-addr or addr-spec header value."""
    if "<" in value:
        return value[value.find("<") + 1:value.find(">")]
    return value.split(";", 1)[0].strip()


def parse_uri(uri):
    """(user, host, port) of a sip: URI; port 0 when absent."""
    m = re.match(r"sips?:(?:([^@;>]*)@)?([^:;>?]+)(?::(\d+))?", uri.strip())
    if not m:
        return "", "", 0
    user = (m.group(1) or "").split(":", 1)[0]
    return user, m.group(2), int(m.group(3) or 0)


def via_sent_by(via):
    """(host, port, params) of a single Via value."""
    m = re.match(r"SIP\s*/\s*2\.0\s*/\s*\w+\s+([^;:\s]+)(?:\s*:\s*(\d+))?", via, re.I)
    params = {}
    for piece in via.split(";")[1:]:
        name, _, val = piece.partition("=")
        params[name.strip().lower()] = val.strip()
    if not m:
        return "", 5060, params
    return m.group(1), int(m.group(2) or 5060), params


def parse_sdp(body):
    """Connection address, audio port, payload types and fmtp lines of an SDP offer."""
    addr, port, pts, fmtp = "", 0, [], {}
    media_addr = None
    in_audio = False
    for line in body.decode("utf-8", "replace").splitlines():
        if line.startswith("c=") and len(line.split()) >= 3:
            if in_audio:
                media_addr = line.split()[2]
            elif not addr:
                addr = line.split()[2]
        elif line.startswith("m="):
            f = line[2:].split()
            in_audio = f[0] == "audio" and port == 0
            if in_audio and len(f) >= 4:
                port = int(f[1]) if f[1].isdigit() else 0
                pts = [int(p) for p in f[3:] if p.isdigit()]
        elif in_audio and line.startswith("a=fmtp:"):
            pt, _, val = line[7:].partition(" ")
            if pt.isdigit():
                fmtp[int(pt)] = val
    return (media_addr or addr), port, pts, fmtp


def parse_body_lines(body):
    """The key=value lines of a MORVEL text body as an ordered list, first line kept apart."""
    lines = [l.strip() for l in re.split(r"\r\n|\r|\n", body) if l.strip()]
    first = lines[0] if lines else ""
    pairs = []
    for line in lines[1:]:
        key, eq, value = line.partition("=")
        if eq:
            pairs.append((key.strip(), value.strip()))
    return first, pairs


def md5hex(text):
    return hashlib.md5(text.encode("utf-8")).hexdigest()


def digest_params(value):
    scheme, _, rest = value.strip().partition(" ")
    if scheme.lower() != "digest":
        return None
    params = {}
    for piece in split_top(rest, ","):
        name, _, val = piece.partition("=")
        params[name.strip().lower()] = val.strip().strip('"')
    return params


def digest_expected(params, method, password):
    """RFC 2617 response: with qop=auth, or the RFC 2069 form without qop."""
    ha1 = md5hex("%s:%s:%s" % (params.get("username", ""), params.get("realm", ""), password))
    ha2 = md5hex("%s:%s" % (method, params.get("uri", "")))
    qop = params.get("qop", "")
    if qop:
        return md5hex("%s:%s:%s:%s:%s:%s" % (ha1, params.get("nonce", ""), params.get("nc", ""),
                                            params.get("cnonce", ""), qop, ha2))
    return md5hex("%s:%s:%s" % (ha1, params.get("nonce", ""), ha2))


# ---------------------------------------------------------------------------------------------
# Receive statistics of one RTP stream (sequence tracking and jitter as RFC 3550 appendix A)

class RecvStats:
    MAX_DROPOUT = 3000
    MAX_MISORDER = 100

    def __init__(self):
        self.started = False
        self.ssrc = None
        self.base = 0          # extended sequence number of the first packet
        self.max_seq = 0
        self.cycles = 0
        self.bad_seq = None
        self.received = 0      # distinct packets
        self.dup_total = 0
        self.ooo_total = 0
        self.ring = [-1] * RING
        self.jitter = 0.0      # timestamp units
        self.last_transit = None
        self.expected_prior = 0
        self.received_prior = 0
        self.bytes = 0
        self.new_period()
        self.period_start = 0

    def new_period(self):
        self.p_dup = self.p_ooo = self.p_n = 0
        self.p_jmin = self.p_jmax = None
        self.p_jsum = 0.0
        self.period_start = (self.cycles + self.max_seq + 1) if self.started else 0

    @property
    def ext_max(self):
        return self.cycles + self.max_seq

    def on_packet(self, seq, ts, ssrc, arrival, length):
        if not self.started:
            self.started = True
            self.ssrc = ssrc
            self.max_seq = seq
            self.cycles = 0
            self.base = seq
            self.period_start = seq
            ext = seq
            advancing = True
        else:
            udelta = (seq - self.max_seq) & 0xFFFF
            if 0 < udelta < self.MAX_DROPOUT:
                if seq < self.max_seq:
                    self.cycles += 65536
                self.max_seq = seq
                ext = self.cycles + seq
                advancing = True
            elif udelta == 0 or udelta >= 65536 - self.MAX_MISORDER:
                ext = self.cycles + seq if seq <= self.max_seq else self.cycles - 65536 + seq
                advancing = False
            else:
                # A jump too large to be loss: follow it only when the next packet confirms it.
                if self.bad_seq is not None and seq == self.bad_seq:
                    self.cycles = self.cycles + 65536 if seq < self.max_seq else self.cycles
                    self.max_seq = seq
                    self.base = self.cycles + seq - self.received - self.lost_raw()
                    ext = self.cycles + seq
                    advancing = True
                    self.bad_seq = None
                else:
                    self.bad_seq = (seq + 1) & 0xFFFF
                    return "jump"
        slot = ext % RING
        if self.ring[slot] == ext:
            self.dup_total += 1
            self.p_dup += 1
            return "dup"
        self.ring[slot] = ext
        self.received += 1
        self.bytes += length
        kind = "ok"
        if not advancing:
            self.ooo_total += 1
            self.p_ooo += 1
            kind = "ooo"
        transit = arrival * CLOCK_RATE - ts
        if self.last_transit is not None:
            d = transit - self.last_transit
            if d > 2 ** 31:
                d -= 2 ** 32
            elif d < -2 ** 31:
                d += 2 ** 32
            self.jitter += (abs(d) - self.jitter) / 16.0
        self.last_transit = transit
        jms = self.jitter / 8.0
        self.p_n += 1
        self.p_jsum += jms
        self.p_jmin = jms if self.p_jmin is None else min(self.p_jmin, jms)
        self.p_jmax = jms if self.p_jmax is None else max(self.p_jmax, jms)
        return kind

    def lost_raw(self):
        return self.ext_max - self.base + 1 - self.received

    def expected(self):
        return self.ext_max - self.base + 1 if self.started else 0

    def lost(self):
        return max(0, self.expected() - self.received) if self.started else 0

    def period_conl(self):
        """Longest run of sequence numbers missing between the period's start and the highest."""
        if not self.started:
            return 0
        start = max(self.period_start, self.ext_max - RING + 1)
        best = run = 0
        for e in range(start, self.ext_max + 1):
            if self.ring[e % RING] != e:
                run += 1
                best = max(best, run)
            else:
                run = 0
        return best

    def report_block_figures(self):
        """Fraction lost since the previous call, cumulative loss, extended highest, jitter."""
        expected = self.expected()
        exp_int = expected - self.expected_prior
        rec_int = self.received - self.received_prior
        self.expected_prior, self.received_prior = expected, self.received
        lost_int = exp_int - rec_int
        fraction = 0 if exp_int <= 0 or lost_int <= 0 else min(255, (lost_int << 8) // exp_int)
        cumulative = max(-0x800000, min(0x7FFFFF, expected - self.received))
        return fraction, cumulative & 0xFFFFFF, self.ext_max & 0xFFFFFFFF, int(self.jitter)


# ---------------------------------------------------------------------------------------------
# Calls

class Call:
    def __init__(self, call_id, local_tag):
        self.call_id = call_id
        self.local_tag = local_tag
        self.remote_tag = ""
        self.remote_party = ""     # From of the INVITE
        self.local_party = ""      # To of the INVITE, with our tag
        self.remote_target = None  # (host, port) of the Contact
        self.line = None
        self.called = ""
        self.number = 0            # order of the INVITE among all INVITEs
        self.codec = None
        self.fmtp = None
        self.remote_media = None   # (addr, port) from the offer
        self.rtp_dest = None
        self.rtcp_dest = None
        self.rtp = None
        self.rtcp = None
        self.local_port = 0
        self.ssrc = random.getrandbits(32)
        self.seq = random.getrandbits(16)
        self.ts = random.getrandbits(32)
        self.sent_packets = 0
        self.sent_octets = 0
        self.sending = False
        self.state = "answering"   # answering, confirmed, ended
        self.cseq = random.randint(1, 10000)
        self.stats = RecvStats()
        self.last_sr_mid = 0       # middle 32 bits of the last SR received
        self.last_sr_arrival = 0.0
        self.rtt_ms = 0
        self.next_rtcp = 0.0
        self.answered_at = 0.0
        self.qos_count = 0
        self.packet = None
        self.audio_packets = 0     # received with the call's payload type and whole codec frames
        self.audio_peak_rank = -1  # G.711: the loudest decoded sample's place in RANK


class ServerTransaction:
    def __init__(self, key, request, source):
        self.key = key
        self.request = request
        self.source = source
        self.last_response = None
        self.final = False
        self.acked = False
        self.call = None


class TestServer:
    def __init__(self, args):
        self.args = args
        self.settings = {
            "validate-result": args.validate_result,
            "validate-reason": args.validate_reason,
            "server-name": args.server_name,
            "clock-offset": args.clock_offset,
            "test-state": args.test_state,
            "reject-invite": args.reject_invite,
            "reject-from": args.reject_from,
            "silent": 0,
            "stun": args.stun,
            "drop-after": args.drop_after,
            "rtcp-lsr-shift": args.rtcp_lsr_shift,
        }
        self.log_file = open(args.log, "w", buffering=1) if args.log else sys.stdout
        self.stopping = None
        self.timers = []
        self.timer_seq = 0
        self.transactions = {}   # (branch, method) -> ServerTransaction
        self.calls = {}          # call-id -> Call
        self.media_fds = {}      # fd -> (call, is_rtcp)
        # The media ports given on the command line are held from the start by sockets that are
        # never read, and handed over to a call's own fresh sockets only while it lasts: a range
        # chosen free by a test is bound per call, and without the hold another program's
        # socket could take its ports in between.
        self.held_ports = {}     # port -> placeholder socket
        self.client_txns = {}    # branch -> dict for requests we send
        self.invite_count = 0
        self.nonces = set()
        self.control_mtime = None
        self.drop_all_mark = None
        self.started = time.monotonic()
        self.payload = {}
        self.max_calls = 0
        self.load = {"rtp_in": 0, "rtp_out": 0}

        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 20)
        self.sock.bind((args.address, args.port))
        self.sock.setblocking(False)
        self.port = self.sock.getsockname()[1]
        self.sdp_address = args.sdp_address or args.address
        if args.media_ports:
            for port in range(args.media_ports[0], args.media_ports[1] + 1):
                self.hold_port(port)

        self.ep = select.epoll()
        self.mep = select.epoll()
        self.ep.register(self.sock.fileno(), select.EPOLLIN)
        self.wake_r, self.wake_w = socket.socketpair()
        self.wake_r.setblocking(False)
        self.wake_w.setblocking(False)
        signal.set_wakeup_fd(self.wake_w.fileno())
        self.ep.register(self.wake_r.fileno(), select.EPOLLIN)
        signal.signal(signal.SIGTERM, self.on_signal)
        signal.signal(signal.SIGINT, self.on_signal)

        # One 20 ms frame of each codec: a 1 kHz tone at -12 dBFS in G.711 (eight samples of
        # the sine, mu-law and A-law), arbitrary fixed bytes in G.729.
        self.payload[0] = bytes.fromhex("ffa9a0a9ff292029") * 20
        self.payload[8] = bytes.fromhex("d5838a83d5030a03") * 20
        self.payload[18] = bytes(range(1, 21))

    # -- logging, timers, signals

    def log(self, event, **fields):
        record = {"t": round(now_wall(), 6), "event": event}
        record.update(fields)
        self.log_file.write(json.dumps(record, separators=(",", ":")) + "\n")

    def on_signal(self, signum, frame):
        self.stopping = "signal %d" % signum

    def at(self, delay, fn, *fargs):
        self.timer_seq += 1
        heapq.heappush(self.timers, (time.monotonic() + delay, self.timer_seq, fn, fargs))

    def server_clock(self):
        return int(now_wall()) + int(self.settings["clock-offset"])

    # -- main loop

    def run(self):
        if self.args.port_file:
            tmp = self.args.port_file + ".tmp"
            with open(tmp, "w") as f:
                f.write("%d\n" % self.port)
            os.replace(tmp, self.args.port_file)
        self.log("ready", address=self.args.address, port=self.port, pid=os.getpid())
        if self.log_file is not sys.stdout:
            print(json.dumps({"event": "ready", "port": self.port}), flush=True)
        deadline = self.started + self.args.time_limit
        next_tick = time.monotonic()
        next_control = 0.0
        while not self.stopping:
            now = time.monotonic()
            if now >= deadline:
                self.stopping = "time limit"
                break
            if now >= next_tick:
                self.media_tick(now)
                next_tick += FRAME_SAMPLES / CLOCK_RATE
                if next_tick < now - 0.2:
                    next_tick = now + FRAME_SAMPLES / CLOCK_RATE  # far behind: start a new pace
            if self.args.control and now >= next_control:
                self.read_control()
                next_control = now + 0.1
            while self.timers and self.timers[0][0] <= now:
                _, _, fn, fargs = heapq.heappop(self.timers)
                fn(*fargs)
            wait = min(next_tick, deadline, next_control if self.args.control else deadline)
            if self.timers:
                wait = min(wait, self.timers[0][0])
            # Media sockets are drained on each pass; their arrival times come from the kernel,
            # so waking at most every 5 ms costs no accuracy and spares one wake-up a packet.
            timeout = max(0.0, min(wait - time.monotonic(), 0.005 if self.media_fds else 0.2))
            for fd, _ in self.ep.poll(timeout):
                if fd == self.sock.fileno():
                    self.read_signalling()
                elif fd == self.wake_r.fileno():
                    try:
                        while self.wake_r.recv(64):
                            pass
                    except BlockingIOError:
                        pass
            if self.media_fds:
                self.read_media()
        self.shutdown(self.stopping)

    def shutdown(self, reason):
        for call in list(self.calls.values()):
            if call.state == "confirmed" and not self.settings["silent"]:
                self.send_bye(call, "shutdown", wait=False)
            self.end_call(call, "shutdown")
        self.log("exit", reason=reason, max_calls=self.max_calls, rtp_in=self.load["rtp_in"],
                 rtp_out=self.load["rtp_out"])
        if self.log_file is not sys.stdout:
            self.log_file.close()

    def read_control(self):
        try:
            st = os.stat(self.args.control)
        except OSError:
            return
        if st.st_mtime_ns == self.control_mtime:
            return
        self.control_mtime = st.st_mtime_ns
        try:
            with open(self.args.control) as f:
                text = f.read()
        except OSError:
            return
        changed = {}
        for line in text.splitlines():
            key, eq, value = line.strip().partition("=")
            key, value = key.strip(), value.strip()
            if not eq or key.startswith("#"):
                continue
            if key == "drop-all":
                if value != self.drop_all_mark:
                    self.drop_all_mark = value
                    for call in list(self.calls.values()):
                        if call.state == "confirmed":
                            self.send_bye(call, "control")
                    changed[key] = value
                continue
            if key not in self.settings or (key == "stun" and value not in STUN_MODES):
                self.log("control_error", line=line)
                continue
            old = self.settings[key]
            if isinstance(old, int) or key in ("clock-offset", "reject-invite", "reject-from", "silent"):
                try:
                    value = int(value)
                except ValueError:
                    self.log("control_error", line=line)
                    continue
            elif key == "drop-after":
                value = float(value) if value else None
            elif key == "rtcp-lsr-shift":
                try:
                    value = float(value or 0)
                except ValueError:
                    self.log("control_error", line=line)
                    continue
            if old != value:
                self.settings[key] = value
                changed[key] = value
        if changed:
            self.log("control", settings=changed)

    # -- signalling socket: STUN and SIP

    def read_signalling(self):
        while True:
            try:
                data, source = self.sock.recvfrom(65535)
            except BlockingIOError:
                return
            except OSError:
                continue
            if self.settings["silent"]:
                self.log("ignored", source=list(source), length=len(data))
                continue
            if data[:1] in (b"\x00", b"\x01"):
                self.on_stun(data, source)
                continue
            msg = parse_sip(data)
            if msg is None:
                self.log("bad_message", source=list(source), length=len(data))
                continue
            if msg.method:
                self.on_request(msg, source)
            else:
                self.on_response(msg, source)

    def on_stun(self, data, source):
        """Binding Request: answer with the 20-byte header that echoes the transaction ID."""
        mode = self.settings["stun"]
        entry = {"source": list(source), "length": len(data), "mode": mode,
                 "transaction": data[4:20].hex() if len(data) >= 20 else ""}
        if len(data) < 20 or data[0:2] != b"\x00\x01":
            self.log("stun", answered=False, why="not a binding request", **entry)
            return
        tid = data[4:20]
        if mode == "none":
            self.log("stun", answered=False, **entry)
            return
        if mode == "wrong-id":
            tid = bytes(b ^ 0x5A for b in tid[:15]) + tid[15:]
            answer = b"\x01\x01\x00\x00" + tid
        elif mode == "error":
            answer = b"\x01\x11\x00\x00" + tid
        elif mode == "attributes":
            # What a classic server adds: MAPPED-ADDRESS of the request's source.
            ip = socket.inet_aton(source[0])
            attr = struct.pack("!HHBBH", 0x0001, 8, 0, 1, source[1]) + ip
            answer = struct.pack("!HH", 0x0101, len(attr)) + tid + attr
        else:
            answer = b"\x01\x01\x00\x00" + tid
        self.sock.sendto(answer, source)
        self.log("stun", answered=True, answer=answer.hex(), **entry)

    # -- SIP helpers

    def response(self, req, status, reason, to_tag=None, extra=(), body=b"", content_type=None):
        lines = ["SIP/2.0 %d %s" % (status, reason)]
        for via in req.get_all("via"):
            lines.append("Via: " + via)
        lines.append("From: " + (req.get("from") or ""))
        to = req.get("to") or ""
        if to_tag and not tag_of(to):
            to += ";tag=" + to_tag
        lines.append("To: " + to)
        lines.append("Call-ID: " + (req.get("call-id") or ""))
        lines.append("CSeq: " + (req.get("cseq") or ""))
        lines.extend(extra)
        lines.append("Server: line test server peer")
        if body:
            lines.append("Content-Type: " + content_type)
        lines.append("Content-Length: %d" % len(body))
        return ("\r\n".join(lines) + "\r\n\r\n").encode() + body

    def response_address(self, req, source):
        """RFC 3261 18.2.2: the source address, the port from rport or the Via's sent-by."""
        vias = req.get_all("via")
        if not vias:
            return source
        host, port, params = via_sent_by(split_top(vias[0])[0])
        if "rport" in params:
            return (source[0], source[1])
        return (source[0], port)

    def send(self, data, dest):
        try:
            self.sock.sendto(data, dest)
        except OSError as e:
            self.log("send_error", dest=list(dest), error=str(e))

    def reply(self, txn, status, reason, **kw):
        data = self.response(txn.request, status, reason, **kw)
        txn.last_response = data
        txn.final = status >= 200
        self.send(data, self.response_address(txn.request, txn.source))
        self.log("sip_tx", first_line="SIP/2.0 %d %s" % (status, reason),
                 call_id=txn.request.get("call-id"), cseq=txn.request.get("cseq"))
        return data

    def on_request(self, req, source):
        call_id = req.get("call-id") or ""
        cseq = req.get("cseq") or ""
        vias = req.get_all("via")
        entry = {"first_line": req.first_line(), "call_id": call_id, "cseq": cseq, "source": list(source)}
        if req.method in ("MORVEL", "MESSAGE", "INFO"):
            entry["body"] = req.body.decode("utf-8", "replace")
        self.log("sip_rx", **entry)
        if not vias or not call_id or not cseq or req.get("from") is None or req.get("to") is None:
            if vias:
                txn = ServerTransaction(None, req, source)
                self.reply(txn, 400, "Bad Request")
            return
        branch = via_sent_by(split_top(vias[0])[0])[2].get("branch", "")
        if req.method == "ACK":
            self.on_ack(req, branch)
            return
        key = (branch, req.method)
        txn = self.transactions.get(key)
        if txn is not None:
            # A retransmission: the last answer again, nothing more.
            if txn.last_response:
                self.send(txn.last_response, self.response_address(req, source))
            return
        txn = ServerTransaction(key, req, source)
        self.transactions[key] = txn
        self.at(32.0 + (T4 if req.method != "INVITE" else 0), self.transactions.pop, key, None)
        handler = {
            "REGISTER": self.on_register, "INVITE": self.on_invite, "BYE": self.on_bye,
            "CANCEL": self.on_cancel, "MORVEL": self.on_morvel, "OPTIONS": self.on_options,
        }.get(req.method)
        if handler:
            handler(txn)
        elif req.method in ("PRACK", "UPDATE", "INFO", "NOTIFY", "SUBSCRIBE", "REFER", "MESSAGE"):
            self.reply(txn, 405, "Method Not Allowed", extra=["Allow: " + ALLOW])
        else:
            self.reply(txn, 501, "Not Implemented", extra=["Allow: " + ALLOW])

    def find_dialog(self, req):
        call = self.calls.get(req.get("call-id") or "")
        if call is None:
            return None
        if tag_of(req.get("to")) != call.local_tag or tag_of(req.get("from")) != call.remote_tag:
            return None
        return call

    # -- REGISTER

    def on_register(self, txn):
        req = txn.request
        user = parse_uri(uri_of(req.get("to") or ""))[0]
        expires = req.get("expires")
        contacts = req.get_all("contact")
        auth_state = "none"
        if self.args.auth_realm:
            auth = req.get("authorization")
            params = digest_params(auth) if auth else None
            if params is None:
                auth_state = "challenged"
            elif params.get("nonce") not in self.nonces or params.get("realm") != self.args.auth_realm:
                auth_state = "stale"
            elif (params.get("username") != self.args.auth_user or
                  params.get("response", "").lower() != digest_expected(params, "REGISTER", self.args.auth_password)):
                auth_state = "failed"
            else:
                auth_state = "ok"
            if auth_state != "ok":
                nonce = "%032x" % random.getrandbits(128)
                self.nonces.add(nonce)
                challenge = 'Digest realm="%s", nonce="%s", algorithm=MD5' % (self.args.auth_realm, nonce)
                self.log("register", user=user, auth=auth_state, expires=expires, contacts=contacts,
                         authorization=auth)
                self.reply(txn, 401, "Unauthorized", to_tag=self.new_tag(),
                           extra=["WWW-Authenticate: " + challenge])
                return
        self.log("register", user=user, auth=auth_state, expires=expires, contacts=contacts,
                 authorization=req.get("authorization"))
        extra = []
        value = int(expires) if expires and expires.isdigit() else 3600
        for c in contacts:
            if c.strip() != "*" and value:
                extra.append("Contact: %s;expires=%d" % (c, value))
        extra.append("Expires: %d" % value)
        self.reply(txn, 200, "OK", to_tag=self.new_tag(), extra=extra)

    def new_tag(self):
        return "%08x" % random.getrandbits(32)

    # -- INVITE, ACK, CANCEL, BYE

    def on_invite(self, txn):
        req = txn.request
        call_id = req.get("call-id")
        if tag_of(req.get("to")):
            call = self.find_dialog(req)
            # A re-INVITE: this peer keeps its media as it is.
            if call is None:
                self.reply(txn, 481, "Call/Transaction Does Not Exist")
            else:
                self.reply(txn, 488, "Not Acceptable Here")
            return
        self.invite_count += 1
        number = self.invite_count
        line = parse_uri(uri_of(req.get("from") or ""))[0]
        called = parse_uri(req.uri)[0]
        addr, port, offered, fmtp = parse_sdp(req.body) if req.body else ("", 0, [], {})
        entry = {"call_id": call_id, "number": number, "line": line, "called": called,
                 "offer": offered, "media": [addr, port],
                 "authorization": req.get("proxy-authorization") or req.get("authorization")}
        self.reply(txn, 100, "Trying")
        txn.final = False
        reject = int(self.settings["reject-invite"] or 0)
        if reject and number >= int(self.settings["reject-from"] or 1):
            self.log("invite", answer=reject, **entry)
            self.reply_invite_error(txn, reject, REASONS.get(reject, "Rejected"))
            return
        codec = next((pt for pt in offered if pt in self.args.codecs), None)
        if codec is None or not port:
            self.log("invite", answer=488, **entry)
            self.reply_invite_error(txn, 488, "Not Acceptable Here")
            return
        call = Call(call_id, self.new_tag())
        call.number, call.line, call.called, call.codec = number, line, called, codec
        call.fmtp = fmtp.get(codec)
        call.remote_tag = tag_of(req.get("from"))
        call.remote_party = req.get("from")
        call.local_party = (req.get("to") or "") + ";tag=" + call.local_tag
        contact = req.get("contact")
        if contact:
            _, host, cport = parse_uri(uri_of(split_top(contact)[0]))
            call.remote_target = (host, cport or 5060)
        else:
            call.remote_target = txn.source
        call.remote_media = (addr, port)
        call.rtp_dest = (addr, port)
        call.rtcp_dest = (addr, port + 1)
        if not self.open_media(call):
            self.log("invite", answer=503, why="no media ports", **entry)
            self.reply_invite_error(txn, 503, "Service Unavailable")
            return
        self.calls[call_id] = call
        self.max_calls = max(self.max_calls, sum(1 for c in self.calls.values() if c.state != "ended"))
        txn.call = call
        sdp = self.answer_sdp(call)
        self.log("invite", answer=200, codec=codec, local_media=[self.sdp_address, self.advertised_port(call)],
                 **entry)
        self.reply(txn, 200, "OK", to_tag=call.local_tag,
                   extra=["Contact: <sip:testserver@%s:%d>" % (self.args.address, self.port),
                          "Allow: " + ALLOW], body=sdp, content_type="application/sdp")
        call.answered_at = time.monotonic()
        self.retransmit_2xx(txn, T1)
        if self.args.media_start == "answer":
            self.start_sending(call)

    def reply_invite_error(self, txn, status, reason):
        self.reply(txn, status, reason, to_tag=self.new_tag())
        self.retransmit_error(txn, T1, 0.0)

    def retransmit_error(self, txn, interval, elapsed):
        """Timer G until the ACK, Timer H to give up (RFC 3261 17.2.1)."""
        if txn.acked or elapsed >= 64 * T1 or self.settings["silent"]:
            return
        if elapsed > 0:
            self.send(txn.last_response, self.response_address(txn.request, txn.source))
        self.at(interval, self.retransmit_error, txn, min(2 * interval, T2), elapsed + interval)

    def retransmit_2xx(self, txn, interval, elapsed=0.0):
        """The 2xx is resent until the ACK; no ACK within 64*T1 ends the call (RFC 3261 13.3.1.4)."""
        call = txn.call
        if txn.acked or call.state != "answering":
            return
        if elapsed >= 64 * T1:
            self.log("ack_timeout", call_id=call.call_id)
            self.send_bye(call, "no ACK")
            return
        if elapsed > 0 and not self.settings["silent"]:
            self.send(txn.last_response, self.response_address(txn.request, txn.source))
        self.at(interval, self.retransmit_2xx, txn, min(2 * interval, T2), elapsed + interval)

    def on_ack(self, req, branch):
        txn = self.transactions.get((branch, "INVITE"))
        if txn is not None and not txn.acked and txn.last_response and not txn.last_response.startswith(b"SIP/2.0 2"):
            txn.acked = True  # ACK of an error answer: same transaction
            self.log("ack", call_id=req.get("call-id"), of="error")
            return
        call = self.find_dialog(req)
        if call is None:
            self.log("ack", call_id=req.get("call-id"), of="unknown")
            return
        for t in self.transactions.values():
            if t.call is call:
                t.acked = True
        if call.state == "answering":
            call.state = "confirmed"
            self.log("ack", call_id=call.call_id, of="answer")
            if self.args.media_start == "ack":
                self.start_sending(call)
            drop = self.settings["drop-after"]
            if drop is not None and self.line_selected(call.line, self.args.drop_lines):
                self.at(float(drop), self.drop_call, call)

    @staticmethod
    def line_selected(line, lines):
        return not lines or line in lines

    def drop_call(self, call):
        if call.state == "confirmed" and not self.settings["silent"]:
            self.send_bye(call, "drop-after")

    def on_cancel(self, txn):
        req = txn.request
        branch = txn.key[0]
        invite = self.transactions.get((branch, "INVITE"))
        if invite is None:
            self.reply(txn, 481, "Call/Transaction Does Not Exist")
            return
        self.reply(txn, 200, "OK", to_tag=self.new_tag())
        if not invite.final:
            self.reply_invite_error(invite, 487, "Request Terminated")
        self.log("cancel", call_id=req.get("call-id"), answered=invite.final)

    def on_bye(self, txn):
        call = self.find_dialog(txn.request)
        if call is None:
            self.reply(txn, 481, "Call/Transaction Does Not Exist")
            return
        self.reply(txn, 200, "OK")
        self.log("bye", call_id=call.call_id, by="client")
        self.end_call(call, "BYE from the client")

    def on_options(self, txn):
        self.reply(txn, 200, "OK", to_tag=self.new_tag(), extra=["Allow: " + ALLOW, "Accept: application/sdp, text/plain"])

    def end_call(self, call, why):
        if call.state == "ended":
            return
        call.state = "ended"
        call.sending = False
        s = call.stats
        self.log("call_end", call_id=call.call_id, line=call.line, why=why, codec=call.codec,
                 received=s.received, expected=s.expected(), lost=s.lost(), duplicates=s.dup_total,
                 out_of_order=s.ooo_total, jitter_ms=round(s.jitter / 8.0, 3), rtt_ms=call.rtt_ms,
                 sent=call.sent_packets, ssrc=s.ssrc, audio_packets=call.audio_packets,
                 audio_peak=(DECODED_PEAK[call.codec][call.audio_peak_rank]
                             if call.codec in DECODED_PEAK and call.audio_peak_rank >= 0 else None))
        for sock in (call.rtp, call.rtcp):
            if sock is not None:
                self.media_fds.pop(sock.fileno(), None)
                try:
                    self.mep.unregister(sock.fileno())
                except OSError:
                    pass
                sock.close()
        if call.rtp is not None and self.args.media_ports:
            self.hold_port(call.local_port)
            self.hold_port(call.local_port + 1)
        call.rtp = call.rtcp = None
        # The dialog is kept a while for late retransmissions, then forgotten.
        self.at(32.0, self.forget_call, call)

    def forget_call(self, call):
        if self.calls.get(call.call_id) is call:
            del self.calls[call.call_id]

    def send_bye(self, call, why, wait=True):
        """BYE in the dialog, retransmitted by Timer E until a final answer (RFC 3261 17.1.2)."""
        call.cseq += 1
        branch = "z9hG4bK%016x" % random.getrandbits(64)
        host, port = call.remote_target
        to = call.remote_party
        lines = ["BYE sip:%s:%d SIP/2.0" % (host, port) if not call.line else
                 "BYE sip:%s@%s:%d SIP/2.0" % (call.line, host, port),
                 "Via: SIP/2.0/UDP %s:%d;branch=%s;rport" % (self.args.address, self.port, branch),
                 "Max-Forwards: 70",
                 "From: " + call.local_party,
                 "To: " + to,
                 "Call-ID: " + call.call_id,
                 "CSeq: %d BYE" % call.cseq,
                 "Content-Length: 0"]
        data = ("\r\n".join(lines) + "\r\n\r\n").encode()
        self.send(data, call.remote_target)
        self.log("bye", call_id=call.call_id, by="server", why=why)
        if wait:
            self.client_txns[branch] = {"data": data, "dest": call.remote_target, "done": False}
            self.at(T1, self.retransmit_request, branch, T1, T1)
        self.end_call(call, "BYE from the server: " + why)

    def retransmit_request(self, branch, interval, elapsed):
        txn = self.client_txns.get(branch)
        if txn is None or txn["done"]:
            return
        if elapsed >= 64 * T1:
            self.log("request_timeout", branch=branch)
            del self.client_txns[branch]
            return
        if not self.settings["silent"]:
            self.send(txn["data"], txn["dest"])
        interval = min(2 * interval, T2)
        self.at(interval, self.retransmit_request, branch, interval, elapsed + interval)

    def on_response(self, msg, source):
        vias = msg.get_all("via")
        branch = via_sent_by(split_top(vias[0])[0])[2].get("branch", "") if vias else ""
        self.log("sip_rx", first_line=msg.first_line(), call_id=msg.get("call-id"), cseq=msg.get("cseq"),
                 source=list(source))
        txn = self.client_txns.get(branch)
        if txn is not None and msg.status >= 200:
            txn["done"] = True
            self.at(T4, self.client_txns.pop, branch, None)

    # -- MORVEL: the test-server protocol

    def on_morvel(self, txn):
        req = txn.request
        call = self.find_dialog(req)
        if call is None:
            self.reply(txn, 481, "Call/Transaction Does Not Exist")
            return
        text = req.body.decode("utf-8", "replace")
        first, pairs = parse_body_lines(text)
        kind = first.lower()
        if kind == "type=validate":
            body = self.validate_answer(call, dict((k.lower(), v) for k, v in pairs))
        elif kind == "type=qos":
            body = self.qos_answer(call, pairs)
        else:
            self.log("morvel", call_id=call.call_id, kind=first, answered=400)
            self.reply(txn, 400, "Bad Request")
            return
        self.reply(txn, 200, "OK", body=body.encode(), content_type="text/plain")

    def validate_answer(self, call, fields):
        code = fields.get("test", "")
        result = self.settings["validate-result"]
        reason = self.settings["validate-reason"]
        if self.args.test_codes and code not in self.args.test_codes:
            result, reason = "invalid", "Test Code not found"
        now = self.server_clock()
        answer = [("result", result), ("reason", reason), ("starttime", str(now)),
                  ("endtime", str(now + self.args.test_duration)), ("G729", str(self.args.g729_lines)),
                  ("G711", str(self.args.g711_lines)), ("resolution", str(self.args.resolution)),
                  ("timestamp", str(now))]
        if self.settings["server-name"]:
            answer.append(("Server", self.settings["server-name"]))
        self.log("validate", call_id=call.call_id, line=call.line, test=code, answer=dict(answer))
        return "type=VALIDATE\r\n" + "".join("%s=%s\r\n" % kv for kv in answer)

    def qos_answer(self, call, pairs):
        client = {}
        for k, v in pairs:
            client[k] = int(v) if re.fullmatch(r"-?\d+", v) else v
        s = call.stats
        line = client.get("line", call.line if str(call.line).isdigit() else 0)
        record = {
            "line": int(line) if str(line).lstrip("-").isdigit() else 0,
            "codec": call.codec,
            "time": self.server_clock(),
            "rpc": s.received,
            "rtd": call.rtt_ms,
            "minj": int(s.p_jmin or 0),
            "maxj": int(s.p_jmax or 0),
            "avgj": int(s.p_jsum / s.p_n) if s.p_n else 0,
            # No jitter buffer here: nothing is played out, so its sizes are 0.
            "minjbs": 0, "maxjbs": 0, "avgjbs": 0,
            "loss": s.lost(),
            "conl": s.period_conl(),
            "dup": s.p_dup,
            "ooo": s.p_ooo,
        }
        call.qos_count += 1
        state = self.settings["test-state"]
        self.log("qos", call_id=call.call_id, line=record["line"], client=client, server=record,
                 state=state, jitter_ms=round(s.jitter / 8.0, 3), expected=s.expected(),
                 period_jitter_ms={"min": round(s.p_jmin or 0, 3), "max": round(s.p_jmax or 0, 3),
                                   "mean": round(s.p_jsum / s.p_n, 3) if s.p_n else 0, "packets": s.p_n},
                 duplicates_total=s.dup_total, out_of_order_total=s.ooo_total)
        s.new_period()
        body = "type=QOS\r\n" + "".join("%s=%d\r\n" % (k, v) for k, v in record.items())
        if state:
            body += "state=%s\r\n" % state
        return body

    # -- media

    def advertised_port(self, call):
        return call.local_port + self.args.sdp_port_offset

    def answer_sdp(self, call):
        sid = random.randint(1, 2 ** 31)
        lines = ["v=0",
                 "o=testserver %d %d IN IP4 %s" % (sid, sid, self.sdp_address),
                 "s=Test call",
                 "c=IN IP4 %s" % self.sdp_address,
                 "t=0 0",
                 "m=audio %d RTP/AVP %d" % (self.advertised_port(call), call.codec),
                 "a=rtpmap:%d %s/8000" % (call.codec, PAYLOAD_NAMES.get(call.codec, "unknown"))]
        if call.fmtp:
            lines.append("a=fmtp:%d %s" % (call.codec, call.fmtp))
        lines += ["a=ptime:20", "a=sendrecv"]
        return ("\r\n".join(lines) + "\r\n").encode()

    def hold_port(self, port):
        """Binds a placeholder socket on a port of the media range, if the port is free."""
        if port in self.held_ports:
            return
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            s.bind((self.args.address, port))
        except OSError:
            s.close()
            return
        self.held_ports[port] = s

    def release_port(self, port):
        held = self.held_ports.pop(port, None)
        if held is not None:
            held.close()

    def hold_again(self, lo, port):
        """A pair let go for a call that could not bind it is held again where still free."""
        if lo:
            self.hold_port(port)
            self.hold_port(port + 1)

    def open_media(self, call):
        """An RTP socket on an even port and RTCP on the next one."""
        lo, hi = self.args.media_ports or (0, 0)
        candidates = range(lo + (lo & 1), hi, 2) if lo else [0] * 64
        for port in candidates:
            if lo and (port not in self.held_ports or port + 1 not in self.held_ports):
                continue  # in a call, or taken by another program
            self.release_port(port)
            self.release_port(port + 1)
            rtp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            try:
                rtp.bind((self.args.address, port))
            except OSError:
                rtp.close()
                self.hold_again(lo, port)
                continue
            port = rtp.getsockname()[1]
            if port & 1:
                rtp.close()
                continue
            rtcp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            try:
                rtcp.bind((self.args.address, port + 1))
            except OSError:
                rtp.close()
                rtcp.close()
                self.hold_again(lo, port)
                continue
            for s in (rtp, rtcp):
                s.setblocking(False)
                s.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 18)
                self.mep.register(s.fileno(), select.EPOLLIN)
            call.rtp, call.rtcp, call.local_port = rtp, rtcp, port
            self.media_fds[rtp.fileno()] = (call, False)
            self.media_fds[rtcp.fileno()] = (call, True)
            header = struct.pack("!BBHII", 0x80, call.codec, 0, 0, call.ssrc)
            call.packet = bytearray(header + self.payload.get(call.codec, bytes(160)))
            return True
        return False

    def start_sending(self, call):
        call.next_rtcp = time.monotonic() + self.args.rtcp_interval * random.uniform(0.5, 1.5)
        call.sending = self.args.media == "generate"

    def media_tick(self, now):
        if self.settings["silent"]:
            return
        for call in self.calls.values():
            if call.state == "ended" or call.rtp is None:
                continue
            if call.sending:
                call.seq = (call.seq + 1) & 0xFFFF
                call.ts = (call.ts + FRAME_SAMPLES) & 0xFFFFFFFF
                struct.pack_into("!HI", call.packet, 2, call.seq, call.ts)
                try:
                    call.rtp.sendto(call.packet, call.rtp_dest)
                    call.sent_packets += 1
                    call.sent_octets += len(call.packet) - 12
                    self.load["rtp_out"] += 1
                except OSError:
                    pass
            if call.next_rtcp and now >= call.next_rtcp and self.args.rtcp_interval > 0:
                self.send_rtcp(call)
                call.next_rtcp = now + self.args.rtcp_interval

    def read_media(self):
        for fd, _ in self.mep.poll(0):
            entry = self.media_fds.get(fd)
            if entry is None:
                continue
            call, is_rtcp = entry
            sock = call.rtcp if is_rtcp else call.rtp
            while sock is not None:
                try:
                    data, anc, _, source = sock.recvmsg(2048, 64)
                except (BlockingIOError, InterruptedError):
                    break
                except OSError:
                    break
                arrival = None
                for level, kind, cdata in anc:
                    if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS and len(cdata) >= 16:
                        sec, nsec = struct.unpack("qq", cdata[:16])
                        arrival = sec + nsec * 1e-9
                if arrival is None:
                    arrival = now_wall()
                if self.settings["silent"]:
                    continue
                if is_rtcp:
                    self.on_rtcp(call, data, source, arrival)
                else:
                    self.on_rtp(call, data, source, arrival)

    def on_rtp(self, call, data, source, arrival):
        if len(data) < 12 or data[0] >> 6 != 2:
            return
        b0, b1, seq, ts, ssrc = struct.unpack_from("!BBHII", data)
        self.load["rtp_in"] += 1
        if call.rtp_dest != source:
            # Symmetric media: answer where the stream comes from (a relay or a NAT between).
            call.rtp_dest = source
            call.rtcp_dest = (source[0], source[1] + 1)
        call.stats.on_packet(seq, ts, ssrc, arrival, len(data))
        self.check_audio(call, b0, b1, data)
        if self.args.media_start == "rtp" and not call.sending and call.state == "confirmed":
            self.start_sending(call)
        if self.args.media == "echo" and call.state == "confirmed":
            # Echo: the same payload, sequence number and timestamp under this side's SSRC.
            offset = 12 + 4 * (b0 & 0x0F)
            if b0 & 0x10 and len(data) >= offset + 4:
                offset += 4 + 4 * struct.unpack_from("!H", data, offset + 2)[0]
            packet = struct.pack("!BBHII", 0x80, b1 & 0x7F, seq, ts, call.ssrc) + data[offset:]
            try:
                call.rtp.sendto(packet, call.rtp_dest)
                call.sent_packets += 1
                call.sent_octets += len(packet) - 12
                call.ts = ts
                self.load["rtp_out"] += 1
            except OSError:
                pass
            if not call.next_rtcp:
                call.next_rtcp = time.monotonic() + self.args.rtcp_interval

    def check_audio(self, call, b0, b1, data):
        """Counts a packet the codec can decode; for G.711, keeps its loudest sample."""
        if b1 & 0x7F != call.codec:
            return
        offset = 12 + 4 * (b0 & 0x0F)
        if b0 & 0x10:
            if len(data) < offset + 4:
                return
            offset += 4 + 4 * struct.unpack_from("!H", data, offset + 2)[0]
        end = len(data) - (data[-1] if b0 & 0x20 and data[-1] else 0)
        payload = data[offset:end]
        if not payload:
            return
        if call.codec == 18:
            if len(payload) % G729_FRAME not in (0, 2):
                return
        elif call.codec in RANK:
            call.audio_peak_rank = max(call.audio_peak_rank, max(payload.translate(RANK[call.codec])))
        call.audio_packets += 1

    def on_rtcp(self, call, data, source, arrival):
        call.rtcp_dest = source
        pos = 0
        reports = []
        while pos + 8 <= len(data):
            b0, pt, length = struct.unpack_from("!BBH", data, pos)
            end = pos + (length + 1) * 4
            if b0 >> 6 != 2 or end > len(data):
                break
            count = b0 & 0x1F
            blocks_at = None
            if pt == 200 and end - pos >= 28:
                sec, frac = struct.unpack_from("!II", data, pos + 8)
                call.last_sr_mid = ((sec & 0xFFFF) << 16) | (frac >> 16)
                call.last_sr_arrival = arrival
                blocks_at = pos + 28
                reports.append({"type": "SR", "ssrc": struct.unpack_from("!I", data, pos + 4)[0],
                                "ntp": [sec, frac], "packets": struct.unpack_from("!I", data, pos + 20)[0],
                                "octets": struct.unpack_from("!I", data, pos + 24)[0]})
            elif pt == 201:
                blocks_at = pos + 8
                reports.append({"type": "RR", "ssrc": struct.unpack_from("!I", data, pos + 4)[0]})
            if blocks_at is not None:
                for i in range(count):
                    b = blocks_at + 24 * i
                    if b + 24 > end:
                        break
                    ssrc, lost_word, highest, jitter, lsr, dlsr = struct.unpack_from("!IIIIII", data, b)
                    block = {"ssrc": ssrc, "fraction": lost_word >> 24, "lost": lost_word & 0xFFFFFF,
                             "highest": highest, "jitter": jitter, "lsr": lsr, "dlsr": dlsr}
                    if ssrc == call.ssrc and lsr:
                        a = ntp_middle(arrival)
                        rtt = (a - lsr - dlsr) & 0xFFFFFFFF
                        if rtt < 0x80000000:
                            call.rtt_ms = rtt * 1000 // 65536
                            block["rtt_ms"] = call.rtt_ms
                    reports[-1].setdefault("blocks", []).append(block)
            pos = end
        self.log("rtcp_rx", call_id=call.call_id, line=call.line, reports=reports)

    def send_rtcp(self, call):
        """A sender report (with a block on the stream received, once there is one) and a CNAME."""
        s = call.stats
        now = now_wall()
        sec = int(now) + NTP_EPOCH_OFFSET
        frac = int((now % 1) * 2 ** 32) & 0xFFFFFFFF
        blocks = b""
        if s.started:
            fraction, cumulative, highest, jitter = s.report_block_figures()
            lsr, dlsr = call.last_sr_mid, 0
            shift = self.settings["rtcp-lsr-shift"]
            if shift:
                # A time that many seconds back on the tester's clock (seconds since 1970, as its
                # reports count them): the LSR of no report it sent.
                lsr = middle_bits(now - shift)
            elif call.last_sr_mid:
                dlsr = int((now - call.last_sr_arrival) * 65536) & 0xFFFFFFFF
            blocks = struct.pack("!IIIIII", s.ssrc, (fraction << 24) | cumulative, highest, jitter, lsr, dlsr)
        count = len(blocks) // 24
        sr = struct.pack("!BBHIIIIII", 0x80 | count, 200, 6 + 6 * count, call.ssrc, sec & 0xFFFFFFFF, frac,
                         call.ts, call.sent_packets & 0xFFFFFFFF, call.sent_octets & 0xFFFFFFFF) + blocks
        cname = ("testserver@%s" % self.args.address).encode()
        item = bytes([1, len(cname)]) + cname + b"\x00"
        item += b"\x00" * (-len(item) % 4)
        sdes = struct.pack("!BBHI", 0x81, 202, len(item) // 4 + 1, call.ssrc) + item
        try:
            call.rtcp.sendto(sr + sdes, call.rtcp_dest)
        except OSError:
            pass


def ntp_middle(t):
    sec = int(t) + NTP_EPOCH_OFFSET
    frac = int((t % 1) * 2 ** 32)
    return ((sec & 0xFFFF) << 16) | (frac >> 16)


def middle_bits(t):
    """The middle 32 bits of a 64-bit timestamp of t seconds: 16 of the seconds, 16 of the fraction."""
    sec = int(t)
    frac = int((t % 1) * 2 ** 32)
    return ((sec & 0xFFFF) << 16) | (frac >> 16)


STUN_MODES = ("ok", "none", "wrong-id", "error", "attributes")
ALLOW = "INVITE, ACK, CANCEL, BYE, OPTIONS, REGISTER, MORVEL"
REASONS = {403: "Forbidden", 404: "Not Found", 480: "Temporarily Unavailable", 486: "Busy Here",
           488: "Not Acceptable Here", 500: "Server Internal Error", 503: "Service Unavailable",
           603: "Decline"}


def port_range(text):
    lo, _, hi = text.partition("-")
    lo, hi = int(lo), int(hi or lo)
    if not 0 < lo <= hi < 65536:
        raise argparse.ArgumentTypeError("a port range is LOW-HIGH within 1-65535")
    return lo, hi + 1


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                formatter_class=argparse.ArgumentDefaultsHelpFormatter)
    p.add_argument("--address", default="127.0.0.1", help="address to bind (SIP, STUN and media)")
    p.add_argument("--port", type=int, default=0, help="SIP and STUN port; 0 takes a free one")
    p.add_argument("--port-file", help="write the port taken to this file once listening")
    p.add_argument("--log", help="JSON-lines log file (default: standard output)")
    p.add_argument("--time-limit", type=float, default=600.0, help="seconds before it exits by itself")
    p.add_argument("--control", help="file of option=value lines re-read whenever it changes")
    p.add_argument("--media", choices=("generate", "echo", "none"), default="generate",
                   help="send generated 20 ms frames, echo what arrives, or send no RTP")
    p.add_argument("--media-start", choices=("answer", "ack", "rtp"), default="ack",
                   help="start the generated stream at the 200, at the ACK or at the first RTP received")
    p.add_argument("--media-ports", type=port_range, help="RTP/RTCP port range LOW-HIGH (default: free ports)")
    p.add_argument("--sdp-address", help="address written in the SDP answer (default: --address)")
    p.add_argument("--sdp-port-offset", type=int, default=0,
                   help="added to the media port written in the SDP answer (a relay's port in front)")
    p.add_argument("--rtcp-interval", type=float, default=5.0, help="seconds between sender reports; 0: none")
    p.add_argument("--rtcp-lsr-shift", type=float, default=0.0,
                   help="report blocks carry as LSR the time this many seconds back (seconds since 1970, the "
                        "tester's clock; a report it never sent) with DLSR 0; 0: the last sender report received")
    p.add_argument("--codecs", default="18,0,8", type=lambda t: [int(x) for x in t.split(",") if x],
                   help="payload types accepted, the offer's order deciding")
    p.add_argument("--stun", choices=STUN_MODES, default="ok",
                   help="STUN answer: the 20-byte echo, none, a changed ID, an error, or with MAPPED-ADDRESS")
    p.add_argument("--auth-realm", help="challenge REGISTER with digest authentication in this realm")
    p.add_argument("--auth-user", default="morvel")
    p.add_argument("--auth-password", default="dummypw")
    p.add_argument("--test-codes", type=lambda t: [x for x in t.split(",") if x],
                   help="Test Codes known; others are answered invalid (default: all known)")
    p.add_argument("--validate-result", default="valid", help="result of a known Test Code")
    p.add_argument("--validate-reason", default="OK")
    p.add_argument("--server-name", default="", help="a new server name in the VALIDATE answer")
    p.add_argument("--g729-lines", type=int, default=1)
    p.add_argument("--g711-lines", type=int, default=1)
    p.add_argument("--resolution", type=int, default=10)
    p.add_argument("--test-duration", type=int, default=86400, help="endtime - starttime in the answer")
    p.add_argument("--clock-offset", type=int, default=0, help="the server clock minus this computer's")
    p.add_argument("--test-state", default="running", help="state= of QOS answers; 'completed' ends the test")
    p.add_argument("--reject-invite", type=int, default=0, help="answer INVITEs with this status (e.g. 503)")
    p.add_argument("--reject-from", type=int, default=1, help="first INVITE (1-based) to reject")
    p.add_argument("--drop-after", type=float, help="send BYE this many seconds after the ACK")
    p.add_argument("--drop-lines", type=lambda t: [x for x in t.split(",") if x],
                   help="calling lines that --drop-after applies to (default: all)")
    p.add_argument("--seed", type=int, help="seed of tags, SSRCs and sequence numbers")
    args = p.parse_args(argv)
    if args.seed is not None:
        random.seed(args.seed)
    server = TestServer(args)
    server.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
