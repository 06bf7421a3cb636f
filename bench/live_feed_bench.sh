#!/usr/bin/env bash
# The live feed in both modes, measured with the Windows ffmpeg as the host:
# bench/camera_feed_bench.exe sends numbered frames into N cameras at once, each
# captured by its own ffmpeg (dshow input, wall-clock stamps: the time ffmpeg's demuxer
# received each frame). Prints one Markdown table row per run: cameras, mode, frames
# shown of those sent, frames lost (sent, never shown) and repeated, the delay from the
# send returning (the frame is in the channel) to ffmpeg's receipt (p50 / p99), and
# the CPU per frame of the producers and of the hosts. Nothing here is a test.
#
#   bench/live_feed_bench.sh BUILD-DIR FRAMES WIDTHxHEIGHT RATE MODE CAMERAS...
#
# MODE: newest (raw BGRA frames sent newest first at 0.995 of the camera's rate, so
# they meet its ticks at every phase) or lossless (bitmaps pushed, each waiting for the camera
# to take the one before: what the feed always did). The host's CPU is sampled from
# /proc every 0.2 s over the capture's process tree (the wineserver's share is not
# counted; a capture's reaped children are). Uses BUILD-DIR's Wine prefix and display $DISPLAY (an Xvfb of its own if
# unset); registers the camera module for the run and removes its cameras on the way out.
# BPS_PHASE (fixed or sweep), when set, sends both modes on the sender's own clock:
# fixed at the camera's rate, sweep one frame slower over the run (camera_feed_bench.cpp).
# BPS_DELAYS_FILE, when set, gets every shown frame's delay appended, one
# "MODE RATE CAMERAS MS" line a frame (bench/plot_cdf.sh draws them).
set -uo pipefail
# shellcheck source-path=SCRIPTDIR source=../scripts/lib/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib/common.sh"
# shellcheck source=../scripts/lib/camera_bench.sh
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib/camera_bench.sh"

usage="usage: live_feed_bench.sh BUILD-DIR FRAMES WIDTHxHEIGHT RATE MODE CAMERAS..."
build="$(cd "${1:?$usage}" && pwd)"
frames="${2:?$usage}" size="${3:?$usage}" rate="${4:?$usage}" mode="${5:?$usage}"
shift 5
(($# > 0)) || bps_die "$usage"
width="${size%x*}"
producer="$build/bin/camera_feed_bench.exe"
wine_timeout=600

max_cameras=0
for n in "$@"; do ((n > max_cameras)) && max_cameras=$n; done
bps_camera_bench_setup "$build" live_feed_bench
finish() {
  local k
  for ((k = 1; k <= max_cameras; k++)); do wine_quiet "$tool" camera remove "Feed Bench $k" || true; done
  wine_quiet regsvr32 /u /s "$module" || true
  [[ -n "${BPS_KEEP:-}" ]] || rm -rf "$work"
}
bps_at_exit finish

/usr/bin/convert -size "$size" gradient:navy-gray "BMP3:$work/placeholder.bmp" ||
  bps_die "ImageMagick could not make the placeholder picture"
wine_quiet regsvr32 /s "$module" || bps_die "regsvr32 could not register the camera module"
for ((k = 1; k <= max_cameras; k++)); do
  wine_quiet "$tool" camera remove "Feed Bench $k" || true
  wine_quiet "$tool" camera add "Feed Bench $k" --size "$size" --fps "$rate" \
    "$(bps_windows_path "$work/placeholder.bmp")" || bps_die "bmppush camera add failed (see $work/wine.log)"
done

# CPU ticks of a process and everything under it.
tree_ticks() {
  python3 - "$1" <<'PY'
import os, sys
root = int(sys.argv[1])
children, ticks = {}, {}
for pid in os.listdir('/proc'):
    if not pid.isdigit():
        continue
    try:
        fields = open(f'/proc/{pid}/stat').read().rsplit(')', 1)[1].split()
    except OSError:
        continue
    children.setdefault(int(fields[1]), []).append(int(pid))
    # Its own time and that of the children it has reaped (gone from /proc).
    ticks[int(pid)] = sum(int(v) for v in fields[11:15])
total, todo = 0, [root]
while todo:
    pid = todo.pop()
    total += ticks.get(pid, 0)
    todo += children.get(pid, [])
print(total)
PY
}

for cameras in "$@"; do
  run="$work/run$cameras"
  mkdir -p "$run"
  pids=()
  for ((k = 1; k <= cameras; k++)); do
    (cd "$run" && exec timeout -k 10 "$wine_timeout" "$wine_run" "$capture_app" -hide_banner -y \
      -use_wallclock_as_timestamps 1 -f dshow -i "video=Feed Bench $k" -frames:v "$((frames + 2 * rate))" \
      -vf "crop=$width:16:0:0,showinfo" -copyts -vsync passthrough -f rawvideo -pix_fmt rgb24 "band$k.raw" \
      </dev/null >"$run/capture$k.log" 2>&1) &
    pids[k]=$!
  done
  for ((k = 1; k <= cameras; k++)); do
    for ((i = 0; i < 1200; i++)); do
      grep -q 'Press \[q\]' "$run/capture$k.log" 2>/dev/null && break
      kill -0 "${pids[k]}" 2>/dev/null || break
      sleep 0.1
    done
  done
  producers=()
  for ((k = 1; k <= cameras; k++)); do
    timeout -k 10 "$wine_timeout" "$wine_run" "$producer" "Feed Bench $k" "$frames" "$size" "$mode" "$rate" \
      ${BPS_PHASE:+"$BPS_PHASE"} </dev/null >"$run/push$k.log" 2>>"$work/wine.log" &
    producers[k]=$!
  done
  # Host CPU: the last sample of each capture's tree before it ends.
  declare -A host_ticks=()
  while :; do
    alive=0
    for ((k = 1; k <= cameras; k++)); do
      if kill -0 "${pids[k]}" 2>/dev/null; then
        alive=1
        ticks="$(tree_ticks "${pids[k]}")"
        ((ticks > ${host_ticks[$k]:-0})) && host_ticks[$k]=$ticks
      fi
    done
    ((alive)) || break
    sleep 0.2
  done
  for ((k = 1; k <= cameras; k++)); do
    wait "${producers[k]}" || bps_warn "producer $k failed ($mode, $cameras cameras)"
    tr '\r' '\n' <"$run/capture$k.log" | sed -n 's/.*Parsed_showinfo.* n: *[0-9]* pts: *\([0-9]*\) .*/\1/p' \
      >"$run/receipt$k.csv"
    printf '%s\n' "${host_ticks[$k]:-0}" >"$run/host$k.ticks"
  done
  unset host_ticks
  python3 - "$run" "$cameras" "$frames" "$width" "$rate" "$mode${BPS_PHASE:+-$BPS_PHASE}" "$size" "$(getconf CLK_TCK)" \
    "${BPS_DELAYS_FILE:-}" <<'PY' ||
import statistics, sys
run, cameras, frames, width, rate, mode, size, hz = sys.argv[1], *map(int, sys.argv[2:6]), sys.argv[6], sys.argv[7], int(sys.argv[8])
delays_file = sys.argv[9]
rows, bits = 16, 24
delays, lost, repeats, shown_total = [], 0, 0, 0
producer_us, host_ticks, sent_total = 0, 0, 0
for k in range(1, cameras + 1):
    pushed, cpu = {}, 0
    for line in open(f'{run}/push{k}.log'):
        parts = line.split()
        if len(parts) == 4 and parts[0] == 'push':
            pushed[int(parts[1])] = (int(parts[2]), int(parts[3]))
        elif len(parts) == 3 and parts[0] == 'cpu':
            cpu = int(parts[1]) + int(parts[2])
    producer_us += cpu
    sent_total += len(pushed)
    host_ticks += int(open(f'{run}/host{k}.ticks').read().strip() or 0)
    stamps = [int(line) / 1e7 for line in open(f'{run}/receipt{k}.csv') if line.strip()]
    raw = open(f'{run}/band{k}.raw', 'rb').read()
    size_band = width * rows * 3
    numbers, seen = [], set()
    for n in range(min(len(stamps), len(raw) // size_band)):
        frame = raw[n * size_band:(n + 1) * size_band]
        number, ok = 0, True
        for bit in range(bits):
            x = (width * bit // bits + width * (bit + 1) // bits) // 2
            r = frame[(8 * width + x) * 3]
            ok = ok and (r < 40 or r > 215)
            number = number * 2 + (r > 128)
        if ok and number in pushed:
            if numbers and numbers[-1] == number:
                repeats += 1
            elif number not in seen:
                seen.add(number)
                delays.append((stamps[n] * 1e6 - pushed[number][1]) / 1000)
            numbers.append(number)
    if seen:
        # Lost: sent between the first and the last frame shown, never shown.
        lost += sum(1 for n in pushed if min(seen) <= n <= max(seen) and n not in seen)
    shown_total += len(seen)
if not delays:
    sys.exit(f'{mode}, {cameras} cameras: no live frame received')
if delays_file:
    with open(delays_file, 'a') as out:
        out.writelines(f'{mode} {rate} {cameras} {d:.3f}\n' for d in delays)
delays.sort()
p99 = delays[min(len(delays) - 1, int(0.99 * len(delays)))]
print(f'| {size} {rate} fps | {cameras} | {mode} | {shown_total} of {sent_total} | {lost} | {repeats} '
      f'| {statistics.median(delays):.1f} / {p99:.1f} ms '
      f'| {producer_us / max(sent_total, 1) / 1000:.2f} ms | {host_ticks / hz * 1000 / max(shown_total, 1):.2f} ms |')
PY
    bps_warn "no figures for $mode with $cameras cameras"
done
