#!/usr/bin/env python3
"""The end of a driver's run: SIGINT, SIGTERM and the time limit end every call the driver placed,
at the peer too, before the driver exits, and de-registration comes last.

The test-server peer is the driver's server behind the impairment proxy, which delays what the
driver sends it by UP_DELAY_MS (the INVITE, its CANCEL, the REGISTERs; the peer answers and
takes in-dialog requests on its own address). A signal sent the moment the driver shows its
validation call comes before any answer: the CANCEL waits for the 100, and reaches the peer one
delay after the 200 left it, so that 200 crosses the CANCEL and must be acknowledged and ended
with a BYE. A signal sent once the
validation call connected ends it with a BYE, whose answer the de-registration waits for. The
time limit ends the run wherever it is.

Checked on the peer's log (every call it answered was acknowledged and ended by a BYE from the
driver, the de-registration came after the last call's end, the driver exited with 3) and, for
the crossing, with tshark on the loopback capture of the driver's side of the proxy. Every child
has its own time limit; every wait is bounded and ends when the awaited process exits.
"""

import os
import shutil
import signal
import sys
import threading
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "peers"))
import peerharness as h  # noqa: E402


DRIVER = os.environ.get("VQ_DRIVER", "")
CODE = "RUNEND-1"
# The probe's answer comes one delay late: well below the source-address probe's five ticks,
# so that a starved peer or proxy still answers it in time.
UP_DELAY_MS = 1000
TICK_MS = 1000
# (name, how the run ends, after what the signal is sent: the driver's output showing its
# validation call, or the peer's event)
CASES = [
    ("sigint-before-the-answer", signal.SIGINT, "calling"),
    ("sigterm-before-the-answer", signal.SIGTERM, "calling"),
    ("sigterm-connected", signal.SIGTERM, "validate"),
    ("time-limit", None, None),
]
TIME_LIMIT_S = 14  # the run is at its validation or its waiting then


class Case:
    def __init__(self, name, folder):
        self.name = name
        self.folder = folder
        self.children = []

    def stop(self):
        for c in reversed(self.children):
            c.stop()


def calls_ended_at_the_peer(events):
    """Problems with what the peer saw: a call answered 200 and not acknowledged, not ended by
    the driver's BYE, or a de-registration before a call's end."""
    problems = []
    answered = [e["call_id"] for e in events if e["event"] == "invite" and e.get("answer") == 200]
    if not answered:
        problems.append("the peer answered no call")
    ends = {}
    for e in events:
        if e["event"] == "call_end":
            ends[e["call_id"]] = e
    for call in answered:
        if not any(e["event"] == "ack" and e["call_id"] == call and e.get("of") == "answer" for e in events):
            problems.append("call %s: the 200 was not acknowledged" % call)
        if not any(e["event"] == "bye" and e["call_id"] == call and e.get("by") == "client" for e in events):
            problems.append("call %s: no BYE from the driver" % call)
        if call not in ends:
            problems.append("call %s: still open at the peer" % call)
    deregistrations = [e for e in events if e["event"] == "register" and str(e.get("expires")) == "0"]
    if not deregistrations:
        problems.append("no de-registration")
    elif ends and deregistrations[-1]["t"] < max(e["t"] for e in ends.values()):
        problems.append("the de-registration came before a call ended")
    return problems


def run_case(name, how, after, folder):
    """(problems, driver output, capture or None, ports) of one case."""
    case = Case(name, folder)
    try:
        peer, port, log = h.start_peer(folder, "--test-codes", CODE, "--g729-lines", "1",
                                       "--g711-lines", "1", time_limit=150)
        case.children.append(peer)
        proxy, front, _ = h.start_proxy(folder, port, 1, "--seed", "2", "--rule", "dir=up,delay=%d" % UP_DELAY_MS,
                                        time_limit=150)
        case.children.append(proxy)
        sip = h.free_ports(4)
        rtp = h.free_ports(502, even=True)
        data = h.driver_data_folder(folder, sip, rtp)
        capture = None
        if after == "calling":
            capture = h.Capture(folder, "udp portrange %d-%d" % (sip, sip + 3))
            case.children.append(capture.child)
        limit = str(TIME_LIMIT_S) if how is None else "120"
        driver = h.Child("driver", ["env", "-u", "XDG_RUNTIME_DIR", "XDG_DATA_HOME=" + data, DRIVER,
                                    "--server", "127.0.0.1:%d" % front, "--interface", "lo",
                                    "--tick-ms", str(TICK_MS), "--time-limit", limit, CODE], folder.path)
        case.children.append(driver)
        if how is not None:
            def reached():
                if after == "calling":
                    return "Testing SIP call" in driver.output()
                return any(e["event"] == after for e in h.read_json_lines(log))
            seen = h.wait_for(lambda: reached() or driver.proc.poll() is not None, 60, step=0.01)
            if not seen or driver.proc.poll() is not None:
                return ["no %s event before the driver ended" % after], driver.output(), None, None
            driver.proc.send_signal(how)
        try:
            # The wait is bounded by the SIP transaction time-outs; here every answer comes.
            code = driver.wait(90)
        except Exception:  # noqa: BLE001 - the time-out, reported below
            code = None
        problems = [] if code == 3 else ["the driver ended with %s" % code]
        events = h.read_json_lines(log)
        problems += calls_ended_at_the_peer(events)
        if after == "calling" and not any(e["event"] == "cancel" and e.get("answered") for e in events):
            problems.append("no CANCEL reached the peer after its 200")
        if capture:
            capture.stop()
        return problems, driver.output(), capture, sip
    except Exception as e:  # noqa: BLE001 - reported as the case's failure
        return ["%s: %s" % (type(e).__name__, e)], "", None, None
    finally:
        case.stop()


def crossing_on_the_wire(capture, sip):
    """Problems with the order of what the driver sent and received: a CANCEL left (the peer's
    log shows it reached the peer after its 200 left); the INVITE's 200 came, then the ACK and
    the BYE left, then the BYE's 200 came, then the REGISTER that de-registers left. (The 100
    that lets the CANCEL go comes with the 200: on the wire either may come first.)"""
    ours = [str(p) for p in range(sip, sip + 4)]
    decode = []
    for p in ours:
        decode += ["-d", "udp.port==%s,sip" % p]
    rows = h.fields(capture.read(*decode, "-Y", "sip", "-T", "fields", "-e", "frame.time_relative", "-e",
                                 "udp.srcport", "-e", "sip.Method", "-e", "sip.Status-Code", "-e",
                                 "sip.CSeq.method"))
    sent = [(float(r[0]), r[2]) for r in rows if len(r) >= 3 and r[1] in ours and r[2]]
    got = [(float(r[0]), r[3], r[4]) for r in rows if len(r) >= 5 and r[1] not in ours and r[3]]

    def first(items, test):
        return next((i[0] for i in items if test(i)), None)

    cancel = first(sent, lambda s: s[1] == "CANCEL")
    ok_invite = first(got, lambda g: g[1] == "200" and g[2] == "INVITE")
    ack = first(sent, lambda s: s[1] == "ACK" and (ok_invite is not None and s[0] > ok_invite))
    bye = first(sent, lambda s: s[1] == "BYE")
    ok_bye = first(got, lambda g: g[1] == "200" and g[2] == "BYE")
    register = first(sent, lambda s: s[1] == "REGISTER" and ok_bye is not None and s[0] > ok_bye)
    order = [("200 to the INVITE received", ok_invite), ("ACK sent", ack),
             ("BYE sent", bye), ("200 to the BYE received", ok_bye), ("de-registration sent", register)]
    problems = ["%s: missing" % what for what, t in order + [("CANCEL sent", cancel)] if t is None]
    if not problems:
        times = [t for _, t in order]
        if times != sorted(times):
            problems.append("out of order: %s" % order)
    return problems


@unittest.skipUnless(DRIVER and os.access(DRIVER, os.X_OK), "VQ_DRIVER must name the built driver")
class DriverRunEnd(unittest.TestCase):

    def test_every_way_of_ending_ends_the_calls_at_the_peer_first(self):
        results, folders = {}, {}

        def run(name, how, after):
            folders[name] = h.Folder("vq-runend-%s-" % name)
            problems, output, capture, ports = run_case(name, how, after, folders[name])
            if capture and not problems:
                problems = crossing_on_the_wire(capture, ports)
            results[name] = (problems, output)

        threads = [threading.Thread(target=run, args=c) for c in CASES]
        for t in threads:
            t.start()
        for t in threads:
            t.join(280)
        failed = []
        for name, _, _ in CASES:
            problems, output = results.get(name, (["did not finish"], ""))
            if problems:
                failed.append("%s: %s (kept: %s)\n%s" % (name, "; ".join(problems), folders[name].path,
                                                       output[-3000:]))
            else:
                shutil.rmtree(folders[name].path, ignore_errors=True)
        self.assertEqual([], failed, "\n\n".join(failed))


if __name__ == "__main__":
    unittest.main()
