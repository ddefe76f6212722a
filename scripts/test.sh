#!/usr/bin/env bash
# Installs what is missing, builds the door and the sanitizer test build, and
# runs every test. Short progress on the terminal, the full output in logs,
# and one summary line at the end. Extra arguments go to ctest.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/scripts/setup.sh"
"$top/scripts/build.sh" build
"$top/scripts/build.sh" build-test -DVANTREL_SANITIZE=ON -DVANTREL_TESTS=ON
# Fuzzing, bounded: every target a few seconds from its seeds (fuzz/run.sh).
FUZZ_SECONDS="${FUZZ_SECONDS:-15}" "$top/fuzz/run.sh"
jobs="$(nproc 2>/dev/null || echo 2)"
cd "$top/build-test"
log="$top/build-test/Testing/test.log"
mkdir -p "$(dirname "$log")"
count="$(ctest -N "$@" 2>/dev/null | sed -n 's/^Total Tests: //p')"
echo "test: running ${count:-the} tests on $jobs jobs (full output: $log)"
status=0
ctest --output-on-failure -j "$jobs" "$@" >"$log" 2>&1 || status=$?
# What failed, with its output, and ctest's own summary; not every passing test.
awk '
  /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / { show = ($0 !~ /(Passed|Skipped) +[0-9.]+ sec$/) }
  /^ *Start +[0-9]+: / { show = 0; next }
  /tests passed, .* tests failed out of/ { show = 2 }
  show { print }
' "$log"
summary="$(grep -E 'tests passed, [0-9]+ tests failed out of' "$log" | tail -n 1 || true)"
if [ "$status" -eq 0 ]; then
  echo "test: PASS: ${summary:-every test holds} (full output: $log)"
else
  echo "test: FAIL: ${summary:-ctest failed}; the failed tests are shown above (full output: $log)" >&2
  exit "$status"
fi
