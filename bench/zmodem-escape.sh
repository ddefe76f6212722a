#!/usr/bin/env bash
# What the driver's Zmodem escaping (sz -e, its choice when the door says
# nothing) costs against plain sz: time, processor and bytes on the line for
# one download of a random file to lrzsz's rz, over a socket and over a
# pseudo-terminal (where the driver relays sz's bytes).
# Usage: bench/zmodem-escape.sh [build-dir] [megabytes] [runs]   (defaults: build, 4, 10)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" 2>/dev/null && pwd || echo "${1:-$root/build}")
megabytes=${2:-4}
runs=${3:-10}

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" >/dev/null
fi
cmake --build "$build" --target bench_zmodemline driver_dsz >/dev/null
line=$build/bench/bench_zmodemline
dsz=$build/driver/dsz

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/received"
head -c $((megabytes * 1024 * 1024)) /dev/urandom >"$work/data.bin"
printf 'data.bin\r\n' >"$work/list.lst"
cd "$work"

bytes() { "$line" "$1" received "${@:2}" 2>/dev/null | awk '{ print $2 }'; }

for kind in socket pty; do
  plain=$(bytes "$kind" sz -q data.bin)
  escaped=$(bytes "$kind" sz -q -e data.bin)
  driver=$(bytes "$kind" "$dsz" port 1 sz @list.lst)
  echo "== $kind: bytes to the receiver for ${megabytes} MiB: plain sz $plain, sz -e $escaped," \
       "driver $driver (+$(awk -v a="$escaped" -v b="$plain" 'BEGIN { printf "%.1f", (a - b) * 100 / b }')%)"
  if ! command -v farm-bench >/dev/null; then continue; fi
  if [ "$kind" = socket ]; then
    echo "-- sz -e against plain sz"
    farm-bench -n "$runs" --vs "$line $kind received sz -q data.bin" -- "$line" "$kind" received sz -q -e data.bin
    echo "-- the driver (sz -e) against plain sz"
    farm-bench -n "$runs" --vs "$line $kind received sz -q data.bin" -- "$line" "$kind" received "$dsz" port 1 sz @list.lst
  else
    # On a terminal sz itself often loses its closing "OO" and rz then waits
    # 10 s per repeat of its end of session: count those runs instead of timing them.
    stalls=0
    for _ in $(seq "$runs"); do
      start=$(date +%s%N)
      "$line" pty received sz -q data.bin >/dev/null
      [ $(( ($(date +%s%N) - start) / 1000000 )) -ge 10000 ] && stalls=$((stalls + 1))
    done
    echo "-- plain sz on the pseudo-terminal: $stalls of $runs downloads stalled 10 s or more (the receiver repeated its end of session)"
    echo "-- the driver on the pseudo-terminal"
    farm-bench -n "$runs" -- "$line" pty received "$dsz" port 1 sz @list.lst
  fi
done
