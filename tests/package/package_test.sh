#!/usr/bin/env bash
# Builds the Debian package, installs it into a clean root and runs the
# installed door there: --version, and --check on the packaged example.
# package_test.sh SOURCE_DIR WORK_DIR. Exit 77 (skipped) where it cannot run.
set -euo pipefail
top="$1"
work="$2"
for tool in cmake cpack dpkg-deb dpkg-shlibdeps file; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "skipped: $tool is not installed (scripts/setup.sh installs it)"
    exit 77
  fi
done
mkdir -p "$work"
if ! CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-4}" \
    "$top/scripts/package.sh" "$work/build" "$work/out" >"$work/package.log" 2>&1; then
  cat "$work/package.log"
  echo "FAIL: the package did not build"
  exit 1
fi
deb="$(ls "$work"/out/vantrel_*.deb)"
echo "package: $deb"

fail() {
  echo "FAIL: $*"
  exit 1
}

# What the package says of itself.
depends="$(dpkg-deb -f "$deb" Depends)"
echo "Depends: $depends"
for needed in lrzsz libc6 libstdc++6; do
  [[ "$depends" == *"$needed"* ]] || fail "the package does not depend on $needed"
done
version="$(dpkg-deb -f "$deb" Version)"

# A clean root: dpkg installs into an empty tree of its own where it may
# (as root); elsewhere the package is unpacked, which gives the same files.
root="$work/root"
rm -rf "$root"
mkdir -p "$root"
if [ "$(id -u)" -eq 0 ]; then
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
  touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
  # The root holds no lrzsz or C library of its own: the host's serve.
  dpkg --root="$root" --log=/dev/null --force-depends --force-script-chrootless \
    -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg could not install it"; }
  dpkg --root="$root" -s vantrel | grep -q '^Status: install ok installed' ||
    fail "dpkg does not list the package as installed"
else
  echo "not root: unpacking the package instead of installing it"
  dpkg-deb -x "$deb" "$root"
fi

for file in usr/bin/vantrel usr/libexec/vantrel/dsz usr/libexec/vantrel/gsz \
    usr/share/man/man1/vantrel.1.gz usr/share/vantrel/example/vantrel.cfg \
    usr/share/vantrel/example/welcome.ans usr/share/doc/vantrel/handbook.md \
    usr/share/doc/vantrel/README.md usr/share/doc/vantrel/changelog.gz \
    usr/share/doc/vantrel/copyright; do
  [ -e "$root/$file" ] || fail "the package has no $file"
done
for program in usr/bin/vantrel usr/libexec/vantrel/dsz; do
  file "$root/$program" | grep -q ', stripped' || fail "$program is not stripped"
done
# One version everywhere: the package, the changelog's newest entry and the
# manual page.
zcat "$root/usr/share/doc/vantrel/changelog.gz" | head -n 1 | grep -q "^vantrel ($version) " ||
  fail "the changelog's newest entry is not version $version"
zcat "$root/usr/share/man/man1/vantrel.1.gz" | head -n 1 | grep -q "\"vantrel $version\"" ||
  fail "the manual page does not say version $version"
# Debian's own checker finds no error (package.sh runs it where it is installed).
if command -v lintian >/dev/null 2>&1; then
  lintian --fail-on error "$deb" >"$work/lintian.txt" 2>&1 || { cat "$work/lintian.txt"; fail "lintian reports errors"; }
  echo "lintian: no errors"
else
  echo "lintian is not installed (scripts/setup.sh installs it): not run"
fi

door="$root/usr/bin/vantrel"
first="$("$door" --version | head -n 1)"
echo "--version: $first"
[ "$first" = "vantrel $version" ] || fail "--version says \"$first\", the package is $version"

# The packaged example, checked where it was installed, with no DSZ on PATH:
# the installed driver in libexec must be the one found.
cd "$root/usr/share/vantrel/example"
status=0
report="$(env -u VANTREL_DRIVE_C PATH=/usr/bin:/bin "$door" --check vantrel.cfg)" || status=$?
echo "$report"
[ "$status" -eq 0 ] || fail "--check on the packaged example exits $status"
if grep -v '^OK ' <<<"$report" | grep -qv 'checks hold'; then
  fail "--check printed more than OK lines"
fi
grep -q "the door's own $(cd "$root/usr/libexec/vantrel" && pwd -P)/dsz" <<<"$report" ||
  fail "--check does not name the installed driver"
echo "PASS"
