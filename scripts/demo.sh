#!/usr/bin/env bash
# Installs what is missing, builds the door and runs a local visit on a fresh
# copy of the example installation (so the user log starts empty every time).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/scripts/setup.sh"
# Only the door and its driver: the demo runs nothing else.
"$top/scripts/build.sh" build --target vantrel --target driver_dsz --target driver_gsz
demo="$top/build/demo"
rm -rf "$demo"
cp -r "$top/example" "$demo"
cd "$demo"
exec "$top/build/vantrel" vantrel.cfg LOCAL
