#!/usr/bin/env bash
# The text-file display against cat for a 10 MB text file, over a socket pair
# and over a pseudo-terminal, each ratio from pairs run in turn. Fails below half
# of cat's rate on the socket pair or below 0.8 of it on the pseudo-terminal.
# Usage: bench/display-rate.sh [build-dir] [megabytes] [pairs]   (defaults: build, 10, 5)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
megabytes=${2:-10}
pairs=${3:-5}

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT
cmake --build "$build" --target bench_displayrate >"$log" 2>&1 || { cat "$log"; exit 1; }

out=$("$build/bench/bench_displayrate" "$megabytes" "$pairs") || { echo "$out"; exit 1; }
grep -v '^RESULT ' <<<"$out"
read -r _ socket pty < <(grep '^RESULT ' <<<"$out")

awk -v s="$socket" -v p="$pty" 'BEGIN {
  bad = 0
  if (s < 0.5) { print "FAIL: the display must reach half of cat'"'"'s rate over a socket"; bad = 1 }
  if (p < 0.8) { print "FAIL: the display must reach 0.8 of cat'"'"'s rate over a pseudo-terminal"; bad = 1 }
  exit bad
}'
