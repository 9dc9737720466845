#!/usr/bin/env bash
# Formats the C++ sources under the given paths with the tree's .clang-format, in place; with
# --check, changes nothing and exits 1 listing the files that are not formatted.
#   scripts/format.sh src/sipmsg tests/sipmsg
#   scripts/format.sh --check src/platform
set -euo pipefail
cd "$(dirname "$0")/.."
check=0
if [[ ${1:-} == --check ]]; then
  check=1
  shift
fi
if [[ $# -eq 0 ]]; then
  echo "usage: scripts/format.sh [--check] PATH..." >&2
  exit 2
fi
mapfile -t files < <(git ls-files -- "$@" | grep -E '\.(c|cc|cpp|cxx|h|hh|hpp)$' || true)
if [[ ${#files[@]} -eq 0 ]]; then
  echo "format.sh: no C++ source under $*" >&2
  exit 2
fi
if [[ $check -eq 1 ]]; then
  bad=0
  for f in "${files[@]}"; do
    if ! clang-format --style=file "$f" | cmp -s - "$f"; then
      echo "not formatted: $f"
      bad=1
    fi
  done
  exit $bad
fi
printf '%s\0' "${files[@]}" | xargs -0 clang-format --style=file -i
