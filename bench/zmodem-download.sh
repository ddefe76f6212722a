#!/usr/bin/env bash
# A Zmodem download of random data (50 MiB by default) to lrzsz's rz through
# the door's driver, against lrzsz's sz started the same way, pair by pair in
# one run: wall time and bytes on the line to the receiver. The driver is told
# the escaping as the door tells it (VANTREL_ESCAPE): N on a line that carries
# every byte, Y on one that may rewrite control bytes.
# Fails when the driver takes more than 1.15 times sz's wall time with the
# same escaping (median of the pairs' ratios), sends more than 1.01 times
# plain sz's bytes with escaping off, or more than sz -e's with it on.
# Also shows the driver on a pseudo-terminal (through its relay), where
# plain sz itself often loses its closing "OO" and waits for rz's repeats.
# Usage: bench/zmodem-download.sh [build-dir] [megabytes] [pairs]   (defaults: build, 50, 5)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" 2>/dev/null && pwd || echo "${1:-$root/build}")
megabytes=${2:-50}
pairs=${3:-5}

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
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

# One download: "milliseconds bytes", or a failure when rz did not get the file whole.
download() {
  rm -f received/data.bin
  local start end out
  start=$(date +%s%N)
  out=$("$line" "$1" received "${@:2}" 2>/dev/null) || { echo "FAIL: download failed: $*" >&2; exit 1; }
  end=$(date +%s%N)
  cmp -s data.bin received/data.bin || { echo "FAIL: the received file differs: $*" >&2; exit 1; }
  echo "$(( (end - start) / 1000 )) ${out##* }"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Pairs of driver and sz in turn; prints "time-ratio driver-bytes sz-bytes driver-ms sz-ms".
compare() {
  local escape=$1 kind=$2 ratios="" dms="" sms="" d s
  shift 2
  download "$kind" "$@" >/dev/null  # warm-up
  for _ in $(seq "$pairs"); do
    d=$(VANTREL_ESCAPE=$escape download "$kind" "$dsz" port 1 sz @list.lst)
    s=$(download "$kind" "$@")
    ratios+="$(awk -v a="${d% *}" -v b="${s% *}" 'BEGIN { printf "%.4f", a / b }')"$'\n'
    dms+="${d% *}"$'\n'
    sms+="${s% *}"$'\n'
  done
  echo "$(median <<<"$ratios") ${d#* } ${s#* } $(median <<<"$dms") $(median <<<"$sms")"
}

bad=0
echo "load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors; ${megabytes} MiB, $pairs pairs, medians"
read -r ratio dbytes sbytes dus sus < <(compare N socket sz -q data.bin)
bytes=$(awk -v a="$dbytes" -v b="$sbytes" 'BEGIN { printf "%.4f", a / b }')
printf 'socket, escaping off: driver %.3f s, sz %.3f s, time %.3f times sz; bytes %s against %s, %.4f times\n' \
  "$(awk -v u="$dus" 'BEGIN { print u / 1e6 }')" "$(awk -v u="$sus" 'BEGIN { print u / 1e6 }')" "$ratio" \
  "$dbytes" "$sbytes" "$bytes"
awk -v r="$ratio" 'BEGIN { exit !(r > 1.15) }' && { echo "FAIL: the driver must take at most 1.15 times sz's time"; bad=1; }
awk -v r="$bytes" 'BEGIN { exit !(r > 1.01) }' && { echo "FAIL: the driver must send at most 1.01 times sz's bytes"; bad=1; }

read -r ratio dbytes sbytes dus sus < <(compare Y socket sz -q -e data.bin)
printf 'socket, escaping on: driver %.3f s, sz -e %.3f s, time %.3f times sz -e; bytes %s against %s\n' \
  "$(awk -v u="$dus" 'BEGIN { print u / 1e6 }')" "$(awk -v u="$sus" 'BEGIN { print u / 1e6 }')" "$ratio" \
  "$dbytes" "$sbytes"
awk -v r="$ratio" 'BEGIN { exit !(r > 1.15) }' && { echo "FAIL: the driver must take at most 1.15 times sz -e's time"; bad=1; }
[ "$dbytes" -le "$sbytes" ] || { echo "FAIL: with escaping on the driver must send no more than sz -e"; bad=1; }

# The pseudo-terminal of a host the door does not know: escaping on, the relay.
times=""
for _ in $(seq "$pairs"); do
  d=$(VANTREL_ESCAPE=Y download pty "$dsz" port 1 sz @list.lst)
  times+="${d% *}"$'\n'
done
printf 'pseudo-terminal, escaping on, through the relay: driver %.3f s, bytes %s\n' \
  "$(awk -v u="$(median <<<"$times")" 'BEGIN { print u / 1e6 }')" "${d#* }"
exit $bad
