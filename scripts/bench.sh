#!/usr/bin/env bash
# Builds the benchmarks in release mode and runs them (all, or those named as arguments).
set -euo pipefail
cd "$(dirname "$0")/.."
"./scripts/setup.sh"
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVQ_BENCH=ON -DVQ_TESTS=OFF >/dev/null
cmake --build build/bench -j "$(nproc)"
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  mapfile -t targets < <(find build/bench/bench -maxdepth 1 -type f -name 'bench_*' -executable -printf '%f\n' | sort)
fi
for t in "${targets[@]}"; do
  echo "== $t"
  "build/bench/bench/$t" --benchmark_min_time=0.2
done
