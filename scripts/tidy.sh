#!/usr/bin/env bash
# Runs the narrow clang-tidy checks of .clang-tidy over every source file a build compiles
# (its compile_commands.json), JOBS files at a time; exits 1 on any finding.
#   scripts/tidy.sh                      the ASan build's sources (build/asan)
#   scripts/tidy.sh -p build/fuzz fuzz   only fuzz/ of the fuzz build
#   scripts/tidy.sh --no-cache           check again what passed before
# Options: see tools/run_tidy.py.
set -euo pipefail
cd "$(dirname "$0")/.."
exec python3 tools/run_tidy.py "$@"
