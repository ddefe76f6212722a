#!/usr/bin/env bash
# Builds every fuzz target with clang in build-fuzz and runs each for a bounded
# time from its seed corpus; fails when any target finds a crash, a leak, a
# time-out or undefined behaviour.
#   FUZZ_SECONDS   seconds per target (default 15)
#   FUZZ_JOBS      targets run at the same time (default: all of them)
#   FUZZ_BUILD_DIR build tree (default build-fuzz)
#   fuzz/run.sh [target...]   only these targets
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${FUZZ_BUILD_DIR:-$top/build-fuzz}"
seconds="${FUZZ_SECONDS:-15}"
started=$SECONDS

if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for source in "$top"/fuzz/fuzz_*.cpp; do
    [ -e "$source" ] || continue
    name="$(basename "$source" .cpp)"
    targets+=("$name")
  done
fi
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no targets" >&2
  exit 1
fi
jobs="${FUZZ_JOBS:-${#targets[@]}}"

# The libraries carry coverage and the sanitizers; only the targets link the
# fuzzer's own main (fuzz/CMakeLists.txt adds -fsanitize=fuzzer there).
sanitize="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVANTREL_FUZZ=ON -DVANTREL_TESTS=OFF -DVANTREL_SANITIZE=OFF \
  -DCMAKE_C_FLAGS="$sanitize" -DCMAKE_CXX_FLAGS="$sanitize" >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target "${targets[@]}" >"$build/build.log" 2>&1 || {
  tail -n 40 "$build/build.log" >&2
  echo "fuzz: build failed (full log: $build/build.log)" >&2
  exit 1
}

# New inputs go to build-fuzz, never into the seeds kept with the sources. The
# targets write every input to a file: memory-backed scratch space when there
# is some makes them several times faster.
mkdir -p "$build/logs" "$build/artifacts"
shm=/dev/shm
[ -d "$shm" ] && [ -w "$shm" ] || shm="$build"
scratch="$(mktemp -d "$shm/vantrel-fuzz.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
export TMPDIR="$scratch"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

run_target() {
  local name="$1"
  local work="$build/corpus/$name"
  local seeds=()
  mkdir -p "$work"
  [ -d "$top/fuzz/corpus/$name" ] && seeds=("$top/fuzz/corpus/$name")
  "$build/fuzz/$name" "$work" "${seeds[@]}" \
    -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 -max_len=4096 \
    -artifact_prefix="$build/artifacts/$name-" >"$build/logs/$name.log" 2>&1
}

failed=()
pids=()
names=()
report() {
  local i="$1" status=0
  wait "${pids[$i]}" || status=$?
  local name="${names[$i]}"
  local done_line
  done_line="$(grep -Eo 'Done [0-9]+ runs in [0-9]+ second' "$build/logs/$name.log" | tail -n 1 || true)"
  if [ "$status" -eq 0 ]; then
    echo "fuzz: $name ok (${done_line:-no summary})"
  else
    echo "fuzz: $name FAILED with status $status; log $build/logs/$name.log" >&2
    grep -E '^(==[0-9]+==|SUMMARY|.*runtime error|artifact_prefix|Test unit written)' \
      "$build/logs/$name.log" | head -n 20 >&2 || true
    failed+=("$name")
  fi
}

# In batches of $jobs; every batch is waited for before the next starts.
for ((first = 0; first < ${#targets[@]}; first += jobs)); do
  pids=()
  names=()
  for name in "${targets[@]:first:jobs}"; do
    run_target "$name" &
    pids+=($!)
    names+=("$name")
  done
  for i in "${!pids[@]}"; do report "$i"; done
done

echo "fuzz: ${#targets[@]} targets, ${seconds}s each, $((SECONDS - started))s in all"
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: failing targets: ${failed[*]}" >&2
  exit 1
fi
