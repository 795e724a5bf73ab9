#!/usr/bin/env bash
# The running program's footprint: the built program on a private audio
# server and a private virtual display (scripts/lib/whole-program.sh), human
# voice with every effect on (through parlunectl), the speech sample looping
# into the microphone. After a settling pause it watches the program for a
# minute and prints, beside the goals:
#   - resident, PSS and private memory (/proc/PID/smaps_rollup), the
#     mappings holding the most private memory, and the OpenGL driver's
#     libraries if they are mapped;
#   - the CPU share over the minute, of the process and of each thread (by
#     name), with each thread's wake-ups per second (its voluntary and
#     involuntary context switches over the minute);
#   - "Window shown after N ms" from the program's log.
# With --perf SECONDS it then samples the program with perf (cpu-clock) that
# long and prints where the time goes, by thread and function. With --soak
# MINUTES it then keeps the program running that long and prints the memory
# each minute and its growth over the soak.
#
#   bash scripts/measure/footprint.sh [--seconds N] [--perf SECONDS] [--soak MINUTES]
#                                     [--keep-log FILE]
#
# Needs a finished build of parlune and parlunectl ($PARLUNE_BUILD_DIR or
# build/). The figures are those of this machine at this moment: other work
# on it shows in the CPU share. Setting QT_XCB_GL_INTEGRATION=xcb_glx shows
# the program as it was with OpenGL set up.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${PARLUNE_BUILD_DIR:-$root/build}
seconds=60
soak_minutes=0
perf_seconds=0
keep_log=""
while [ $# -gt 0 ]; do
  case $1 in
    --seconds) seconds=$2; shift 2 ;;
    --soak) soak_minutes=$2; shift 2 ;;
    --perf) perf_seconds=$2; shift 2 ;;
    --keep-log) keep_log=$2; shift 2 ;;
    *)
      echo "usage: footprint.sh [--seconds N] [--perf SECONDS] [--soak MINUTES] [--keep-log FILE]" >&2
      exit 2
      ;;
  esac
done
for need in "$build/bin/parlune" "$build/bin/parlunectl" "$build/assets/speech16k.wav"; do
  [ -e "$need" ] || { echo "footprint: $need is missing; build first (scripts/build.sh)" >&2; exit 1; }
done

# The goals the figures are held against.
goal_rss_mb=60
goal_private_mb=24
goal_cpu_percent=4
goal_window_ms=400

# shellcheck source=../lib/whole-program.sh
source "$root/scripts/lib/whole-program.sh"
log=$(mktemp /tmp/parlune-footprint.XXXXXX.log)
perf_data=$(mktemp /tmp/parlune-footprint.XXXXXX.perf)
finish() {
  wp_stop
  if [ -n "$keep_log" ]; then cp "$log" "$keep_log"; fi
  rm -f "$log" "$perf_data"
}
trap finish EXIT

wp_start "$log"
ctl() { "$build/bin/parlunectl" "$@" >/dev/null; }
ctl mode human
for effect in echo reverb chorus distortion tremolo; do ctl effect "$effect" on; done
wp_feed_start
# The server passes nothing through a virtual device for its first seconds,
# and the window's first drawing settles.
sleep 5
# shellcheck disable=SC2154  # wp_start sets wp_app
pid=$wp_app
tick=$(getconf CLK_TCK)

# One line per thread: "tid name cpu_ticks context_switches". The name sits
# in parentheses and may hold spaces; the fields after it are counted from
# the closing one.
threads_snapshot() {
  local task stat name rest ticks switches
  for task in /proc/"$pid"/task/*; do
    stat=$(cat "$task/stat" 2>/dev/null) || continue
    name=${stat#*(}
    name=${name%)*}
    rest=${stat##*) }
    ticks=$(awk '{ print $12 + $13 }' <<<"$rest")
    switches=$(awk '/^(voluntary|nonvoluntary)_ctxt_switches/ { s += $2 } END { print s + 0 }' \
      "$task/status" 2>/dev/null || echo 0)
    echo "${task##*/} ${name// /_} $ticks $switches"
  done
}
process_ticks() { awk '{ s = $0; sub(/.*\) /, "", s); split(s, f, " "); print f[12] + f[13] }' "/proc/$pid/stat"; }
rollup_kb() { awk -v key="$1:" '$1 == key { print $2 }' "/proc/$pid/smaps_rollup"; }
private_kb() { echo $(($(rollup_kb Private_Clean) + $(rollup_kb Private_Dirty))); }
mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
verdict() { awk -v v="$1" -v g="$2" 'BEGIN { print (v <= g ? "met" : "not met") }'; }

before=$(threads_snapshot)
ticks0=$(process_ticks)
start_ns=$(date +%s%N)
sleep "$seconds"
ticks1=$(process_ticks)
after=$(threads_snapshot)
elapsed=$(awk -v a="$start_ns" -v b="$(date +%s%N)" 'BEGIN { printf "%.3f", (b - a) / 1e9 }')

rss=$(rollup_kb Rss)
pss=$(rollup_kb Pss)
anon=$(rollup_kb Anonymous)
private=$(private_kb)
private_dirty=$(rollup_kb Private_Dirty)
file_pages=$((rss - anon))
cpu=$(awk -v a="$ticks0" -v b="$ticks1" -v t="$tick" -v s="$elapsed" \
  'BEGIN { printf "%.1f", (b - a) / t / s * 100 }')
window_ms=$(sed -n 's/.*Window shown after \([0-9]*\) ms.*/\1/p' "$log" | head -1)
# The GL driver proper: Qt GUI links the small dispatch libraries (libGL,
# libGLX, libGLdispatch) whatever it draws with; the driver, its shader
# compiler and the GLX vendor library come only with an OpenGL set-up.
gl_driver=$(awk '$6 ~ /libGLX_|libEGL_|libLLVM|libgallium|libglapi|_dri\.so/ { n = $6; sub(/.*\//, "", n); print n }' \
  "/proc/$pid/maps" | sort -u | tr '\n' ' ')
# The mappings holding the most private memory: "KB name".
top_private=$(awk '
  /^[0-9a-f]+-[0-9a-f]+ / { name = (NF >= 6 ? $6 : "[anonymous]"); sub(/.*\//, "", name) }
  /^Private_(Clean|Dirty):/ { kb[name] += $2 }
  END { for (n in kb) if (kb[n] > 0) print kb[n], n }' "/proc/$pid/smaps" | sort -n -r | head -8)

echo
echo "Parlune footprint (human voice, every effect on, speech into the microphone)"
printf '  %-34s %8s MB   goal <= %s MB: %s\n' "resident (RSS) after ${seconds} s" "$(mb "$rss")" \
  "$goal_rss_mb" "$(verdict "$(mb "$rss")" "$goal_rss_mb")"
printf '  %-34s %8s MB\n' "  of which file pages" "$(mb "$file_pages")"
printf '  %-34s %8s MB\n' "proportional (PSS)" "$(mb "$pss")"
printf '  %-34s %8s MB   goal <= %s MB: %s\n' "private (dirty)" "$(mb "$private_dirty")" \
  "$goal_private_mb" "$(verdict "$(mb "$private_dirty")" "$goal_private_mb")"
# Pages of a library that no other process maps count as private clean: the
# unique set moves with what else runs (another Qt program shares Qt's
# pages), the dirty part does not.
printf '  %-34s %8s MB   (moves with what else maps the libraries)\n' \
  "unique (USS: private clean + dirty)" "$(mb "$private")"
printf '  %-34s %8s %%    goal <= %s %%: %s\n' "CPU over ${elapsed} s (one core)" "$cpu" \
  "$goal_cpu_percent" "$(verdict "$cpu" "$goal_cpu_percent")"
printf '  %-34s %8s ms   goal <= %s ms: %s\n' "window shown after" "${window_ms:-?}" \
  "$goal_window_ms" "$(verdict "${window_ms:-999999}" "$goal_window_ms")"
echo "  OpenGL driver mapped:              ${gl_driver:-no}"
echo "  Most private memory (MB, mapping):"
awk '{ printf "    %7.1f  %s\n", $1 / 1024, $2 }' <<<"$top_private"
echo
echo "  Per thread over the minute (CPU % of one core, wake-ups per second):"
printf '    %-8s %-18s %7s %9s\n' tid name "CPU %" "wake/s"
join <(sort <<<"$before") <(sort <<<"$after") |
  awk -v t="$tick" -v s="$elapsed" '{ printf "    %-8s %-18s %7.2f %9.1f\n", $1, $2, ($6 - $3) / t / s * 100, ($7 - $4) / s }' |
  sort -k3 -n -r
echo "  (threads that started or ended during the minute are not listed)"

if [ "$perf_seconds" -gt 0 ]; then
  echo
  echo "Where the time goes over ${perf_seconds} s (perf, cpu-clock; thread, library, function):"
  if perf record -q -e cpu-clock -F 997 -p "$pid" -o "$perf_data" -- sleep "$perf_seconds" \
    >/dev/null 2>&1; then
    perf report -q -i "$perf_data" --stdio --sort comm,dso,sym --percent-limit 0.7 2>/dev/null |
      sed '/^$/d' | head -40 | sed 's/^/  /'
  else
    echo "  perf could not sample the program here"
  fi
fi

if [ "$soak_minutes" -gt 0 ]; then
  echo
  echo "Soak: ${soak_minutes} min, memory each minute (RSS / private dirty, MB)"
  rss_start=$rss
  private_start=$private_dirty
  for minute in $(seq 1 "$soak_minutes"); do
    sleep 60
    kill -0 "$pid" 2>/dev/null || { echo "footprint: the program ended during the soak" >&2; exit 1; }
    echo "  minute $minute: $(mb "$(rollup_kb Rss)") / $(mb "$(rollup_kb Private_Dirty)")"
  done
  rss_end=$(rollup_kb Rss)
  private_end=$(rollup_kb Private_Dirty)
  echo "  growth over the soak: RSS $(mb $((rss_end - rss_start))) MB," \
    "private dirty $(mb $((private_end - private_start))) MB" \
    "($(awk -v a=$((private_end - private_start)) -v m="$soak_minutes" 'BEGIN { printf "%.1f", a / m }') KB per minute)"
fi
