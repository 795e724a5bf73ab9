#!/usr/bin/env bash
# Runs Parlune. On a desktop (DISPLAY or WAYLAND_DISPLAY set) it starts the
# window on the desktop's own sound server. On a machine without a display it
# runs the demo (scripts/measure/demo.sh): the real program on a private
# PulseAudio and a private virtual display, the speech sample as its
# microphone, a preset double-clicked and the pad dragged with the mouse, and
# a report of the voice heard on "PARLUNE-01 Microphone", the latencies, the
# CPU share and the memory.
#
# It installs only what building and running the program needs, and the
# demo's tools only when it runs the demo (scripts/deps.sh build / demo); the
# test tools and the second sound server are the test command's. It builds
# only the programs it runs, into build/ (or $PARLUNE_BUILD_DIR), and
# configures only a build folder that is not configured yet, so a second run
# rebuilds nothing that is up to date.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PARLUNE_BUILD_DIR:-$root/build}
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  demo=no
  bash "$root/scripts/deps.sh" build
  targets=(parlune swaplane parlunectl)
else
  demo=yes
  bash "$root/scripts/deps.sh" build demo
  targets=(parlune swaplane parlunectl parlune-latency parlune-render speech_sample)
fi
if [ -f "$build/build.ninja" ]; then
  cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"
else
  echo "Configuring and building Parlune into $build (the first build takes a while)..."
  PARLUNE_BUILD_DIR=$build PARLUNE_TARGETS="${targets[*]}" bash "$root/scripts/build.sh"
fi
if [ "$demo" = no ]; then
  exec "$build/bin/parlune" "$@"
fi
exec bash "$root/scripts/measure/demo.sh"
