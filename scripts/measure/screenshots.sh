#!/usr/bin/env bash
# Pictures of the real window in each state a person meets, taken on a
# private virtual display: bash scripts/measure/screenshots.sh [FOLDER]
# (default build/screenshots). Not part of the test run.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${PARLUNE_BUILD_DIR:-$root/build}
out=${1:-$build/screenshots}
bash "$root/scripts/deps.sh" build demo
PARLUNE_BUILD_DIR=$build PARLUNE_TARGETS=parlune-screenshots bash "$root/scripts/build.sh" >/dev/null
# shellcheck source=../lib/virtual-display.sh
source "$root/scripts/lib/virtual-display.sh"
scratch=$(mktemp -d /tmp/parlune-screenshots.XXXXXX)
trap 'virtual_display_stop; rm -rf "$scratch"' EXIT
virtual_display_start "$scratch"
QT_QPA_PLATFORM=xcb "$build/bin/parlune-screenshots" "$out"
echo "Screenshots are in $out"
