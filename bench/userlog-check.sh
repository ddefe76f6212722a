#!/usr/bin/env bash
# The user-log check (a caller not in the log, so the whole log is read) at 10
# thousand, 100 thousand and a million names, against grep on the same file.
# Fails at 15 ms or more for a million names.
# Usage: bench/userlog-check.sh [build-dir] [runs]   (defaults: build, 7)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
runs=${2:-7}

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT
cmake --build "$build" --target bench_userlogcheck >"$log" 2>&1 || { cat "$log"; exit 1; }

out=$("$build/bench/bench_userlogcheck" "$runs") || { echo "$out"; exit 1; }
grep -v '^RESULT ' <<<"$out"
read -r _ million < <(grep '^RESULT ' <<<"$out")

awk -v m="$million" 'BEGIN {
  if (m >= 15) { print "FAIL: the check must take under 15 ms for a million names"; exit 1 }
}'
