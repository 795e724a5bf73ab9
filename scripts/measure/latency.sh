#!/usr/bin/env bash
# Measures latency against a private audio server (PARLUNE_SERVER picks
# PulseAudio or PipeWire) with parlune-latency: each voiced burst is played
# into a path's input and at once a marker straight into its output, and its
# delay is the time between their onsets on the output's monitor.
# Paths, each one run of N bursts (default 30) printed as median and 95th
# percentile:
#   classic      microphone -> classic live chain -> its output (the default
#                sink), cartoon and human voice
#   low-latency  microphone -> low-latency run -> PARLUNE-01's sink (what the
#                virtual microphone hears), cartoon and human voice
#   hearing      microphone -> low-latency run -> its copy on the speaker
#                (the user hearing themselves), cartoon and human voice
# then how loud desktop sound (a tone to the default sink) is on the virtual
# microphone while the low-latency run plays, and Looptap from PARLUNE-01 to
# the speaker after each start order and on the 44.1 kHz headphones (one run
# each; PARLUNE_LATENCY_LOOPTAP=0 leaves them out).
# Usage: bash scripts/measure/latency.sh [bursts per figure]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${PARLUNE_BUILD_DIR:-$root/build}
bursts=${1:-30}
server=${PARLUNE_SERVER:-pulseaudio}

cmake --build "$build" --target parlune-latency parlune-engine-run >/dev/null

# shellcheck source=../lib/private-pulse.sh
source "$root/scripts/lib/private-pulse.sh"
trap private_pulse_stop EXIT
private_pulse_start
# Looptap's data folder and runtime files stay private too.
export XDG_DATA_HOME="$PRIVATE_PULSE_DIR/home/.local/share"
export XDG_RUNTIME_DIR="$PRIVATE_PULSE_DIR/run"

# Every run's whole output, burst by burst.
log="$build/latency-$server.log"
: >"$log"

# One run of parlune-latency; prints its summary (median, p95) and, for the
# low-latency run, the buffer sizes and the reserve it settled on.
measure() {
  local name=$1; shift
  local out
  out=$("$build/bin/parlune-latency" --bursts "$bursts" "$@" 2>&1 | tee -a "$log" || true)
  local line
  line=$(grep '^latency:' <<<"$out" | sed 's/^latency: .*\(bursts \)/\1/' || true)
  echo "latency $server $name: ${line:-not measured}"
  grep '^of it the run' <<<"$out" | sed 's/^/    /' || true
}

for live in classic low-latency; do
  for mode in cartoon human; do
    extra=(); [ "$mode" = human ] && extra=(--pitch 1 --formant 1)
    measure "$live $mode" --path live --live-mode "$live" --mode "$mode" "${extra[@]}" --settle 6
  done
done
for mode in cartoon human; do
  extra=(); [ "$mode" = human ] && extra=(--pitch 1 --formant 1)
  measure "hearing oneself $mode" --path live --live-mode low-latency --listen speaker \
    --speaker Speaker --mode "$mode" "${extra[@]}" --settle 6
done

# Desktop sound on the virtual microphone: while the low-latency run plays
# (morph off) into PARLUNE-01, a 440 Hz tone at -6 dBFS goes for 4 s to the
# default sink, and the virtual microphone's level meanwhile is printed in
# dBFS (-inf: digital silence); the same tone into the microphone shows the
# virtual microphone hears the run at all.
level_on_virtual_mic() {
  python3 - "$1" <<'PY' &
import math, struct, subprocess, sys
rate = 48000
tone = b"".join(struct.pack("<f", 0.5 * math.sin(2 * math.pi * 440 * i / rate)) for i in range(rate))
p = subprocess.Popen(["pacat", "-d", sys.argv[1], "--rate=48000", "--channels=1",
                      "--format=float32le", "--raw"], stdin=subprocess.PIPE)
for _ in range(4):
    p.stdin.write(tone)
p.stdin.close()
p.wait()
PY
  local tone=$!
  sleep 1
  { timeout 2 parec -d parlune_01_mic --rate=48000 --channels=1 --format=float32le --raw 2>/dev/null || true; } |
    python3 -c '
import math, struct, sys
data = sys.stdin.buffer.read()
n = len(data) // 4
s = struct.unpack("<%df" % n, data[:4 * n])
rms = math.sqrt(sum(x * x for x in s) / n) if n else 0
if n == 0:
    print("not measured")
elif rms > 0:
    print("%.1f dBFS over %.1f s" % (20 * math.log10(rms), n / 48000.0))
else:
    print("-inf dBFS (digital silence) over %.1f s" % (n / 48000.0))
'
  wait "$tone" 2>/dev/null || true
}
"$build/bin/parlune-engine-run" --live-mode low-latency --mode off --seconds 16 --status-ms 0 \
  >>"$log" 2>&1 &
run=$!
for _ in $(seq 1 50); do pactl list short sources | grep -q parlune_01_mic && break; sleep 0.2; done
sleep 3
desktop=$(pactl get-default-sink)
echo "desktop sound (a tone to $desktop) on the virtual microphone, low-latency run: $(level_on_virtual_mic "$desktop")"
echo "    the same tone into the microphone there: $(level_on_virtual_mic micsink)"
wait "$run" 2>/dev/null || true

if [ "${PARLUNE_LATENCY_LOOPTAP:-1}" != 0 ]; then
  for start in as-is fresh-device capture-first playback-first; do
    measure "looptap $start" --path looptap --speaker Speaker --start "$start"
  done
  measure "looptap headphones" --path looptap --speaker Headphones
fi
