#!/usr/bin/env bash
# Memory of the door at its menu against a small C program that does what a
# peer door's prompt does (shows a prompt, reads a line, echoes it): 64 of
# each started as a BBS starts a door (the caller on a socket pair, no sysop
# console) and measured from /proc while all of them wait, in one run.
# Fails when the door's peak resident size (VmHWM) is larger than the peer's,
# or the doors' proportional set size (PSS) together is more than 1.2 times
# the peers'.
# Usage: bench/menu-memory.sh [build-dir] [count]   (defaults: build, 64)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
count=${2:-64}

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT
cmake --build "$build" --target bench_menumemory bench_lineecho vantrel >"$log" 2>&1 || { cat "$log"; exit 1; }

echo "load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors"
out=$("$build/bench/bench_menumemory" "$count" "$root/tests/fixtures/e2e" "$build/vantrel" -- \
      "$build/bench/bench_lineecho") || { echo "$out"; exit 1; }
grep -v '^RESULT ' <<<"$out"
read -r _ doorPeak peerPeak doorPss peerPss < <(grep '^RESULT ' <<<"$out")

awk -v dp="$doorPeak" -v pp="$peerPeak" -v ds="$doorPss" -v ps="$peerPss" 'BEGIN {
  printf "peak resident: door/peer %.3f (goal 1.0); PSS of all: door/peer %.3f (goal 1.2)\n", dp / pp, ds / ps
  bad = 0
  if (dp > pp) { print "FAIL: the door at its menu must peak no higher than the peer"; bad = 1 }
  if (ds > 1.2 * ps) { print "FAIL: the doors must take no more than 1.2 times the peers'"'"' PSS"; bad = 1 }
  exit bad
}'
