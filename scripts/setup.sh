#!/usr/bin/env bash
# Installs the Debian packages Vantrel needs, only when missing:
#   setup.sh            to build and test (the demo and the test command)
#   setup.sh --package  to build the door and its Debian package only
# apt's own output goes to a log; one line says what is installed.
set -euo pipefail

# The door and its package: compiler, build tools (lld lays out the door's
# code so that a visit maps less of it), the libraries linked into
# the door, the packaging tools and lrzsz, which the driver runs.
DOOR=(
  g++ make cmake pkg-config lld
  libtermkey-dev libunibilium-dev
  lrzsz
  dpkg-dev file lintian
)
# The tests on top: GoogleTest, the terminal emulator that plays the caller,
# tmux and time for the benchmarks, clang and its fuzzer runtime.
TESTS=(
  libgtest-dev libgmock-dev
  libvterm-dev
  tmux time
  clang libclang-rt-14-dev
)

PACKAGES=("${DOOR[@]}")
if [ "${1:-}" != "--package" ]; then
  PACKAGES+=("${TESTS[@]}")
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  as_root=()
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then
      as_root=(sudo)
    else
      echo "Need root (or sudo) to install: ${missing[*]}" >&2
      echo "Run scripts/setup.sh as root once, then this again." >&2
      exit 1
    fi
  fi
  log="$(mktemp "${TMPDIR:-/tmp}/vantrel-setup.XXXXXX.log")"
  echo "setup: installing ${missing[*]} (apt's output: $log)"
  export DEBIAN_FRONTEND=noninteractive
  if ! { "${as_root[@]}" apt-get update -qq &&
         "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
    tail -n 30 "$log" >&2
    echo "setup: apt-get failed (full output: $log)" >&2
    exit 1
  fi
  echo "setup: installed"
fi
