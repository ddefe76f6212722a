#!/usr/bin/env bash
# A door at its line input over a socket pair: processor time of an idle prompt
# and the time from a caller's key to its echo. Fails at 1% of one core or more,
# or at a median echo time of a millisecond or more.
# Usage: bench/input-wait.sh [build-dir] [idle-seconds] [keys]   (defaults: build, 30, 200)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
seconds=${2:-30}
keys=${3:-200}

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT
cmake --build "$build" --target bench_inputwait >"$log" 2>&1 || { cat "$log"; exit 1; }
bin=$build/bench/bench_inputwait

out=$("$bin" "$seconds" "$keys") || { echo "$out"; exit 1; }
grep -v '^RESULT ' <<<"$out"
read -r _ cpu median < <(grep '^RESULT ' <<<"$out")

awk -v c="$cpu" -v m="$median" 'BEGIN {
  bad = 0
  if (c >= 1) { print "FAIL: an idle prompt must not use 1% of a core or more"; bad = 1 }
  if (m >= 1000) { print "FAIL: a key must be echoed within a millisecond"; bad = 1 }
  exit bad
}'
