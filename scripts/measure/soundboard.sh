#!/usr/bin/env bash
# The soundboard's, the mute's and the noise suppression's figures in both
# live modes against a private audio server (PARLUNE_SERVER picks PulseAudio
# or PipeWire), with parlune-soundboard-figures:
#   sound onset  the time from playSound to the sound's onset on PARLUNE-01's
#                monitor, by the latency script's burst method, median and
#                95th percentile of N tries (default 30)
#   mute step    a tone muted and unmuted N times: the largest sample step on
#                PARLUNE-01's monitor beyond the tone's own
#   noise        speech with a fan's noise, suppression off then on: the
#                noise in the pauses, the voice's F0 and the added delay
# The offline figures of the suppressor are parlune_bench_noise's.
# Usage: bash scripts/measure/soundboard.sh [tries]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${PARLUNE_BUILD_DIR:-$root/build}
tries=${1:-30}
server=${PARLUNE_SERVER:-pulseaudio}

cmake --build "$build" --target parlune-soundboard-figures speech_sample >/dev/null
speech="$build/assets/speech16k.wav"

# shellcheck source=../lib/private-pulse.sh
source "$root/scripts/lib/private-pulse.sh"
trap private_pulse_stop EXIT
private_pulse_start >/dev/null
export XDG_DATA_HOME="$PRIVATE_PULSE_DIR/home/.local/share"
export XDG_RUNTIME_DIR="$PRIVATE_PULSE_DIR/run"
export QT_QPA_PLATFORM=offscreen

log="$build/soundboard-$server.log"
: >"$log"
figure() {
  "$build/bin/parlune-soundboard-figures" "$@" 2>>"$log" | tee -a "$log" | sed "s/^/$server /" \
    || echo "$server $*: not measured"
}
for live in classic low-latency; do
  figure --figure onset --tries "$tries" --live-mode "$live"
  figure --figure mute --tries "$tries" --live-mode "$live"
  figure --figure noise --speech "$speech" --live-mode "$live"
done
