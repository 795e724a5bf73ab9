#!/usr/bin/env bash
# Configures and builds Parlune into build/ (or $PARLUNE_BUILD_DIR).
# PARLUNE_BUILD_TYPE picks the build type, PARLUNE_WERROR=ON makes warnings
# errors, PARLUNE_BUILD_CMAKE_ARGS adds configure options, PARLUNE_TARGETS
# builds only the named targets.
#
# When ccache is installed every compile goes through it. Its folder lives
# outside the clone and paths are hashed relative to the clone, so a fresh
# clone of the same sources finds the objects an earlier build left.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PARLUNE_BUILD_DIR:-$root/build}
type=${PARLUNE_BUILD_TYPE:-RelWithDebInfo}
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_DIR=${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/parlune-ccache}
  export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1
  export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# shellcheck disable=SC2086
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="$type" "${launcher[@]}" \
  -DPARLUNE_WERROR="${PARLUNE_WERROR:-OFF}" ${PARLUNE_BUILD_CMAKE_ARGS:-} >/dev/null
start=$SECONDS
# shellcheck disable=SC2086
cmake --build "$build" -j "$(nproc)" ${PARLUNE_TARGETS:+--target $PARLUNE_TARGETS}
echo "Built $build in $((SECONDS - start)) s"
