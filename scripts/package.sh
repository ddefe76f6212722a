#!/usr/bin/env bash
# Builds the Debian package of the door: package.sh [BUILD_DIR [OUT_DIR]]
# (default build-package/, the package in BUILD_DIR). It holds the door in
# /usr/bin, its protocol driver in /usr/libexec/vantrel, the manual page, the
# handbook in /usr/share/doc/vantrel and the example installation in
# /usr/share/vantrel/example; it depends on lrzsz and the libraries the door
# links (found by dpkg-shlibdeps).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
dir="${1:-$top/build-package}"
out="${2:-$dir}"
"$top/scripts/setup.sh"
jobs="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}"
cmake -S "$top" -B "$dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
# Only what the package holds; the tests and benchmarks are not shipped.
cmake --build "$dir" -j "$jobs" --target vantrel driver_dsz driver_gsz
mkdir -p "$out"
(cd "$dir" && cpack -G DEB -B "$out" >/dev/null)
rm -rf "$out/_CPack_Packages"
ls "$out"/vantrel_*.deb
