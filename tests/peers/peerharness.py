"""Child processes, free loopback ports and tshark captures for the peer tests, a receiver's
count of an RTP stream replayed from the impairment proxy's truth, and the driver's test log.

Every child gets a time limit of its own (the peer's and the proxy's --time-limit, tshark's
autostop, sipp's -timeout) and is also waited for with a bound here and killed past it, so a
loaded machine slows a test but never leaves it hanging.
"""

import fcntl
import json
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PEER = os.path.join(HERE, "testserver.py")
SCENARIOS = os.path.join(HERE, "scenarios")

sys.path.insert(0, os.path.join(HERE, "..", "testlog"))
import testlog_writer  # noqa: E402


def proxy_binary():
    path = os.environ.get("IMPAIRPROXY", "")
    if not path or not os.access(path, os.X_OK):
        raise RuntimeError("IMPAIRPROXY must name the built impairproxy")
    return path


def ephemeral_low():
    """The lowest port the kernel hands out for port-0 binds."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return 32768


# Runs below the port-0 range are claimed machine-wide: each claim is a file
# "<first>-<count>-<pid>" in this folder, good while that process lives. Test processes of one
# suite run side by side, and a run that is bound only per call or again after a restart would
# otherwise be free to another test's probe in between. (The C++ tests' support claims the same
# way.) No descriptor is held for a claim: tests count their process's descriptors.
def claims_folder():
    """The claims' folder, by the C++ support's rule: in $TMPDIR when that names a folder this
    user can write in, else in /tmp. Not tempfile.gettempdir(), which also reads TEMP and TMP and
    passes over folders it cannot write in: the two would claim apart and hand out the same ports."""
    tmp = os.environ.get("TMPDIR", "")
    usable = tmp != "" and os.path.isdir(tmp) and os.access(tmp, os.W_OK | os.X_OK)
    return os.path.join(tmp if usable else "/tmp", "vq-test-port-runs")


def _alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        pass
    return True


def _claim_run(count, even, first, last, rng, avoid):
    """Claims a run of count ports (the first even when even is set) within [first, last + count),
    clear of every live claim and of avoid (runs this process found bound), and returns its first
    port, or None when none fits. The run is drawn among all places that fit, under the claims'
    lock: drawn blindly, a run of a thousand fits nowhere once a few others lie in the band. The same scheme as the C++ harness's, over the same folder."""
    claims = claims_folder()
    os.makedirs(claims, exist_ok=True)
    with open(os.path.join(claims, ".lock"), "a") as guard:
        fcntl.flock(guard, fcntl.LOCK_EX)
        taken = list(avoid)
        for name in os.listdir(claims):
            try:
                low, size, pid = (int(x) for x in name.split("-"))
            except ValueError:
                continue
            if not _alive(pid):
                try:
                    os.unlink(os.path.join(claims, name))
                except OSError:
                    pass
            else:
                taken.append((low, low + size))
        fits = []  # (from, to): every base between them fits
        nxt = first

        def add_gap(gap_end):
            start = (nxt + 1) & ~1 if even else nxt
            to = min(gap_end - count, last)
            if start <= to:
                fits.append((start, to))

        for low, high in sorted(taken):
            if high <= nxt:
                continue
            if low > nxt:
                add_gap(low)
            nxt = max(nxt, high)
            if nxt > last:
                break
        if nxt <= last:
            add_gap(last + count)
        step = 2 if even else 1
        sizes = [(to - start) // step + 1 for start, to in fits]
        if not sizes:
            return None
        pick = rng.randrange(sum(sizes))
        for (start, _), size in zip(fits, sizes):
            if pick < size:
                # A large run goes at the start of the gap it was drawn in, which keeps the rest
                # of the gap whole for the next one.
                base = start + (0 if count > 16 else pick * step)
                break
            pick -= size
        open(os.path.join(claims, "%d-%d-%d" % (base, count, os.getpid())), "a").close()
        return base


def _release_run(base, count):
    """Gives up this process's claim on [base, base + count)."""
    try:
        os.unlink(os.path.join(claims_folder(), "%d-%d-%d" % (base, count, os.getpid())))
    except OSError:
        pass


def free_ports(count, even=False, tries=200, outside_ephemeral=True):
    """A run of `count` consecutive UDP ports on loopback that were free a moment ago.

    With outside_ephemeral (the default) the run lies below the kernel's range for port-0 binds,
    so that no other program's socket can land in it by chance between the probe and the bind
    of whoever is handed the ports (a child such as sipp, or a bind per call or after a restart).
    Such a run is also claimed against every other test process on the machine for as long as
    this one lives. Without it the run is probed where port-0 binds land."""
    rng = random.Random()
    # Small runs (single ports, a few per line) and large ones (a program's RTP range) come from
    # bands of their own: single ports claimed for a process's life, scattered among the large
    # runs, would leave no room for a run of a thousand.
    if count <= 16:
        first, last = 10000, 16000 - count
    else:
        first, last = 16000, ephemeral_low() - count - 1
    bound = []  # runs found bound by a program that claims nothing
    for _ in range(tries):
        if outside_ephemeral:
            # Claimed before it is probed: the probe binds every port of the run for a moment,
            # and must not do so on a run another process claimed and is about to bind.
            base = _claim_run(count, even, first, last, rng, bound)
            if base is None:
                break
        else:
            probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            probe.bind(("127.0.0.1", 0))
            base = probe.getsockname()[1]
            probe.close()
            if even:
                base &= ~1
            if base + count > 65535 or base < 1024:
                continue
        held = []
        try:
            for p in range(base, base + count):
                s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                held.append(s)
                s.bind(("127.0.0.1", p))
            return base
        except OSError:
            if outside_ephemeral:
                _release_run(base, count)
                bound.append((base, base + len(held)))
            continue
        finally:
            for s in held:
                s.close()
    raise RuntimeError("no run of %d free ports" % count)


class Child:
    """A child process with its output in files of the test's folder."""

    def __init__(self, name, argv, folder, cwd=None):
        self.name = name
        self.out_path = os.path.join(folder, name + ".out")
        self.err_path = os.path.join(folder, name + ".err")
        self.out = open(self.out_path, "w")
        self.err = open(self.err_path, "w")
        self.proc = subprocess.Popen(argv, stdout=self.out, stderr=self.err, stdin=subprocess.DEVNULL,
                                     cwd=cwd or folder, start_new_session=True)

    def wait(self, timeout):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            raise

    def stop(self, sig=signal.SIGTERM, timeout=10):
        """Signal, wait at most `timeout` seconds, then kill; the exit status."""
        if self.proc.poll() is None:
            try:
                self.proc.send_signal(sig)
            except ProcessLookupError:
                pass
            try:
                self.proc.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                self.kill()
        self.out.close()
        self.err.close()
        return self.proc.returncode

    def kill(self):
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        try:
            self.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            pass

    def output(self):
        text = ""
        for path in (self.out_path, self.err_path):
            try:
                with open(path) as f:
                    text += f.read()[-4000:]
            except OSError:
                pass
        return text




def driver_data_folder(folder, sip, rtp):
    """A data folder in folder whose settings give a driver the 4 SIP ports from sip and the
    RTP ports from rtp (one base, 500 ports): its path, for XDG_DATA_HOME."""
    data = folder.file("data")
    os.makedirs(os.path.join(data, "Morvella"), mode=0o700)
    with open(os.path.join(data, "Morvella", "Morvella.ini"), "w") as f:
        f.write("SipStartPort = %d\nSipEndPort = %d\nRtpStartPort = %d\nRtpEndPort = %d\n"
                % (sip, sip + 3, rtp, rtp + 500))
    return data

def wait_for(predicate, timeout, step=0.05):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()


def read_json_lines(path):
    """The records of a JSON-lines log; a last line still being written is left out."""
    records = []
    try:
        with open(path) as f:
            for line in f:
                if line.endswith("\n") and line.strip():
                    records.append(json.loads(line))
    except FileNotFoundError:
        pass
    return records


class Folder:
    """A scratch folder kept when the test failed, removed otherwise."""

    def __init__(self, prefix):
        self.path = tempfile.mkdtemp(prefix=prefix)
        self.names = {}

    def unique(self, name):
        """name, name-2, name-3...: one set of files for each child started."""
        n = self.names[name] = self.names.get(name, 0) + 1
        return name if n == 1 else "%s-%d" % (name, n)

    def file(self, name):
        return os.path.join(self.path, name)

    def remove(self):
        for name in os.listdir(self.path):
            os.remove(os.path.join(self.path, name))
        os.rmdir(self.path)

    def end(self, children, ok):
        """Stops the children, last started first; removes the whole folder when the test
        passed, else keeps it and says where."""
        for c in reversed(children):
            c.stop()
        if ok:
            shutil.rmtree(self.path, ignore_errors=True)
        else:
            print("kept for inspection: " + self.path, file=sys.stderr)


def start_peer(folder, *options, time_limit=60):
    """The test-server peer on a free port; (child, port, log path)."""
    name = folder.unique("peer")
    log = folder.file(name + ".log")
    port_file = folder.file(name + ".port")
    child = Child(name, ["python3", PEER, "--log", log, "--port-file", port_file,
                           "--time-limit", str(time_limit)] + list(options), folder.path)
    ok = wait_for(lambda: os.path.exists(port_file) or child.proc.poll() is not None, 15)
    if not ok or child.proc.poll() is not None:
        child.stop()
        raise RuntimeError("peer did not start: " + child.output())
    with open(port_file) as f:
        port = int(f.read())
    return child, port, log


def start_proxy(folder, target, count, *options, time_limit=60):
    """The impairment proxy on free front ports relaying to target..; (child, front low, truth path).
    The front ports are a claimed run, so that no other test's run is bound by the proxy."""
    name = folder.unique("proxy")
    truth = folder.file(name + ".truth")
    front = free_ports(count, even=True)
    child = Child(name, [proxy_binary(), "--target", str(target), "--listen", "%d-%d" % (front, front + count - 1),
                            "--truth", truth, "--time-limit", str(time_limit)] + list(options), folder.path)

    def ready():
        for r in read_json_lines(truth):
            if r.get("event") == "ready":
                return r
        return child.proc.poll() is not None and {"failed": True}
    r = wait_for(ready, 15)
    if not r or r.get("failed"):
        child.stop()
        raise RuntimeError("proxy did not start: " + child.output())
    return child, r["listen"][0], truth


class ProxiedPeer:
    """The test-server peer with its media behind the impairment proxy: the peer binds its media
    on `ports` free ports from target and names the proxy's front ports in its answers, so that
    its media to the tester passes the proxy's rule both ways. The peer starts with a control
    file saying "test-state=running". Both children are appended to children; the proxy's is
    also kept (proxy), for a test that stops it to have the truth log complete."""

    def __init__(self, folder, children, ports, seed, rule, *peer_options, time_limit=60):
        self.target = free_ports(ports, even=True, outside_ephemeral=True)
        self.proxy, self.front, self.truth = start_proxy(folder, self.target, ports, "--seed", str(seed), "--rule",
                                                         rule, time_limit=time_limit)
        children.append(self.proxy)
        self.control = folder.file("control")
        with open(self.control, "w") as f:
            f.write("test-state=running\n")
        peer, self.port, self.log = start_peer(
            folder, *peer_options, "--media-ports", "%d-%d" % (self.target, self.target + ports - 1),
            "--sdp-port-offset", str(self.front - self.target), "--control", self.control, "--seed", str(seed),
            time_limit=time_limit)
        children.append(peer)


class Capture:
    """tshark on loopback with a capture filter, stopped by SIGINT (and by its own autostop)."""

    def __init__(self, folder, capture_filter, limit=90):
        self.path = folder.file("capture.pcapng")
        self.child = Child("tshark", ["tshark", "-i", "lo", "-f", capture_filter, "-w", self.path, "-q",
                                      "-a", "duration:%d" % limit], folder.path)
        started = wait_for(lambda: "Capture started" in self.child.output() or self.child.proc.poll() is not None,
                           20)
        if not started or self.child.proc.poll() is not None:
            self.child.stop()
            raise RuntimeError("tshark cannot capture on lo: " + self.child.output())
        time.sleep(0.5)  # the filter is attached a moment after tshark says it started

    def stop(self):
        time.sleep(0.3)
        self.child.stop(signal.SIGINT, timeout=20)

    def read(self, *args, timeout=60):
        """tshark -r on the capture with further arguments; its standard output."""
        return subprocess.run(["tshark", "-r", self.path] + list(args), capture_output=True, text=True,
                              timeout=timeout, stdin=subprocess.DEVNULL).stdout


def set_control(path, text, log, timeout=10):
    """Write the peer's control file and wait until the peer has logged reading it."""
    before = sum(1 for e in read_json_lines(log) if e["event"] == "control")
    with open(path, "w") as f:
        f.write(text)
    if not wait_for(lambda: sum(1 for e in read_json_lines(log) if e["event"] == "control") > before, timeout):
        raise RuntimeError("the peer did not read its control file")


def fields(text):
    return [line.split("\t") for line in text.splitlines() if line.strip()]


# ---------------------------------------------------------------------------------------------
# A receiver's count of one RTP stream, replayed from the impairment proxy's truth log.

SAMPLES_PER_SECOND = 8000


def signed(value):
    return value - (1 << 32) if value >= 1 << 31 else value


def receive_figures(datagrams):
    """What a receiver has counted after each prefix of the datagrams of one RTP stream, taken
    in the order the proxy sent them (on loopback, the order of arrival): a list, one entry per
    prefix length, of (received, lost, duplicates, out of order, jitter sum, jitter samples).

    The counting rules: the stream is valid from the first of two consecutive numbers (a
    packet that breaks the pair starts it again, and what came before counts as received and
    expected once); a copy of the newest number is a duplicate and is not counted as received;
    a packet up to 30 behind the newest is out of order, and a late second copy is one of
    those; lost is the numbers expected, from the number before the valid stream's first up to
    the newest, minus those received. Jitter samples are RFC 3550's interarrival differences
    |D| in samples, the proxy's send time standing for the arrival, between consecutive packets
    of the valid stream (duplicates left out), from the third packet on."""
    prefix = [(0, 0, 0, 0, 0.0, 0)]
    probation, highest, base, absorbed = None, 0, 0, 0
    received = dup = ooo = jitter_count = 0
    jitter_sum = 0.0
    previous = None  # (send time, RTP timestamp) of the last jitter sample point
    for r in datagrams:
        seq = r["seq"]
        received += 1
        if probation is None or (probation and seq != (highest + 1) & 0xFFFF):
            absorbed += highest - base if probation is not None else 0
            probation, highest, base = True, seq, seq - 1
        elif probation:
            probation, highest = False, highest + 1
        else:
            d = (seq - highest) & 0xFFFF
            assert 0 < d < 30 or d == 0 or d >= 0x10000 - 30, "a jump the replay does not follow: %s" % r
            if d == 0:
                dup += 1
                received -= 1
            else:
                if d < 30:
                    highest += d
                else:
                    ooo += 1
                if previous is not None:
                    stamps = signed((r["ts"] - previous[1]) & 0xFFFFFFFF)
                    jitter_sum += abs((r["sent"] - previous[0]) * SAMPLES_PER_SECOND - stamps)
                    jitter_count += 1
                previous = (r["sent"], r["ts"])
        expected = absorbed + highest - base if probation is not None else 0
        prefix.append((received, expected - received, dup, ooo, jitter_sum, jitter_count))
    return prefix


def loss_runs(datagrams):
    """For each datagram of one RTP stream, in the order taken (as for receive_figures), the run
    of numbers it shows missing just before it, as a receiver's loss map counts it: from the
    second packet of the valid stream on, a packet newer than every one before it shows the
    numbers between the newest of those and itself; any other packet shows none. The longest
    run of a period is the largest of its packets' runs."""
    runs = []
    probation, highest, last = None, 0, 0
    for r in datagrams:
        seq, run = r["seq"], 0
        if probation is None or (probation and seq != (highest + 1) & 0xFFFF):
            probation, highest, last = True, seq, seq
        elif probation:
            probation, highest, last = False, highest + 1, seq
        else:
            d = (seq - highest) & 0xFFFF
            if 0 < d < 30:
                highest += d
            gap = (seq - last) & 0xFFFF
            if 0 < gap <= 0x7FFF:
                run, last = gap - 1, seq
        runs.append(run)
    return runs


def stream_down(truth, port, since):
    """The datagrams of the RTP stream the proxy sent down on front port `port` from `since`
    (seconds since 1970) on: those of the first SSRC sent there, in the order sent."""
    down = sorted((p for p in truth if p.get("event") == "packet" and "sent" in p and p["dir"] == "down"
                   and p["kind"] == "rtp" and p["port"] == port and p["arrival"] >= since), key=lambda p: p["sent"])
    ssrc = down[0]["ssrc"] if down else None
    return [p for p in down if p["ssrc"] == ssrc]


# ---------------------------------------------------------------------------------------------
# The driver's test log.

TEST_LOG_FIELDS = ("time", "rpc", "rtd", "minj", "maxj", "avgj", "minjbs", "maxjbs", "avgjbs", "loss", "conl", "dup",
                   "ooo")


def read_test_log(path):
    """The records of a ".voip" test log as dicts (TEST_LOG_FIELDS, and line and remote from its
    key), with the record layout of the independent writer of tests/testlog."""
    with open(path, "rb") as f:
        data = f.read()
    start = data.index(b"[End]\n") + len(b"[End]\n")
    size = testlog_writer.RECORD.size
    records = []
    for offset in range(start, len(data) - size + 1, size):
        f = testlog_writer.RECORD.unpack_from(data, offset)
        r = dict(zip(TEST_LOG_FIELDS, f[1:]))
        r.update(line=f[0] >> 8, remote=(f[0] >> 7) & 1)
        records.append(r)
    return records
