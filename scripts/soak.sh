#!/usr/bin/env bash
# A long run of the whole tester outside CI: the driver runs a test on all its 250 lines (line 0
# validates, then 125 G.729 and 124 G.711 test calls) against the test-server peer on loopback,
# the media of every call through the impairment proxy, for DURATION seconds; then the peer
# reports the test completed.
#
#   ./scripts/soak.sh [--tsan] [DURATION]     DURATION in seconds, default 3600
#
# While it runs, the driver's resident memory is sampled every SAMPLE seconds (default 60) into
# rss.csv. At the end it prints a summary: the RSS samples (first, last, max), the records of the
# test log against the peer's log (every QoS exchange the peer saw is two records, the tester's
# and the server's answer) and the ones missing, the calls, and with --tsan the ThreadSanitizer
# reports of a TSan build of the driver. Everything stays under build/soak/<start time>.
# Exit status 0 when the driver ended the test as completed, no record is missing and there was
# no ThreadSanitizer report.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

TSAN=0
if [ "${1:-}" = "--tsan" ]; then TSAN=1; shift; fi
DURATION=${1:-${DURATION:-3600}}
SAMPLE=${SAMPLE:-60}
JOBS=${JOBS:-4}
CODE=SOAK-$(date +%Y%m%d-%H%M%S)
RULE=${RULE:-dir=down,loss=0.01,dup=0.005,reorder=0.005:30,uniform=2}

if [ "$TSAN" = 1 ]; then
  BUILD=$ROOT/build/tsan
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVQ_TSAN=ON \
    -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ >/dev/null
else
  BUILD=$ROOT/build/release
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$BUILD" -j "$JOBS" --target voiptester impairproxy
DRIVER=$BUILD/src/app/voiptester
PROXY=$BUILD/tests/peers/impairproxy

OUT=$ROOT/build/soak/$(date +%Y%m%d-%H%M%S)$([ "$TSAN" = 1 ] && echo -tsan || true)
mkdir -p "$OUT/data/Morvella"
echo "soak: $DURATION s, $([ "$TSAN" = 1 ] && echo "TSan" || echo "release") build, output in $OUT"

PIDS=()
cleanup() {  # every child ends: SIGTERM, then SIGKILL after 10 s
  for pid in "${PIDS[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${PIDS[@]}"; do
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  PIDS=()
}
trap cleanup EXIT

free_ports() {  # COUNT EVEN TAKEN...: a run of free loopback ports clear of the LOW-HIGH ranges taken
  python3 - "$@" <<'EOF'
import sys
sys.path.insert(0, "tests/peers")
import peerharness as h
count, even = int(sys.argv[1]), sys.argv[2] == "1"
taken = [tuple(map(int, r.split("-"))) for r in sys.argv[3:]]
for _ in range(200):
    base = h.free_ports(count, even=even)
    if all(base + count <= low or high < base for low, high in taken):
        print(base)
        break
else:
    sys.exit("no run of %d free ports" % count)
EOF
}

wait_file() {  # FILE PATTERN SECONDS
  for _ in $(seq $(($3 * 10))); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# The peer's media ports (two a call, with room for calls placed again) behind the proxy.
MEDIA=520
LIMIT=$((DURATION + 900))  # every child stops by itself past this
TARGET=$(free_ports $MEDIA 1)
"$PROXY" --target "$TARGET" --listen-count $MEDIA --seed 7 --max-rate 60000 --rule "$RULE" \
  --time-limit $LIMIT >"$OUT/proxy.out" 2>&1 &
PIDS+=($!)
wait_file "$OUT/proxy.out" '"ready"' 20 || { echo "soak: the proxy did not start" >&2; cat "$OUT/proxy.out" >&2; exit 1; }
FRONT=$(python3 -c 'import json,sys
for l in open(sys.argv[1]):
    if l.startswith("{") and json.loads(l).get("event") == "ready": print(json.loads(l)["listen"][0]); break' \
  "$OUT/proxy.out")

printf 'test-state=running\n' >"$OUT/control"
python3 tests/peers/testserver.py --port 0 --port-file "$OUT/peer.port" --log "$OUT/peer.log" \
  --control "$OUT/control" --test-codes "$CODE" --g729-lines 125 --g711-lines 124 \
  --media-ports "$TARGET-$((TARGET + MEDIA - 1))" --sdp-port-offset $((FRONT - TARGET)) \
  --time-limit $LIMIT >"$OUT/peer.out" 2>&1 &
PIDS+=($!)
wait_file "$OUT/peer.port" . 20 || { echo "soak: the peer did not start" >&2; cat "$OUT/peer.out" >&2; exit 1; }
PORT=$(cat "$OUT/peer.port")

# The tester's SIP ports and its 250 lines' RTP and RTCP ports (it binds them all at its start).
TAKEN=("$TARGET-$((TARGET + MEDIA - 1))" "$FRONT-$((FRONT + MEDIA - 1))" "$PORT-$PORT")
SIP=$(free_ports 4 0 "${TAKEN[@]}")
RTP=$(free_ports 1000 1 "${TAKEN[@]}" "$SIP-$((SIP + 3))")
printf 'SipStartPort = %d\nSipEndPort = %d\nRtpStartPort = %d\nRtpEndPort = %d\n' \
  "$SIP" $((SIP + 3)) "$RTP" $((RTP + 500)) >"$OUT/data/Morvella/Morvella.ini"

export XDG_DATA_HOME=$OUT/data
unset XDG_RUNTIME_DIR  # the one-instance lock then lies in this run's data folder
export TSAN_OPTIONS="log_path=$OUT/tsan second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
"$DRIVER" --server "127.0.0.1:$PORT" --interface lo --time-limit $((DURATION + 300)) "$CODE" \
  >"$OUT/driver.out" 2>&1 &
DRIVER_PID=$!
PIDS+=($DRIVER_PID)

echo "seconds,rss_kb" >"$OUT/rss.csv"
START=$(date +%s)
NEXT=$((START + SAMPLE))
while :; do
  NOW=$(date +%s)
  [ $((NOW - START)) -ge "$DURATION" ] && break
  kill -0 $DRIVER_PID 2>/dev/null || { echo "soak: the driver ended early" >&2; break; }
  if [ "$NOW" -ge "$NEXT" ]; then
    RSS=$(awk '/^VmRSS:/ {print $2}' /proc/$DRIVER_PID/status 2>/dev/null || true)
    [ -n "$RSS" ] && echo "$((NOW - START)),$RSS" >>"$OUT/rss.csv"
    NEXT=$((NEXT + SAMPLE))
  fi
  sleep 1
done

# The server reports the test completed with its next QoS answers (10 s apart).
printf 'test-state=completed\n' >"$OUT/control.new" && mv "$OUT/control.new" "$OUT/control"
DRIVER_RC=
for _ in $(seq 1200); do
  if ! kill -0 $DRIVER_PID 2>/dev/null; then
    wait $DRIVER_PID && DRIVER_RC=0 || DRIVER_RC=$?
    break
  fi
  sleep 0.1
done
if [ -z "$DRIVER_RC" ]; then
  echo "soak: the driver did not end within 120 s of the completion; killed" >&2
  kill -KILL $DRIVER_PID 2>/dev/null || true
  wait $DRIVER_PID 2>/dev/null || true
  DRIVER_RC=killed
fi
cleanup

python3 - "$OUT" "$CODE" "$DRIVER_RC" "$TSAN" <<'EOF' | tee "$OUT/summary.txt"
import collections, glob, json, os, struct, sys
out, code, driver_rc, tsan = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4] == "1"
rss = [tuple(map(int, l.split(","))) for l in open(os.path.join(out, "rss.csv")).read().split()[1:]]
if rss:
    print("RSS (kB): first %d (at %d s), last %d (at %d s), max %d, %d samples"
          % (rss[0][1], rss[0][0], rss[-1][1], rss[-1][0], max(r[1] for r in rss), len(rss)))
else:
    print("RSS: no sample")
# The test log's 34-byte records follow its text header; the key's bit 7 marks the server's.
ours = collections.Counter()
try:
    data = open(os.path.join(out, "data", "Morvella", code + ".voip"), "rb").read()
    end = data.index(b"[End]\n") + 6
    for at in range(end, len(data) - 33, 34):
        key = struct.unpack_from("<H", data, at)[0]
        ours[(key >> 8, (key >> 7) & 1)] += 1
except (OSError, ValueError):
    pass
peers = collections.Counter()
calls = collections.Counter()
ends = collections.Counter()
for line in open(os.path.join(out, "peer.log")):
    if not line.endswith("\n"):
        continue
    e = json.loads(line)
    if e["event"] == "qos":
        peers[(int(e["line"]), 0)] += 1
        peers[(int(e["line"]), 1)] += 1
    elif e["event"] == "ack":
        calls["answered"] += 1
    elif e["event"] == "call_end":
        ends[e["why"].split(":")[0]] += 1
missing = sum((peers - ours).values())
extra = sum((ours - peers).values())
print("records: ours %d, peer's %d, missing %d, not in the peer's log %d, lines with records %d"
      % (sum(ours.values()), sum(peers.values()), missing, extra, len({k[0] for k in peers})))
print("calls answered %d; calls ended: %s" % (calls["answered"], dict(ends)))
print("driver exit: %s" % driver_rc)
reports = 0
if tsan:
    for path in glob.glob(os.path.join(out, "tsan*")):
        reports += open(path, errors="replace").read().count("WARNING: ThreadSanitizer")
    print("ThreadSanitizer reports: %d" % reports)
sys.exit(0 if driver_rc == "0" and missing == 0 and extra == 0 and reports == 0 else 1)
EOF
