#!/usr/bin/env bash
# The door started as a BBS starts it (/FD on a socket pair, a terminal that
# answers at once): first byte against printf, time to the title screen, peak
# memory. Fails at a first byte 1.5 times printf's or later, a title screen
# after a second, or 3 MB of memory or more.
# Usage: bench/start-up.sh [build-dir] [runs]   (defaults: build, 11)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
runs=${2:-11}

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT
cmake --build "$build" --target bench_startup vantrel >"$log" 2>&1 || { cat "$log"; exit 1; }

out=$("$build/bench/bench_startup" "$build/vantrel" "$root/tests/fixtures/e2e" "$runs") || { echo "$out"; exit 1; }
grep -v '^RESULT ' <<<"$out"
read -r _ ratio title peak < <(grep '^RESULT ' <<<"$out")

awk -v r="$ratio" -v t="$title" -v p="$peak" 'BEGIN {
  bad = 0
  if (r >= 1.5) { print "FAIL: the first byte must come within 1.5 times printf'"'"'s"; bad = 1 }
  if (t >= 1000) { print "FAIL: an answering terminal must see the title screen within a second"; bad = 1 }
  if (p >= 3072) { print "FAIL: the door must stay under 3 MB"; bad = 1 }
  exit bad
}'
