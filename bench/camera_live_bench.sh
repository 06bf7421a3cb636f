#!/usr/bin/env bash
# The live feed through the camera, measured with the Windows ffmpeg as the host:
# bench/camera_feed_bench.exe pushes numbered 1920 x 1080 frames into a camera while
# ffmpeg captures it (dshow input, wall-clock stamps: the time ffmpeg's demuxer
# received each frame). Per camera rate it prints one Markdown table row: the frames
# received live, how many were repeated or missed, the rate held between the first
# and the last live frame, and the delay from a push (Push returned: the frame is in
# the channel) to ffmpeg's receipt. Nothing here is a test.
#
#   bench/camera_live_bench.sh BUILD-DIR FRAMES RATE...
#
# Uses BUILD-DIR's Wine prefix (made if missing) and display $DISPLAY (an Xvfb of
# its own if unset); registers the camera module there for the run and removes its
# camera and the registration on the way out.
set -uo pipefail
# shellcheck source-path=SCRIPTDIR source=../scripts/lib/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib/common.sh"
# shellcheck source=../scripts/lib/camera_bench.sh
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib/camera_bench.sh"

build="$(cd "${1:?usage: camera_live_bench.sh BUILD-DIR FRAMES RATE...}" && pwd)"
frames="${2:?frames}"
shift 2
(($# > 0)) || bps_die "usage: camera_live_bench.sh BUILD-DIR FRAMES RATE..."
producer="$build/bin/camera_feed_bench.exe"
camera="Live Bench Camera"
size=1920x1080
wine_timeout=300

bps_camera_bench_setup "$build" camera_live_bench
finish() {
  wine_quiet "$tool" camera remove "$camera" || true
  wine_quiet regsvr32 /u /s "$module" || true
  [[ -n "${BPS_KEEP:-}" ]] || rm -rf "$work"
}
bps_at_exit finish

/usr/bin/convert -size "$size" gradient:navy-gray "BMP3:$work/placeholder.bmp" ||
  bps_die "ImageMagick could not make the placeholder picture"
wine_quiet regsvr32 /s "$module" || bps_die "regsvr32 could not register the camera module"

for rate in "$@"; do
  wine_quiet "$tool" camera remove "$camera" || true
  wine_quiet "$tool" camera add "$camera" --size "$size" --fps "$rate" "$(bps_windows_path "$work/placeholder.bmp")" ||
    bps_die "bmppush camera add failed (see $work/wine.log)"
  # ffmpeg keeps the top 16 rows (the number band) of each frame as raw RGB; the frame's
  # stamp, the wall clock when its demuxer got it, is in showinfo's log line.
  (cd "$work" && timeout -k 10 "$wine_timeout" "$wine_run" "$capture_app" -hide_banner -y \
    -use_wallclock_as_timestamps 1 -f dshow -i "video=$camera" -frames:v "$((frames + 2 * rate))" \
    -vf crop=1920:16:0:0,showinfo -copyts -vsync passthrough -f rawvideo -pix_fmt rgb24 band.raw \
    </dev/null >"$work/capture.log" 2>&1) &
  capture_pid=$!
  # The producer starts once ffmpeg runs the graph (its "Press [q]" line), so no frame
  # is pushed before the camera reads.
  for ((i = 0; i < 600; i++)); do
    grep -q 'Press \[q\]' "$work/capture.log" 2>/dev/null && break
    kill -0 "$capture_pid" 2>/dev/null || break
    sleep 0.1
  done
  timeout -k 10 "$wine_timeout" "$wine_run" "$producer" "$camera" "$frames" "$size" </dev/null \
    >"$work/push.log" 2>>"$work/wine.log" || bps_warn "the producer failed at $rate fps (see $work/wine.log)"
  wait "$capture_pid" || { tail -n 5 "$work/capture.log" >&2; bps_die "the capture failed at $rate fps"; }
  # showinfo's line for each frame, in order, gives its stamp (in the dshow input's
  # time base of 100 ns: its pts_time is too coarse).
  tr '\r' '\n' <"$work/capture.log" | sed -n 's/.*Parsed_showinfo.* n: *[0-9]* pts: *\([0-9]*\) .*/\1/p' \
    >"$work/receipt.csv"
  python3 - "$rate" "$frames" "$work/push.log" "$work/receipt.csv" "$work/band.raw" <<'PY' ||
import statistics, sys
rate, frames, push_log, receipt_csv, band_raw = int(sys.argv[1]), int(sys.argv[2]), *sys.argv[3:]
width, rows, bits = 1920, 16, 24
pushed = {}
for line in open(push_log):
    parts = line.split()
    if len(parts) == 4 and parts[0] == 'push':
        pushed[int(parts[1])] = (int(parts[2]), int(parts[3]))
stamps = [int(line) / 1e7 for line in open(receipt_csv) if line.strip()]
raw = open(band_raw, 'rb').read()
size = width * rows * 3
labels = []
for n in range(min(len(stamps), len(raw) // size)):
    frame = raw[n * size:(n + 1) * size]
    number, ok = 0, True
    for bit in range(bits):
        x = (width * bit // bits + width * (bit + 1) // bits) // 2
        r = frame[(8 * width + x) * 3]
        ok = ok and (r < 40 or r > 215)
        number = number * 2 + (r > 128)
    labels.append(number if ok and number in pushed else None)
live = [(n, stamps[i]) for i, n in enumerate(labels) if n is not None]
if len(live) < 2:
    sys.exit(f'{rate} fps: only {len(live)} live frames received')
numbers = [n for n, _ in live]
repeats = sum(1 for a, b in zip(numbers, numbers[1:]) if b == a)
missed = sum(b - a - 1 for a, b in zip(numbers, numbers[1:]) if b > a + 1)
span = live[-1][1] - live[0][1]
held = (len(live) - 1) / span if span > 0 else 0
delays = sorted((t * 1e6 - pushed[n][1]) / 1000 for n, t in live)
first_seen = {}
for n, t in live:
    first_seen.setdefault(n, t)
call_delays = sorted((t * 1e6 - pushed[n][0]) / 1000 for n, t in first_seen.items())
p95 = delays[min(len(delays) - 1, int(0.95 * len(delays)))]
print(f'| {rate} fps | {len(set(numbers))} of {frames} | {repeats} | {missed} | {held:.1f} fps '
      f'| {statistics.median(delays):.1f} / {p95:.1f} / {delays[-1]:.1f} ms '
      f'| {statistics.median(call_delays):.1f} ms |')
PY
    bps_warn "no figures at $rate fps"
done
