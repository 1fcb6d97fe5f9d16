#!/usr/bin/env bash
# Runs clang-tidy with the checks of .clang-tidy over the host's sources,
# using the compile commands of build/ (scripts/build.sh first). Any finding
# fails the run. Give file regexes to check fewer files.
set -euo pipefail
cd "$(dirname "$0")/.."
[[ -f build/compile_commands.json ]] || { echo "build/compile_commands.json is missing: run scripts/build.sh first" >&2; exit 1; }
(($# > 0)) || set -- "$(pwd)/host/"
out=$(mktemp)
trap 'rm -f "$out"' EXIT
run-clang-tidy -quiet -p build -j "$(nproc)" "$@" >"$out" 2>&1 || true
# run-clang-tidy's own exit status misses some failures: read what it found.
if grep -qE "(warning|error): " "$out"; then
  grep -E -A3 "(warning|error): " "$out" | grep -v "warnings generated" >&2
  exit 1
fi
echo "clang-tidy: no findings"
