#!/usr/bin/env bash
# Installs the Debian packages Parlune needs, when missing, by group:
#
#   bash scripts/deps.sh build   configuring and building (and so running) the
#                                program; the build configures the tests and
#                                benchmarks too, so their libraries are here
#   bash scripts/deps.sh demo    the demo's own tools on a machine without a
#                                display: one private sound server, its
#                                command-line clients, a session bus, a virtual
#                                display, the mouse driver, the picture taker
#                                and the F0 tracker
#   bash scripts/deps.sh test    what the test suite and the measuring scripts
#                                add: the second sound server (PipeWire), the
#                                packaging checks and the benchmarks' extras
#   bash scripts/deps.sh         all of them (the test command uses this)
#
# Several groups may be named at once: bash scripts/deps.sh build demo
set -euo pipefail
build=(
  cmake ninja-build g++ pkg-config ccache
  qtbase5-dev libqcustomplot-dev
  libpulse-dev libsndfile1-dev libsamplerate0-dev libspeexdsp-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  espeak-ng sox fonts-roboto
)
demo=(
  pulseaudio pulseaudio-utils dbus
  xvfb xdotool imagemagick aubio-tools
)
test=(
  "${demo[@]}"
  pipewire pipewire-bin pipewire-pulse wireplumber
  xauth x11-apps
  dpkg-dev file desktop-file-utils appstream
  # Benchmarks only: the streaming morph's benchmark sets Rubber Band's
  # shifter beside it when the configure step finds it.
  librubberband-dev
)

[ $# -gt 0 ] || set -- build demo test
packages=()
for group in "$@"; do
  case "$group" in
    build) packages+=("${build[@]}") ;;
    demo) packages+=("${demo[@]}") ;;
    test) packages+=("${test[@]}") ;;
    *)
      echo "deps.sh: no group \"$group\" (build, demo, test; none for all)" >&2
      exit 2
      ;;
  esac
done
missing=()
for p in $(printf '%s\n' "${packages[@]}" | sort -u); do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
