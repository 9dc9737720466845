#!/usr/bin/env bash
# Runs the program's main job. The tester application is not built yet: the framework layers
# beneath it are being built first, so this builds them and says so.
set -euo pipefail
cd "$(dirname "$0")/.."
"./scripts/setup.sh"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVQ_TESTS=OFF >/dev/null
cmake --build build/release -j "$(nproc)"
echo "The tester program itself is not built yet; the framework libraries built in build/release."
