#!/usr/bin/env python3
"""The end of a driver's run after a far end that breaks the rules: sipp answers the validation
INVITE with 100, 180, then two 200s the driver must drop (a datagram longer than it takes, a
body shorter than its Content-Length), then sends BYE on the dialog that is still early for the
driver (scenarios/dropped_2xx_uas.xml). The driver answers the BYE, CANCELs its INVITE (sipp
checks the CANCEL's Request-URI and top Via against the INVITE's), and, as sipp never gives the
INVITE a final answer, gives it up 64*T1 after the CANCEL. Only then does it de-register and
exit: within the SIP time-outs of its last request, and past its time limit by no more than
that.

The test's registry file makes T1 150 ms and 64*T1 9.6 s. sipp speaks no STUN: a front on the
server's address answers the driver's source-address probe itself and relays every other
datagram between the driver and sipp. The driver's side of the front is captured and read with
tshark. Cases: the run fails by itself at "Testing SIP call" (exit 1); the same with SIGTERM in
the wait, which changes nothing; the time limit comes while the INVITE is still open (exit 3).
They run side by side; every child has its own time limit, and every wait is bounded and ends
when the awaited process exits.
"""

import os
import select
import shutil
import signal
import socket
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "peers"))
import peerharness as h  # noqa: E402


DRIVER = os.environ.get("VQ_DRIVER", "")
SCENARIO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scenarios", "dropped_2xx_uas.xml")
CODE = "DROPPED-2XX"
T1_MS = 150
T64_S = 64 * T1_MS / 1000.0
REGISTRY = """REGEDIT4

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ostrand\\SIPController\\CurrentVersion]
"T1Timer"=dword:%08x
"64T1Timer"=dword:%08x
""" % (T1_MS, 64 * T1_MS)
# Longer than the driver's SIP receive buffer (3072 bytes): the datagram is dropped whole.
PAD = "x" * 4000
# The de-registration follows the end of the wait at once, but on a loaded machine a timer pass
# or a poll of the wait may come late: this much is allowed past the INVITE's time-out. The
# driver's stop then pauses 2 s after the de-registration and ends its threads.
LATE_S = 3.0
EXIT_AFTER_DEREGISTER_S = 8.0
# Far past the bounds above: a driver still running then is killed and fails its case.
DRIVER_WAIT_S = 60
# (name, tick in ms, time limit in s, signal sent once the run failed, exit status)
CASES = [
    ("fails-by-itself", 100, 60, None, 1),
    ("sigterm-in-the-wait", 100, 60, signal.SIGTERM, 1),
    # The limit comes after the CANCEL (the INVITE leaves a few ticks after the start) and
    # before the INVITE's time-out, while the run still waits at "Testing SIP call".
    ("time-limit", 1000, 10, None, 3),
]


class Front(threading.Thread):
    """The far end's one address: STUN Binding Requests answered with the 20-byte response that
    echoes the transaction ID (sipp speaks no STUN), everything else relayed between the last
    other sender (the driver) and sipp. Stops when told, or by itself after its time limit."""

    def __init__(self, sipp_port, time_limit=120):
        super().__init__(daemon=True)
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]
        self.sipp = ("127.0.0.1", sipp_port)
        self.driver = None
        self.deadline = time.monotonic() + time_limit
        self.stopping = threading.Event()

    def run(self):
        try:
            while not self.stopping.is_set() and time.monotonic() < self.deadline:
                if not select.select([self.sock], [], [], 0.1)[0]:
                    continue
                try:
                    data, source = self.sock.recvfrom(65535)
                    if source == self.sipp:
                        if self.driver:
                            self.sock.sendto(data, self.driver)
                    elif len(data) >= 20 and data[0:2] == b"\x00\x01":
                        self.sock.sendto(b"\x01\x01\x00\x00" + data[4:20], source)
                    else:
                        self.driver = source
                        self.sock.sendto(data, self.sipp)
                except OSError:
                    continue  # a relay to a peer that is gone
        finally:
            self.sock.close()

    def stop(self):
        self.stopping.set()
        self.join(5)


def wire(capture, front):
    """(what the driver sent, what it received): lists of (time, method, status, CSeq method,
    Expires) of the SIP on the driver's side of the front."""
    rows = h.fields(capture.read("-d", "udp.port==%d,sip" % front, "-Y", "sip", "-T", "fields", "-E",
                                 "occurrence=f", "-e", "frame.time_epoch", "-e", "udp.srcport", "-e",
                                 "sip.Method", "-e", "sip.Status-Code", "-e", "sip.CSeq.method", "-e",
                                 "sip.Expires"))
    rows = [r + [""] * (6 - len(r)) for r in rows]
    sent = [(float(r[0]),) + tuple(r[2:6]) for r in rows if r[1] != str(front)]
    got = [(float(r[0]),) + tuple(r[2:6]) for r in rows if r[1] == str(front)]
    return sent, got


def check_wire(sent, got, stop_at):
    """Problems with the driver's side of the exchange; the de-registration's time or None."""
    def first(items, test):
        return next((i for i in items if test(i)), None)

    problems = []
    bye = first(got, lambda g: g[1] == "BYE")
    ok_bye = first(sent, lambda s: s[2] == "200" and s[3] == "BYE")
    cancel = first(sent, lambda s: s[1] == "CANCEL")
    oks = [g for g in got if g[2] == "200" and g[3] == "INVITE"]
    if len(oks) != 2:
        problems.append("the driver received %d 200s to its INVITE, not the scenario's 2" % len(oks))
    if any(s[1] == "ACK" for s in sent):
        problems.append("the driver acknowledged a 200 it had to drop")
    if not bye or not ok_bye:
        problems.append("no BYE from the far end answered 200")
    if not cancel:
        problems.append("no CANCEL of the INVITE")
    elif ok_bye and cancel[0] < ok_bye[0]:
        problems.append("the CANCEL left before the BYE's answer")
    deregister = [s for s in sent if s[1] == "REGISTER" and s[4] == "0"]
    if not deregister:
        problems.append("no de-registration")
    if problems:
        return problems, None
    t = deregister[0][0]
    # The INVITE can still be answered until 64*T1 after its CANCEL: the driver waits for that,
    # and not much longer.
    if t < cancel[0] + T64_S - 0.05:
        problems.append("de-registered %.2f s after the CANCEL, before the INVITE's time-out" % (t - cancel[0]))
    bound = max(cancel[0] + T64_S, stop_at or 0) + LATE_S
    if t > bound:
        problems.append("de-registered %.2f s after the CANCEL, %.2f s after the stop: past the time-outs"
                        % (t - cancel[0], t - (stop_at or cancel[0])))
    return problems, t


def run_case(name, tick_ms, limit, sig, status, folder):
    """(problems, what to show of the children) of one case."""
    children, front = [], None
    shown = ""
    try:
        sipp_port = h.free_ports(1, outside_ephemeral=True)
        front = Front(sipp_port)
        front.start()
        sipp = h.Child("sipp", ["sipp", "-sf", SCENARIO, "-i", "127.0.0.1", "-p", str(sipp_port), "-m", "2",
                                "-key", "pad", PAD, "-timeout", "90s", "-timeout_error", "-trace_err",
                                "-error_file", folder.file("sipp_errors.log"), "-trace_msg", "-message_file",
                                folder.file("sipp_messages.log"), "-nostdin"], folder.path)
        children.append(sipp)
        sip = h.free_ports(4)
        rtp = h.free_ports(502, even=True)
        data = h.driver_data_folder(folder, sip, rtp)
        registry = folder.file("registry.reg")
        with open(registry, "w") as f:
            f.write(REGISTRY)
        capture = h.Capture(folder, "udp port %d and udp portrange %d-%d" % (front.port, sip, sip + 3))
        children.append(capture.child)
        started = time.time()
        driver = h.Child("driver", ["env", "-u", "XDG_RUNTIME_DIR", "XDG_DATA_HOME=" + data,
                                    "VOIPTESTER_REGISTRY=" + registry, DRIVER, "--server",
                                    "127.0.0.1:%d" % front.port, "--interface", "lo", "--tick-ms", str(tick_ms),
                                    "--time-limit", str(limit), CODE], folder.path)
        children.append(driver)
        if sig is not None:
            # The run failed by itself at "Testing SIP call": the driver now waits for the INVITE.
            failed = h.wait_for(lambda: "FAILED" in driver.output() or driver.proc.poll() is not None, 60,
                                step=0.01)
            if failed and driver.proc.poll() is None:
                driver.proc.send_signal(sig)
        try:
            code = driver.wait(DRIVER_WAIT_S)
        except Exception:  # noqa: BLE001 - the time-out, reported below
            code = None
        exited = time.time()
        shown = driver.output()[-3000:]
        problems = [] if code == status else ["the driver ended with %s, not %d" % (code, status)]
        try:
            sipp_code = sipp.wait(30)
        except Exception:  # noqa: BLE001 - reported below
            sipp_code = None
        if sipp_code != 0:
            problems.append("sipp ended with %s" % sipp_code)
            shown += "\n" + sipp.output()[-1500:]
        capture.stop()
        sent, got = wire(capture, front.port)
        wire_problems, deregistered = check_wire(sent, got, started + limit if name == "time-limit" else None)
        problems += wire_problems
        if deregistered is not None and exited > deregistered + EXIT_AFTER_DEREGISTER_S:
            problems.append("exited %.2f s after the de-registration" % (exited - deregistered))
        return problems, shown
    except Exception as e:  # noqa: BLE001 - reported as the case's failure
        return ["%s: %s" % (type(e).__name__, e)], shown
    finally:
        for c in reversed(children):
            c.stop()
        if front:
            front.stop()


@unittest.skipUnless(DRIVER and os.access(DRIVER, os.X_OK), "VQ_DRIVER must name the built driver")
@unittest.skipUnless(shutil.which("sipp") and shutil.which("tshark"), "sipp and tshark are needed")
class DriverDropped2xx(unittest.TestCase):

    def test_the_cancelled_invite_ends_the_run_within_its_time_outs(self):
        results, folders = {}, {}

        def run(name, *args):
            folders[name] = h.Folder("vq-dropped2xx-%s-" % name)
            results[name] = run_case(name, *args, folders[name])

        threads = [threading.Thread(target=run, args=c) for c in CASES]
        for t in threads:
            t.start()
        for t in threads:
            t.join(200)
        failed = []
        for name, *_ in CASES:
            problems, output = results.get(name, (["did not finish"], ""))
            if problems:
                failed.append("%s: %s (kept: %s)\n%s" % (name, "; ".join(problems), folders[name].path, output))
            else:
                shutil.rmtree(folders[name].path, ignore_errors=True)
        self.assertEqual([], failed, "\n\n".join(failed))


if __name__ == "__main__":
    unittest.main()
