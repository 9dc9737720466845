#!/usr/bin/env bash
# The project's test command: installs what is missing, builds with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs every test, then the fuzz targets (short run and corpus
# replay, built with clang), the concurrency tests under ThreadSanitizer, and every benchmark
# once (release build) so that none stops building or running unnoticed.
#
# One line per stage: its name, then "ok" or "FAILED" and the time it took. What a stage
# printed is kept in build/logs/<stage>.log; when it fails, what failed is shown (the failed
# build steps with the compiler's messages, the failed tests with their output) and the run
# stops. The source checks (clang-tidy) are not part of it: scripts/tidy.sh, run by CI after.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
JOBS=${JOBS:-$(nproc)}
LOGS=$ROOT/build/logs
mkdir -p "$LOGS"

"$ROOT/scripts/setup.sh"

# The tests start python3 hundreds of times. Where python3 on PATH is a version manager's shim
# (pyenv's is a chain of shell scripts, some forty processes and a second or two of a busy
# machine per start), the interpreter it stands for goes first on PATH: the same Python, started
# directly.
PYTHON=$(python3 -c 'import sys; print(sys.executable)')
case $(command -v python3) in
  "$PYTHON") ;;
  *) export PATH="$(dirname "$PYTHON"):$PATH" ;;
esac

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# What a failed build printed that tells why: every failed step with the messages under it (up
# to the next step's progress line), and ninja's last words.
show_build_failure() {  # log
  awk '/^FAILED: /{show=1} /^\[[0-9]+\/[0-9]+\] /{show=0} show' "$1" | head -n 400
  grep -E '^ninja: (build stopped|error)' "$1" || true
}

# What a failed ctest run printed, without the lines of tests that started or passed: the failed
# tests with their output (--output-on-failure) and the summary.
show_test_failure() {  # log
  grep -v -E '^ *(Start +[0-9]+: |[0-9]+/[0-9]+ Test +#[0-9]+: .* +Passed +[0-9.]+ sec$)' "$1" | head -n 2000
}

# stage NAME KIND COMMAND...: runs the command with its output in build/logs/NAME.log and prints
# one line for it; on failure shows what failed (KIND: build, test or plain) and exits.
stage() {
  local name=$1 kind=$2; shift 2
  local log=$LOGS/$name.log start=$SECONDS
  printf '%-22s' "$name"
  if "$@" >"$log" 2>&1; then
    local summary=""
    [ "$kind" = test ] && summary=$(grep -E '^[0-9]+% tests passed' "$log" | tail -n 1 || true)
    printf 'ok     %4ds  %s\n' $((SECONDS - start)) "$summary"
    return 0
  fi
  printf 'FAILED %4ds  (whole output: %s)\n' $((SECONDS - start)) "${log#"$ROOT"/}"
  case $kind in
    build) show_build_failure "$log" ;;
    test) show_test_failure "$log" ;;
    *) tail -n 200 "$log" ;;
  esac
  exit 1
}

# The compiler cache, when installed, for every build: it lives in the user's cache folder
# (ccache's own default) and paths under this checkout are taken relative to it, so that a later
# run, also one from a clone in another folder, compiles again only what changed. A build's
# result is the same with it or without it.
LAUNCHER=()
if command -v ccache >/dev/null 2>&1 && [ -z "${CCACHE_DISABLE:-}" ]; then
  export CCACHE_BASEDIR=$ROOT CCACHE_NOHASHDIR=1
  LAUNCHER=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

configure() {  # dir, cmake args...
  local dir=$1; shift
  cmake -S "$ROOT" -B "$dir" -G Ninja "${LAUNCHER[@]}" -DPython3_EXECUTABLE="$PYTHON" "$@"
}

echo "== ASan + UBSan build, all tests"
stage asan-configure plain configure build/asan -DCMAKE_BUILD_TYPE=Debug -DVQ_SANITIZE=ON \
  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++
stage asan-build build cmake --build build/asan -j "$JOBS"
stage asan-test test ctest --test-dir build/asan --output-on-failure --timeout 300 -j "$JOBS" -LE tidy

echo "== Fuzz targets (clang, libFuzzer): corpus replay and a short run"
stage fuzz-configure plain env CC=clang CXX=clang++ cmake -S "$ROOT" -B build/fuzz -G Ninja "${LAUNCHER[@]}" \
  -DPython3_EXECUTABLE="$PYTHON" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVQ_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
stage fuzz-build build cmake --build build/fuzz -j "$JOBS"
stage fuzz-test test ctest --test-dir build/fuzz --output-on-failure --timeout 300 -j "$JOBS"

echo "== ThreadSanitizer build, concurrency tests"
stage tsan-configure plain configure build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVQ_TSAN=ON \
  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++
stage tsan-build build cmake --build build/tsan -j "$JOBS"
stage tsan-test test env TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}" \
  ctest --test-dir build/tsan --output-on-failure --timeout 300 -j "$JOBS" -R Concurrency

# The benchmarks' build (build/bench, as scripts/bench.sh makes it), only the benchmark programs
# and what they link; each benchmark runs once, for the shortest time (the timer benchmarks for
# one second instead of a minute), with a time limit.
echo "== Benchmarks (release): each built and run once"
mapfile -t benches < <(find bench -maxdepth 1 -name '*.cpp' -printf 'bench_%f\n' | sed 's/\.cpp$//' | sort)
run_benches() {
  local b
  for b in "${benches[@]}"; do
    echo "== $b"
    VQ_LATENESS_SECONDS=1 VQ_MEDIATIMER_SECONDS=1 timeout --kill-after=10 300 "build/bench/bench/$b" \
      --benchmark_min_time=0 || { echo "$b failed: exit $?"; return 1; }
  done
}
stage bench-configure plain configure build/bench -DCMAKE_BUILD_TYPE=Release -DVQ_BENCH=ON -DVQ_TESTS=OFF
stage bench-build build cmake --build build/bench -j "$JOBS" --target "${benches[@]}"
stage bench-run plain run_benches
