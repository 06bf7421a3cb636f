#!/usr/bin/env bash
# The camera at 1920 x 1080, 60 fps, NV12 into the Windows ffmpeg (dshow input, each
# frame's CRC and its stamp, the graph clock at its receipt, written by framecrc):
# per source, one Markdown table row with the frames received, the frames lost (gaps
# of more than 1.5 periods between stamps), repeats of the frame before, the rate held,
# and the CPU a frame of the host's graph threads (the camera's among them), of the
# whole host process (ffmpeg with the camera in it) and of the host and the wineserver
# together. The sources:
#   - twelve 1280 x 720 pictures in turn: each frame a new picture, scaled to 1080p and
#     converted to NV12 once;
#   - one picture: every frame after the first is a copy of the prepared frame, which
#     shows what the host and the delivery cost without our conversion.
# Then the same two cameras read in process through Media Foundation's source reader
# (bench/mf_source_bench.cpp, created by each camera's media-source class id), in the
# same run, with the same measures: its "graph threads" are every thread of that
# program but its main one (the source's worker and picture feeder, the reader's).
# Nothing here is a test.
#
#   bench/camera_formats_bench.sh BUILD-DIR FRAMES
#
# Uses BUILD-DIR's Wine prefix (made if missing) and display $DISPLAY (an Xvfb of
# its own if unset); registers the camera module there for the run and removes its
# cameras and the registration on the way out.
set -uo pipefail
# shellcheck source-path=SCRIPTDIR source=../scripts/lib/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib/common.sh"
# shellcheck source=../scripts/lib/camera_bench.sh
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib/camera_bench.sh"

build="$(cd "${1:?usage: camera_formats_bench.sh BUILD-DIR FRAMES}" && pwd)"
frames="${2:?frames}"
cameras=("Format Bench List" "Format Bench One")
wine_timeout=300

bps_camera_bench_setup "$build" camera_formats_bench
finish() {
  local name
  for name in "${cameras[@]}"; do wine_quiet "$tool" camera remove "$name" || true; done
  wine_quiet regsvr32 /u /s "$module" || true
  [[ -n "${BPS_KEEP:-}" ]] || rm -rf "$work"
}
bps_at_exit finish

list=()
for n in $(seq -w 1 12); do
  /usr/bin/convert logo: -resize '1280x720!' -roll "+$((10#$n * 40))+0" -type TrueColor "BMP3:$work/p$n.bmp" ||
    bps_die "ImageMagick could not make the pictures"
  list+=("$(bps_windows_path "$work/p$n.bmp")")
done
wine_quiet regsvr32 /s "$module" || bps_die "regsvr32 could not register the camera module"
for name in "${cameras[@]}"; do wine_quiet "$tool" camera remove "$name" || true; done
wine_quiet "$tool" camera add "${cameras[0]}" --size 1280x720 --fps 60 "${list[@]}" &&
  wine_quiet "$tool" camera add "${cameras[1]}" --size 1280x720 --fps 60 "${list[0]}" ||
  bps_die "bmppush camera add failed (see $work/wine.log)"

printf '| Source | frames received | lost | repeated | rate held | CPU a frame: graph threads of the host | whole host process | host + wineserver |\n'
printf '|---|---|---|---|---|---|---|---|\n'
mf_bench="$build/bin/mf_source_bench.exe"
for k in 0 1 2 3; do
  what=("twelve 1280x720 pictures in turn (scaled and converted each frame)" "one picture (a copy each frame)"
        "Media Foundation source reader, in process: twelve pictures in turn" "Media Foundation source reader, in process: one picture")
  mode=dshow clsid=-
  if ((k >= 2)); then
    mode=mf
    clsid="$(timeout -k 10 "$wine_timeout" "$wine_run" "$tool" camera list 2>/dev/null | tr -d '\r' |
      grep -F "${cameras[$((k - 2))]}	" | grep -o '{[0-9A-Fa-f-]\{36\}}$')"
    [[ -n "$clsid" && -e "$mf_bench" ]] || { bps_warn "no media-source class id or $mf_bench for ${what[$k]}"; continue; }
  fi
  python3 - "$work" "$frames" "$wine_timeout" "${what[$k]}" "$wine_run" "$capture_app" "${cameras[$((k % 2))]}" "$BPS_WINEPREFIX" \
    "$mode" "$clsid" "$mf_bench" "$(bps_windows_path "$work/frames.crc")" <<'PY' ||
import os, resource, subprocess, sys, time
work, frames, limit, what, wine_run, app, camera, prefix, mode, clsid, mf_bench, out_windows = sys.argv[1:13]
frames, limit = int(frames), int(limit)
hz = os.sysconf('SC_CLK_TCK')
st = os.stat(prefix)
server_dir = f'server-{st.st_dev:x}-{st.st_ino:x}'
def server_ticks(seen):
    """CPU ticks of this prefix's wineservers (a server runs in its prefix's server
    folder), kept per process, so one that ends before the last look still counts."""
    for pid in filter(str.isdigit, os.listdir('/proc')):
        try:
            if not open(f'/proc/{pid}/comm').read().startswith('wineserver') or \
                    not os.readlink(f'/proc/{pid}/cwd').endswith(server_dir):
                continue
            seen[pid] = sum(int(v) for v in open(f'/proc/{pid}/stat').read().rsplit(')', 1)[1].split()[11:13])
        except OSError:
            pass
    return sum(seen.values())
out = os.path.join(work, 'frames.crc')
before = resource.getrusage(resource.RUSAGE_CHILDREN)
server_before = server_ticks({})
seen = {}
if mode == 'mf':
    command = [wine_run, mf_bench, clsid, str(frames), out_windows]
    host_name = 'mf_source_bench'  # the comm of mf_source_bench.exe, cut to 15 characters
else:
    command = [wine_run, app, '-hide_banner', '-y', '-rtbufsize', '512M',
               '-f', 'dshow', '-video_size', '1920x1080', '-framerate', '60', '-pixel_format', 'nv12',
               '-i', f'video={camera}', '-frames:v', str(frames), '-c:v', 'copy', '-f', 'framecrc', out]
    host_name = 'ffmpeg.exe'
capture = subprocess.Popen(['timeout', '-k', '10', str(limit)] + command,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=open(os.path.join(work, 'capture.log'), 'w'))
threads = {}  # the host's threads: tid -> ticks, last seen
main = [None]
def host_threads():
    """The ticks of ffmpeg.exe's threads under this capture: its main thread is
    ffmpeg's own loop, the others are the graph's (the camera's streaming thread, its
    feeder and decoders, and the dshow and Wine threads they wake)."""
    parents = {}
    for pid in filter(str.isdigit, os.listdir('/proc')):
        try:
            parents[int(pid)] = int(open(f'/proc/{pid}/stat').read().rsplit(')', 1)[1].split()[1])
        except OSError:
            pass
    for pid in parents:
        try:
            if open(f'/proc/{pid}/comm').read().strip() != host_name:
                continue
        except OSError:
            continue
        up = pid
        while up in parents and up != capture.pid:
            up = parents[up]
        if up != capture.pid:
            continue
        main[0] = pid
        for tid in os.listdir(f'/proc/{pid}/task'):
            try:
                f = open(f'/proc/{pid}/task/{tid}/stat').read().rsplit(')', 1)[1].split()
                threads[int(tid)] = int(f[11]) + int(f[12])
            except OSError:
                pass
while capture.poll() is None:
    server_ticks(seen)
    host_threads()
    time.sleep(0.2)
if capture.returncode != 0:
    sys.exit(f'the capture exited with {capture.returncode}')
server = (server_ticks(seen) - server_before) / hz
after = resource.getrusage(resource.RUSAGE_CHILDREN)
host = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
lines = [l.split(',') for l in open(out) if l.strip() and not l.startswith('#')]
pts = [int(l[1]) for l in lines]
crcs = [l[5].strip() for l in lines]
period = 10**7 / 60
lost = sum(round((b - a) / period) - 1 for a, b in zip(pts, pts[1:]) if b - a > 1.5 * period)
repeats = sum(1 for a, b in zip(crcs, crcs[1:]) if a == b)
held = (len(pts) - 1) * 1e7 / (pts[-1] - pts[0])
n = len(lines)
graph = sum(t for tid, t in threads.items() if tid != main[0]) / hz
print(f'| {what} | {n} of {frames} | {lost} | {repeats} | {held:.2f} fps | {graph * 1000 / n:.2f} ms '
      f'| {host * 1000 / n:.2f} ms | {(host + server) * 1000 / n:.2f} ms |')
PY
    bps_warn "no figures for ${what[$k]} (see $work/capture.log)"
done
printf '\nThe graph threads are every thread of ffmpeg.exe but its main one (sampled every 0.2 s; the camera runs there). The whole host process counts the capture from its start (about 1-2 s of Wine and ffmpeg) and ffmpeg'"'"'s own loop, which polls its input.\n'
