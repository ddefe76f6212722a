#!/usr/bin/env bash
# Builds the Debian package of the door: package.sh [BUILD_DIR [OUT_DIR]]
# (default build-package/, the package in BUILD_DIR). It holds the door in
# /usr/bin, its protocol driver in /usr/libexec/vantrel, the manual page, the
# handbook, README, changelog and copyright in /usr/share/doc/vantrel and the
# example installation in /usr/share/vantrel/example; it depends on lrzsz and
# the libraries the door links (found by dpkg-shlibdeps). lintian checks it.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
dir="${1:-$top/build-package}"
out="${2:-$dir}"
# Only what the door and its package need, not the test tools.
"$top/scripts/setup.sh" --package
jobs="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}"
mkdir -p "$dir" "$out"
log="$dir/package.log"
echo "package: building the door in $dir (log: $log)"
cmake -S "$top" -B "$dir" -DCMAKE_BUILD_TYPE=Release >"$log" 2>&1 || { cat "$log" >&2; exit 1; }
# Only what the package holds; the tests and benchmarks are not shipped.
if ! cmake --build "$dir" -j "$jobs" --target vantrel driver_dsz driver_gsz vantrel_docs >>"$log" 2>&1; then
  tail -n 40 "$log" >&2
  echo "package: the build failed (log: $log)" >&2
  exit 1
fi
if grep -q 'warning:' "$log"; then
  grep -E -A4 'warning:' "$log" >&2
  echo "package: the build warns (log: $log)" >&2
  exit 1
fi
(cd "$dir" && cpack -G DEB -B "$out" >>"$log" 2>&1) || { tail -n 40 "$log" >&2; exit 1; }
rm -rf "$out/_CPack_Packages"
deb="$(ls "$out"/vantrel_*.deb)"
if command -v lintian >/dev/null 2>&1; then
  if ! lintian --fail-on error "$deb" >"$dir/lintian.txt" 2>&1; then
    cat "$dir/lintian.txt" >&2
    echo "package: lintian finds errors in $deb" >&2
    exit 1
  fi
fi
echo "$deb"
