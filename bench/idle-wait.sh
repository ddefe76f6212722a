#!/usr/bin/env bash
# Processor time of a door idling at its input loop; fails at 1% of one core or more.
# Usage: bench/idle-wait.sh [build-dir] [seconds]   (defaults: build, 10)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
seconds=${2:-10}

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" >/dev/null
fi
cmake --build "$build" --target bench_idlewait >/dev/null
bin=$build/bench/bench_idlewait

times=$(mktemp)
trap 'rm -f "$times"' EXIT
/usr/bin/time -f "%U %S %e" -o "$times" "$bin" "$seconds"
read -r user sys elapsed < <(tail -n 1 "$times")

awk -v u="$user" -v s="$sys" -v e="$elapsed" 'BEGIN {
  pct = e > 0 ? (u + s) * 100 / e : 100
  printf "idle wait: %.2f s user + %.2f s system in %.2f s = %.2f%% of one core\n", u, s, e, pct
  if (pct >= 1) { print "FAIL: an idle door must not use 1% of a core or more"; exit 1 }
}'
