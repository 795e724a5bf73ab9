# shellcheck shell=bash
# Speech into a sink of the private audio server (scripts/lib/private-pulse.sh:
# "micsink" is what the "Microphone" source hears), played over and over
# until it is stopped: the microphone of the demo, the soak and the other
# drivers. Only the feeder started here is ever ended here, by its id.
#
# Usage: source this file, then `speech_feed_start SINK FILE.wav` and
# `speech_feed_stop`. Starting a running feeder again does nothing.
_speech_feed_pid=""
speech_feed_start() {
  [ -z "$_speech_feed_pid" ] || return 0
  # A session of its own, so the loop and its paplay end together.
  setsid bash -c 'while true; do paplay -d "$0" "$1" 2>/dev/null || sleep 1; done' \
    "$1" "$2" >/dev/null 2>&1 &
  _speech_feed_pid=$!
}
speech_feed_stop() {
  [ -n "$_speech_feed_pid" ] || return 0
  kill -- "-$_speech_feed_pid" 2>/dev/null || true
  wait "$_speech_feed_pid" 2>/dev/null || true
  _speech_feed_pid=""
}
