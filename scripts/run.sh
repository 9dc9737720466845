#!/usr/bin/env bash
# Runs the program's main job: the tester runs a whole test and prints what its window would
# show, with the progress of the start, the running figures and where the test log is.
#
#   ./scripts/run.sh                      a short test against a test-server peer started here on
#                                         loopback (settings and test log under build/run/data)
#   ./scripts/run.sh HOST[:PORT] [CODE]   a test against that server, with the user's own settings
#                                         and test list; without CODE the last stopped test is
#                                         continued
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
"./scripts/setup.sh"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVQ_TESTS=OFF >/dev/null
cmake --build build/release -j "${JOBS:-$(nproc)}" --target voiptester
BIN=$ROOT/build/release/src/app/voiptester

if [ $# -ge 1 ]; then
  exec "$BIN" --server "$1" ${2:+"$2"}
fi

# The embedded default: a test-server peer on loopback that reports the test completed after
# COMPLETE_AFTER seconds. Everything it and the tester write stays under build/run.
RUN=$ROOT/build/run
COMPLETE_AFTER=${COMPLETE_AFTER:-75}
rm -rf "$RUN/peer"
mkdir -p "$RUN/peer" "$RUN/data"
: > "$RUN/peer/control"
python3 tests/peers/testserver.py --port 0 --port-file "$RUN/peer/port" --log "$RUN/peer/server.log" \
  --control "$RUN/peer/control" --time-limit 900 >"$RUN/peer/server.out" 2>&1 &
PEER=$!
COMPLETER=
cleanup() {
  [ -n "$COMPLETER" ] && kill "$COMPLETER" 2>/dev/null || true
  kill "$PEER" 2>/dev/null || true
  wait "$PEER" 2>/dev/null || true
}
trap cleanup EXIT
for _ in $(seq 100); do
  [ -s "$RUN/peer/port" ] && break
  sleep 0.1
done
if [ ! -s "$RUN/peer/port" ]; then
  echo "run: the test-server peer did not start; see $RUN/peer/server.out" >&2
  exit 1
fi
PORT=$(cat "$RUN/peer/port")
echo "run: test-server peer on 127.0.0.1:$PORT (log $RUN/peer/server.log); the test completes after ${COMPLETE_AFTER} s"
( sleep "$COMPLETE_AFTER"
  printf 'test-state=completed\n' > "$RUN/peer/control.new" && mv "$RUN/peer/control.new" "$RUN/peer/control" ) &
COMPLETER=$!
XDG_DATA_HOME=$RUN/data "$BIN" --server "127.0.0.1:$PORT" --interface lo --time-limit 600 \
  "DEMO-$(date +%Y%m%d-%H%M%S)"
