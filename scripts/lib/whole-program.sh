# shellcheck shell=bash
# shellcheck disable=SC2034,SC2154  # the sourcing script sets build and uses the window points
# The built program as a person runs it, for the demo and the soak: a private
# audio server (private-pulse.sh), a private session bus (private-bus.sh), a
# private virtual display (virtual-display.sh), the program with its own data
# and runtime folders, the speech sample looping into the microphone
# (speech-feed.sh), the window driven with the mouse (xdotool), and the
# applied voice read back through the program's remote control
# (`parlunectl status`).
#
# Usage: set build (the build folder), source this file, call wp_start LOG,
# and wp_stop on the way out (trap). Only processes started here are ever
# ended here, each by its id.

wp_lib=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=private-pulse.sh
source "$wp_lib/private-pulse.sh"
# shellcheck source=private-bus.sh
source "$wp_lib/private-bus.sh"
# shellcheck source=virtual-display.sh
source "$wp_lib/virtual-display.sh"
# shellcheck source=speech-feed.sh
source "$wp_lib/speech-feed.sh"

wp_speech="$build/assets/speech16k.wav"
wp_app=""
wp_window=""
wp_log=""

# Window points, relative to the window's top left corner, read from the
# window's layout table (ui/core/window_layout.h) as the whole-program test
# takes them: the middle of a widget, and of the part of a preset slot that
# takes a click.
wp_layout="$wp_lib/../../ui/core/window_layout.h"
# A widget's rectangle, "x y w h".
wp_widget_rect() {
  local rect
  rect=$(sed -n "s/^ *{\"$1\", {\([0-9]*\), \([0-9]*\), \([0-9]*\), \([0-9]*\)}},$/\1 \2 \3 \4/p" \
    "$wp_layout")
  [ -n "$rect" ] || { echo "the window's layout table has no $1" >&2; return 1; }
  echo "$rect"
}
# A constant of the table.
wp_layout_value() { sed -n "s/^inline constexpr int $1 = \([0-9]*\);$/\1/p" "$wp_layout"; }
wp_widget_middle() {
  local x y w h
  read -r x y w h < <(wp_widget_rect "$1")
  echo "$((x + w / 2)) $((y + h / 2))"
}
read -r -a wp_close_button < <(wp_widget_middle closeButton)
read -r -a wp_human_button < <(wp_widget_middle toggleHuman)
# The presets list: DAVID JOHN ALICE EMILY GOBLIN MEERKAT ROBOT ALIEN, one
# slot every wp_preset_step pixels.
wp_presets=(DAVID JOHN ALICE EMILY GOBLIN MEERKAT ROBOT ALIEN)
wp_preset_modes=(human human human human cartoon cartoon cartoon cartoon)
read -r wp_slots_x wp_slots_y wp_slots_w _ < <(wp_widget_rect presetSlots)
wp_preset_x=$((wp_slots_x + wp_slots_w / 2))
wp_preset_step=$(wp_layout_value kSlotPitch)
wp_preset_first_y=$((wp_slots_y + ($(wp_layout_value kSlotHeight) - \
  $(wp_layout_value kSlotBottomMargin)) / 2))

# Starts server, bus, display and program; the program's output goes to $1.
# Returns once the window is on screen, PARLUNE-01 is the default and the
# remote control answers.
wp_start() {
  wp_log=$1
  private_pulse_start
  export XDG_DATA_HOME="$PRIVATE_PULSE_DIR/home/.local/share"
  export XDG_RUNTIME_DIR="$PRIVATE_PULSE_DIR/run"
  private_bus_start "$PRIVATE_PULSE_DIR"
  virtual_display_start "$PRIVATE_PULSE_DIR"
  export QT_QPA_PLATFORM=xcb

  "$build/bin/parlune" >"$wp_log" 2>&1 &
  wp_app=$!
  local _
  for _ in $(seq 1 200); do
    grep -q "Window shown after" "$wp_log" && [ "$(pactl get-default-sink)" = parlune_01 ] &&
      wp_status >/dev/null && break
    kill -0 "$wp_app" 2>/dev/null || break
    sleep 0.1
  done
  if ! grep -q "Window shown after" "$wp_log"; then
    echo "the window did not show; the program's output:" >&2
    cat "$wp_log" >&2
    return 1
  fi
  wp_status >/dev/null || { echo "the program's remote control does not answer" >&2; return 1; }
  wp_window=$(xdotool search --onlyvisible --pid "$wp_app" | head -1)
  [ -n "$wp_window" ] || { echo "the program's window is not on the display" >&2; return 1; }
}

# The voice the program applies, as `parlunectl status` prints it ("mode:
# human", "preset: 7 ROBOT", ...); fails when the program does not answer.
wp_status() { "$build/bin/parlunectl" status 2>/dev/null; }

# The value of one line of wp_status ("mode", "pitch", "preset", ...).
wp_voice() { wp_status | sed -n "s/^$1: //p"; }

# Waits (up to 5 s) until wp_voice $1 prints $2.
wp_wait_voice() {
  local _
  for _ in $(seq 1 50); do
    [ "$(wp_voice "$1")" = "$2" ] && return 0
    sleep 0.1
  done
  echo "the program's $1 is $(wp_voice "$1"), not $2" >&2
  return 1
}

# The speech sample into the microphone, over and over, until wp_feed_stop.
wp_feed_start() { speech_feed_start micsink "$wp_speech"; }
wp_feed_stop() { speech_feed_stop; }

# Records source $1 for $3 seconds into $2 (16 kHz mono WAV).
wp_record() {
  parecord --device="$1" --file-format=wav --rate=16000 --channels=1 --latency-msec=50 "$2" &
  local recorder=$!
  sleep "$3"
  kill -INT "$recorder"
  wait "$recorder" 2>/dev/null || true
}

# The voice's F0 in Hz (scripts/measure/voice-f0.sh), 0 when it cannot be
# measured.
wp_f0() {
  local measured
  measured=$(bash "$wp_lib/../measure/voice-f0.sh" "$1" 2>/dev/null) || measured=0
  echo "${measured%% *}"
}

# A click (or $3 clicks, 80 ms apart) at window point $1 $2.
wp_click() {
  xdotool mousemove --window "$wp_window" "$1" "$2" click --repeat "${3:-1}" --delay 80 1
}

# Double-clicks preset $1 (its name) and waits until the program reports it
# applied.
wp_preset() {
  local i
  for i in "${!wp_presets[@]}"; do
    [ "${wp_presets[$i]}" = "$1" ] || continue
    wp_click "$wp_preset_x" $((wp_preset_first_y + i * wp_preset_step)) 2
    wp_wait_voice preset "$((i + 1)) $1" 2>/dev/null && return 0
    echo "the window did not apply $1" >&2
    return 1
  done
  echo "no preset $1" >&2
  return 1
}

# The program's CPU time in seconds (user + system) and its resident memory.
wp_cpu_seconds() { awk '{ printf "%.2f", ($14 + $15) / 100 }' "/proc/$wp_app/stat"; }
wp_rss_kb() { awk '/VmRSS/ { print $2 }' "/proc/$wp_app/status"; }

# The close button, as a person quits; returns once the program has ended.
wp_close() {
  wp_click "${wp_close_button[@]}"
  local _
  for _ in $(seq 1 100); do
    kill -0 "$wp_app" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$wp_app" 2>/dev/null; then
    echo "the program did not quit" >&2
    return 1
  fi
  wait "$wp_app" 2>/dev/null || true
  wp_app=""
}

wp_stop() {
  wp_feed_stop
  if [ -n "$wp_app" ]; then
    kill "$wp_app" 2>/dev/null || true
    wait "$wp_app" 2>/dev/null || true
    wp_app=""
  fi
  virtual_display_stop
  private_bus_stop
  private_pulse_stop
}
