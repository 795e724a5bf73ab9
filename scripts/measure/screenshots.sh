#!/usr/bin/env bash
# Pictures of the real window in each state a person meets, taken on a
# private virtual display at scale 1 and at scale 2 (QT_SCALE_FACTOR, a
# screen of pixel ratio 2, where the pictures' @2x twins are drawn):
#   bash scripts/measure/screenshots.sh [FOLDER]
# (default build/screenshots), into FOLDER/scale1 and FOLDER/scale2. The
# scale-2 pictures show the same window with twice the pixels each way; for
# each state it prints both sizes and how far the scale-2 picture, halved,
# is from the scale-1 one (ImageMagick's mean absolute error, 0 to 1): a
# few thousandths where it is drawn finer, next to 0 where it is only the
# scale-1 pixels made larger (a picture shown without its @2x twin), and
# more where the layout moved. Not part of the test run.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${PARLUNE_BUILD_DIR:-$root/build}
out=${1:-$build/screenshots}
bash "$root/scripts/deps.sh" build demo
PARLUNE_BUILD_DIR=$build PARLUNE_TARGETS=parlune-screenshots bash "$root/scripts/build.sh" >/dev/null
scratch=$(mktemp -d /tmp/parlune-screenshots.XXXXXX)
# The window at scale 2 is 2196 x 1454 pixels, beyond the shared virtual
# display's screen (scripts/lib/virtual-display.sh): this one is larger.
# Only the display started here is ended here, by its id.
display_pid=""
stop() {
  if [ -n "$display_pid" ]; then
    kill "$display_pid" 2>/dev/null || true
    wait "$display_pid" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap stop EXIT
Xvfb -displayfd 3 -screen 0 2560x1600x24 -nolisten tcp 3>"$scratch/display" >/dev/null 2>&1 &
display_pid=$!
for _ in $(seq 1 100); do
  [ -s "$scratch/display" ] && break
  sleep 0.1
done
[ -s "$scratch/display" ] || { echo "the virtual display did not start" >&2; exit 1; }
DISPLAY=":$(head -1 "$scratch/display")"
export DISPLAY
for scale in 1 2; do
  QT_SCALE_FACTOR=$scale QT_QPA_PLATFORM=xcb "$build/bin/parlune-screenshots" "$out/scale$scale"
done
echo "Screenshots are in $out/scale1 and $out/scale2"
printf '%-34s %-10s %-10s %s\n' state "scale 1" "scale 2" "difference, halved"
for one in "$out"/scale1/*.png; do
  name=$(basename "$one")
  two="$out/scale2/$name"
  [ -e "$two" ] || { printf '%-34s missing at scale 2\n' "$name"; continue; }
  difference=$(convert "$two" -filter Box -resize 50% png:- |
    compare -metric MAE "$one" png:- null: 2>&1 | sed -n 's/.*(\(.*\))$/\1/p') || true
  printf '%-34s %-10s %-10s %s\n' "${name%.png}" "$(identify -format '%wx%h' "$one")" \
    "$(identify -format '%wx%h' "$two")" "${difference:-?}"
done
