#!/usr/bin/env python3
"""Measures what the test-server peer sustains: N concurrent G.711 calls from sipp, 20 ms RTP both
ways, for a given time. Prints the packets each way, the peer's loss and jitter over all calls and
the CPU the peer used. Not a test (it takes a minute and most of a core): run it by hand.

    python3 tests/peers/peer_load.py --calls 250 --seconds 60
"""

import argparse
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peerharness as h  # noqa: E402


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--calls", type=int, default=250)
    p.add_argument("--seconds", type=int, default=60)
    p.add_argument("--capture", type=int, default=0,
                   help="seconds of tshark capture of the peer's streams, taken midway; their jitter is printed")
    p.add_argument("--proxy", action="store_true",
                   help="put the impairment proxy (IMPAIRPROXY) in front of the peer's media, with no rule")
    args = p.parse_args()
    folder = h.Folder("peer-load-")
    limit = args.seconds + 120
    relay = []
    proxy = None
    if args.proxy:
        target = h.free_ports(2 * args.calls, even=True)
        proxy, front, _ = h.start_proxy(folder, target, 2 * args.calls, time_limit=limit)
        relay = ["--media-ports", "%d-%d" % (target, target + 2 * args.calls - 1),
                 "--sdp-port-offset", str(front - target), "--media-start", "rtp"]
    peer, port, log = h.start_peer(folder, *relay, time_limit=limit)
    with open(folder.file("stream.ulaw"), "wb") as f:
        f.write(bytes.fromhex("ffa9a0a9ff292029") * 20 * 50)
    media = h.free_ports(4, even=True)  # sipp binds the audio and the video echo port (+2)
    sipp = h.Child("sipp", ["sipp", "127.0.0.1:%d" % port, "-sf", os.path.join(h.SCENARIOS, "uac_validate_qos.xml"),
                            "-s", "T1234", "-key", "line", "1", "-d", str(args.seconds * 1000),
                            "-m", str(args.calls), "-l", str(args.calls), "-r", "50", "-i", "127.0.0.1",
                            "-mi", "127.0.0.1", "-mp", str(media), "-cp", str(h.free_ports(1)),
                            "-p", str(h.free_ports(1)), "-timeout", "%ds" % limit, "-nostdin"], folder.path)
    start_cpu, start = cpu_seconds(peer.proc.pid), time.monotonic()
    if args.capture:
        time.sleep(args.seconds / 2)
        capture = folder.file("streams.pcap")
        tshark = h.Child("tshark", ["tshark", "-i", "lo", "-f", "udp and dst port %d" % media, "-w", capture,
                                    "-a", "duration:%d" % args.capture], folder.path)
        tshark.wait(args.capture + 30)
    rc = sipp.wait(limit)
    used, wall = cpu_seconds(peer.proc.pid) - start_cpu, time.monotonic() - start
    peer.stop()
    if proxy:
        proxy_cpu = cpu_seconds(proxy.proc.pid)
        proxy.stop()
        done = [e for e in h.read_json_lines(folder.file("proxy.truth")) if e.get("event") == "exit"][-1]
        print("proxy: received %d, forwarded %d, dropped %d, CPU %.1f s" % (
            done["received"], done["forwarded"], done["dropped"], proxy_cpu))
    ends = [e for e in h.read_json_lines(log) if e["event"] == "call_end"]
    exit_event = [e for e in h.read_json_lines(log) if e["event"] == "exit"][-1]
    received = sum(e["received"] for e in ends)
    expected = sum(e["expected"] for e in ends)
    print("sipp exit %d, calls ended %d, most at once %d" % (rc, len(ends), exit_event["max_calls"]))
    print("RTP into the peer %d, out of it %d, over %.1f s" % (exit_event["rtp_in"], exit_event["rtp_out"], wall))
    print("peer loss %d of %d expected (%.4f %%)" % (expected - received, expected,
                                                      100.0 * (expected - received) / max(1, expected)))
    print("peer jitter (ms) mean of calls %.3f, max %.3f" % (sum(e["jitter_ms"] for e in ends) / max(1, len(ends)),
                                                             max((e["jitter_ms"] for e in ends), default=0)))
    print("peer CPU %.1f s in %.1f s (%.0f %% of a core)" % (used, wall, 100 * used / wall))
    if args.capture:
        import subprocess
        out = subprocess.run(["tshark", "-r", capture, "-q", "-d", "udp.port==%d,rtp" % media, "-z", "rtp,streams"],
                             capture_output=True, text=True, timeout=300).stdout
        rows = [l.split() for l in out.splitlines() if "g711U" in l]
        if rows:
            print("the peer's %d streams as tshark saw them arrive: mean jitter (ms) mean %.3f, max %.3f; "
                  "max jitter (ms) worst %.3f; lost %d" % (
                      len(rows), sum(float(r[15]) for r in rows) / len(rows), max(float(r[15]) for r in rows),
                      max(float(r[16]) for r in rows), sum(int(r[9]) for r in rows)))
    print("output kept in", folder.path)


if __name__ == "__main__":
    main()
