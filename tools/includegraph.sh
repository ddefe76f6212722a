#!/usr/bin/env bash
# Prints which source folder includes which, read from the #include "..."
# lines, and fails when the folders include one another in a circle, when
# platform/ includes another folder or when a folder includes app/: the
# layers run one way, platform/ at the bottom and app/ on top.
#
#   tools/includegraph.sh [SOURCE-ROOT]
#
# Each line of the output is "FOLDER -> FOLDERS" (the folders whose headers
# it includes), a folder before every folder it includes. Includes are written
# as bare names (the build puts every folder on the include path), so a name
# is found in the layer folders by its file name; a name that is in none of
# them (a system or test header) is left out.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"
present=()
for f in app driver framework screen dropfiles records serial platform; do
  [[ -d $f ]] && present+=("$f")
done

edges=$(
  for from in "${present[@]}"; do
    grep -ho '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]*"' \
        "$from"/*.cpp "$from"/*.h 2>/dev/null |
      sed 's/.*"\(.*\)"/\1/' | sort -u |
      while read -r name; do
        [[ -e $from/$name ]] && continue
        for to in "${present[@]}"; do
          [[ -e $to/$(basename "$name") ]] && echo "$from $to"
        done
      done
  done | sort -u)

loops=$(mktemp)
trap 'rm -f "$loops"' EXIT
order=$( { [[ -n $edges ]] && printf '%s\n' "$edges"; for f in "${present[@]}"; do echo "$f $f"; done; } |
  tsort 2>"$loops" ) || true

for f in $order; do
  targets=$(printf '%s\n' "$edges" | awk -v f="$f" '$1 == f { printf " %s", $2 }')
  echo "$f ->${targets:- (nothing)}"
done

status=0
if grep -q 'input contains a loop' "$loops"; then
  echo "includegraph: the folders include one another in a circle:" >&2
  sed -n 's/^tsort: \([^-].*\)/  \1/p' "$loops" | grep -v 'input contains a loop' >&2 || true
  status=1
fi
against=$(printf '%s\n' "$edges" | awk '$1 == "platform" || $2 == "app"')
if [[ -n $against ]]; then
  echo "includegraph: against the layers (platform/ includes no folder, no folder includes app/):" >&2
  printf '  %s -> %s\n' $against >&2
  status=1
fi
exit $status
