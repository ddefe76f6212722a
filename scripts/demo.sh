#!/usr/bin/env bash
# Installs what is missing, builds the door and runs a local visit on the example installation.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/scripts/setup.sh"
"$top/scripts/build.sh" build
cd "$top/example"
exec "$top/build/vantrel" vantrel.cfg LOCAL
