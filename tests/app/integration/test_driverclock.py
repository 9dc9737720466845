#!/usr/bin/env python3
"""The driver's clock after a stall: the driver process is stopped (SIGSTOP) right after its
source-address probe reached the test-server peer, held for a while, and let go (SIGCONT). The
peer's SIP goes through the impairment proxy, 30 ms each way. A late tick is not made up, so
the state machine's countdowns still count real ticks: the validation call that follows the
stall connects and the run goes on to "Validating Test Code". Ticks fired back to back after
the stall would end the call's ten-tick wait within milliseconds ("Testing SIP call ... FAILED").

One table of stall lengths for both tick lengths; the cases run side by side, each with its own
peer, proxy, ports and data folder. Every child has its own time limit and every wait is bounded
and ends when the awaited process exits.
"""

import os
import re
import shutil
import signal
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "peers"))
import peerharness as h  # noqa: E402


DRIVER = os.environ.get("VQ_DRIVER", "")
CODE = "CLOCK-1"
# (tick in ms, stall in s). The longer stalls miss more ticks than the call's ten-tick wait.
CASES = [(100, 0.5), (100, 2.0), (100, 6.0), (1000, 2.0), (1000, 16.0)]
DELAY_RULE = "dir=both,delay=30"
SIP_RESULT = re.compile(r"Testing SIP call \.+ (OK|FAILED)")


def run_case(tick_ms, stall, folder):
    """Runs one case in folder; (verdict text or None when it passed, the driver's output)."""
    children = []
    try:
        peer, port, log = h.start_peer(folder, "--test-codes", CODE, "--g729-lines", "1", "--g711-lines", "0",
                                       time_limit=150)
        children.append(peer)
        proxy, front, _ = h.start_proxy(folder, port, 1, "--seed", "1", "--rule", DELAY_RULE, time_limit=150)
        children.append(proxy)
        sip = h.free_ports(4)
        rtp = h.free_ports(502, even=True)
        data = h.driver_data_folder(folder, sip, rtp)
        # Each case has its data folder and, without a runtime folder, its one-instance lock.
        driver = h.Child("driver", ["env", "-u", "XDG_RUNTIME_DIR", "XDG_DATA_HOME=" + data, DRIVER,
                                    "--server", "127.0.0.1:%d" % front, "--interface", "lo",
                                    "--tick-ms", str(tick_ms), "--time-limit", "120", CODE], folder.path)
        children.append(driver)

        def alive():
            return driver.proc.poll() is None

        probed = h.wait_for(lambda: any(e["event"] == "stun" for e in h.read_json_lines(log)) or not alive(), 40,
                            step=0.01)
        if not probed or not alive():
            return "no probe reached the peer", driver.output()
        os.kill(driver.proc.pid, signal.SIGSTOP)
        time.sleep(stall)
        os.kill(driver.proc.pid, signal.SIGCONT)
        # Up to 30 ticks of connection check, the ports, the call's 10 ticks, with room for load.
        bound = 45 * tick_ms / 1000.0 + 20
        found = h.wait_for(lambda: SIP_RESULT.search(driver.output()) or not alive(), bound, step=0.1)
        result = SIP_RESULT.search(driver.output())
        if not result:
            return "no result of the SIP call in %.0f s%s" % (bound, "" if found else " (driver ended)"), \
                driver.output()
        if result.group(1) != "OK":
            return "the SIP call failed", driver.output()
        # The call really was the peer's: it connected there.
        if not any(e["event"] == "ack" for e in h.read_json_lines(log)):
            return "the peer saw no ACK", driver.output()
        code = driver.stop(signal.SIGTERM, timeout=60)
        if code != 3:
            return "the driver ended with %s after SIGTERM" % code, driver.output()
        return None, driver.output()
    except Exception as e:  # noqa: BLE001 - reported as the case's failure
        return "%s: %s" % (type(e).__name__, e), ""
    finally:
        for c in reversed(children):
            c.stop()


@unittest.skipUnless(DRIVER and os.access(DRIVER, os.X_OK), "VQ_DRIVER must name the built driver")
class DriverClock(unittest.TestCase):

    def test_a_stalled_driver_still_makes_its_sip_call(self):
        results = {}
        folders = {}

        def run(case):
            folders[case] = h.Folder("vq-clock-%d-%g-" % case)
            results[case] = run_case(case[0], case[1], folders[case])

        threads = [threading.Thread(target=run, args=(c,)) for c in CASES]
        for t in threads:
            t.start()
        for t in threads:
            t.join(300)
        failed = []
        for case in CASES:
            verdict, output = results.get(case, ("did not finish", ""))
            if verdict is None:
                shutil.rmtree(folders[case].path, ignore_errors=True)
            else:
                failed.append("tick %d ms, stall %g s: %s (kept: %s)\n%s" % (case + (verdict, folders[case].path,
                                                                                   output[-3000:])))
        self.assertEqual([], failed, "\n\n".join(failed))


if __name__ == "__main__":
    unittest.main()
