# shellcheck shell=bash
# A private virtual display (Xvfb, 1280x800) for the programs a run drives:
# the whole program, the screenshot tool. Only the display started here is
# ever ended here, by its id.
#
# Usage: source this file, then `virtual_display_start DIR` (Xvfb writes the
# display's number to DIR/display once it is ready; exports DISPLAY) and
# `virtual_display_stop`.
_virtual_display_pid=""
virtual_display_start() {
  # Xvfb picks a free display itself and writes its number when it is ready.
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$1/display" >/dev/null 2>&1 &
  _virtual_display_pid=$!
  local _
  for _ in $(seq 1 100); do
    [ -s "$1/display" ] && break
    sleep 0.1
  done
  [ -s "$1/display" ] || { echo "the virtual display did not start" >&2; return 1; }
  DISPLAY=":$(head -1 "$1/display")"
  export DISPLAY
}
virtual_display_stop() {
  if [ -n "$_virtual_display_pid" ]; then
    kill "$_virtual_display_pid" 2>/dev/null || true
    wait "$_virtual_display_pid" 2>/dev/null || true
  fi
  _virtual_display_pid=""
}
