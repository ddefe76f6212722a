#!/usr/bin/env bash
# Installs what is missing, builds the door and the sanitizer test build, and runs every test.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/scripts/setup.sh"
"$top/scripts/build.sh" build
"$top/scripts/build.sh" build-test -DVANTREL_SANITIZE=ON -DVANTREL_TESTS=ON
# Fuzzing, bounded: every target a few seconds from its seeds (fuzz/run.sh).
FUZZ_SECONDS="${FUZZ_SECONDS:-15}" "$top/fuzz/run.sh"
jobs="$(nproc 2>/dev/null || echo 2)"
cd "$top/build-test"
ctest --output-on-failure -j "$jobs" "$@"
