#!/usr/bin/env bash
# Configures and builds one build tree, quietly:
#   build.sh DIR [--target NAME...] [extra cmake arguments]
# One line says what is built; the compiler's output goes to DIR/build.log
# and is shown only when the build fails or warns.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
dir="$1"; shift
targets=()
names=()
while [ $# -gt 0 ] && [ "$1" = "--target" ]; do
  targets+=(--target "$2")
  names+=("$2")
  shift 2
done
jobs="$(nproc 2>/dev/null || echo 2)"
mkdir -p "$top/$dir"
log="$top/$dir/build.log"
if [ ${#names[@]} -gt 0 ]; then
  echo "build: $dir (${names[*]})"
else
  echo "build: $dir"
fi
if [ ! -f "$top/$dir/CMakeCache.txt" ]; then
  if ! cmake -S "$top" -B "$top/$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >"$log" 2>&1; then
    cat "$log" >&2
    echo "build: cmake could not configure $dir (log: $log)" >&2
    exit 1
  fi
fi
if ! cmake --build "$top/$dir" -j "$jobs" "${targets[@]}" >"$log" 2>&1; then
  grep -E -B2 -A6 'error|Error' "$log" | head -n 80 >&2 || tail -n 40 "$log" >&2
  echo "build: $dir failed (full log: $log)" >&2
  exit 1
fi
if grep -q 'warning:' "$log"; then
  grep -E -A4 'warning:' "$log" | head -n 60 >&2
  echo "build: $dir has compiler warnings (full log: $log)" >&2
fi
