#!/usr/bin/env bash
# End-to-end test of named cameras under Wine: bmppush.exe adds, lists and removes
# them, and a capture application no one here wrote (the Windows ffmpeg of the npm
# package @ffmpeg-installer/win32-ia32, dshow input) lists and opens them. What it
# captures is read back by Debian's ffmpeg/ffprobe and compared with the pictures.
#
#   bash tests/tools/camera_test.sh BUILD-DIR
#
# Registers the camera module in the build's Wine prefix for the run; removes its
# cameras and unregisters the module on the way out. Prints one line per case and
# a summary; exits non-zero if any case failed.
set -uo pipefail
export LC_ALL=C.UTF-8  # camera and file names below are UTF-8

build="$(cd "${1:?usage: camera_test.sh BUILD-DIR}" && pwd)"
source_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
wine_run="$build/wine-run"
tool="$build/bin/bmppush.exe"
module="$build/bin/QVX_BMPPushCam.ax"
magick=/usr/bin/convert
wine_timeout=90  # per Wine program

die() { printf 'camera_test: %s\n' "$*" >&2; exit 2; }
for need in "$wine_run" "$tool" "$module"; do
  [[ -e "$need" ]] || die "$need is missing; build first"
done
for cmd in ffmpeg ffprobe python3 timeout "$magick"; do
  command -v "$cmd" >/dev/null || die "$cmd is needed (see the package list in README.md)"
done
# The capture application of the build's own width: a host sees the cameras its
# registry view holds.
width=i686
grep -q '^WINEARCH="${BPS_WINEARCH:-win64}"' "$wine_run" && width=x86_64
capture_app="$("$source_dir/scripts/lib/windows-ffmpeg.sh" "$build/ffmpeg-win" "$width")" ||
  die "the $width Windows ffmpeg cannot be had"

work="$(mktemp -d "$build/camera_test.XXXXXX")" || die "cannot make a work folder in $build"
passed=0
failed=0
winpath() { printf 'Z:%s' "${1//\//\\}"; }
w() { winpath "$work/$1"; }
# shellcheck source=tests/tools/wine_start.sh
source "$source_dir/tests/tools/wine_start.sh"
in_out_folder() { (cd "$work/out" && exec "$@"); }

live_pids=()  # background Wine programs of the live-feed cases, ended on the way out
# Every camera a case may add; removed again whatever happened.
rose_cam="Rose Cam"
gray_cam="Кадр 東京 gray"
gone_cam="Gone Camera"
list_cam="Two Pictures"
live_cam="Live CÄM"  # found in lower case below: non-ASCII letters fold in the feed too
fmt_cam="Formats"
sixty_cam="Sixty"
first_cams=("First Frames 1" "First Frames 30")
small_cam="Small Camera"
fit_cams=("Fit letterbox" "Fit crop" "Fit stretch")
mf_cam="MF Cam"
slide_cam="Slides"
lost_cam="Lost Folder"
broken_cam="Broken Picture"
busy_cam="In Use"
many_cam="Many Pictures"
cleanup() {
  local name
  for pid in "${live_pids[@]}"; do kill -KILL "$pid" 2>/dev/null; done
  for name in "$rose_cam" "$gray_cam" "$gone_cam" "$list_cam" "$live_cam" "$fmt_cam" "$sixty_cam" "${fit_cams[@]}" \
    "${first_cams[@]}" "$small_cam" "$mf_cam" "$slide_cam" "$lost_cam" "$broken_cam" "$busy_cam" "$many_cam"; do
    wine_quiet "$tool" camera remove "$name"
  done
  wine_quiet regsvr32 /u /s "$(winpath "$module")" ||
    printf 'camera_test: warning: unregistering the module failed\n' >&2
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Fixtures: 70 x 46 pictures (rows of 210 bytes, 212 in a frame, 72 of 70 in gray).
mkdir -p "$work/imgs" "$work/bad" "$work/out" "$work/ref"
"$magick" rose: -strip -alpha off -type TrueColor "BMP3:$work/imgs/rose.bmp" &&
  "$magick" logo: -strip -alpha off -resize '70x46!' "PNG24:$work/imgs/logo.png" &&
  "$magick" granite: -strip -alpha off -resize '64x64!' "PNG24:$work/bad/big.png" ||
  die "ImageMagick could not make the pictures"
printf 'not a picture\n' >"$work/bad/notimage.bmp"
# A list that changes every frame (the rose rolled by a column more each time), and a
# 4:3 picture in three horizontal bands (red top, green middle, blue bottom) whose
# bands tell the fits apart in a 16:9 frame.
mkdir -p "$work/sixty" "$work/fit"
for n in 0 1 2 3 4 5; do
  "$magick" rose: -strip -alpha off -roll "+$((n * 7))+0" -type TrueColor "BMP3:$work/sixty/r$n.bmp" ||
    die "ImageMagick could not make the list"
done
"$magick" -size 64x4 xc:red -size 64x40 xc:lime -size 64x4 xc:blue -append -type TrueColor \
  "BMP3:$work/fit/bands.bmp" || die "ImageMagick could not make the bands"
"$magick" "$work/imgs/rose.bmp" -depth 8 "rgb:$work/ref/rose.rgb" &&
  "$magick" "$work/imgs/logo.png" -depth 8 "rgb:$work/ref/logo.rgb" || die "cannot decode the references"

problems=()

# Runs PROGRAM (bmppush or capture) under Wine and expects exit code EXIT,
# output matching the extended regex MESSAGE (unless empty) and CHECK (a
# function with its words, or -) to find nothing wrong.
run_case() {  # NAME EXIT MESSAGE CHECK -- PROGRAM ARGS...
  local name="$1" want="$2" message="$3" check="$4" status=0 program
  shift 4
  [[ "${1:-}" == -- ]] && shift
  case "$1" in
    bmppush) program="$tool" ;;
    vcamtool) program="$work/vcam/bmppush.exe" ;;  # beside the stand-in mfsensorgroup.dll
    capture) program="$capture_app" ;;
    *) die "unknown program $1" ;;
  esac
  shift
  problems=()
  run_started "$work/stdout" "$work/stderr" in_out_folder timeout -k 10 "$wine_timeout" "$wine_run" "$program" "$@" ||
    status=$?
  tr '\r' '\n' <"$work/stdout" >"$work/stdout.lines"
  tr '\r' '\n' <"$work/stderr" | grep -v -e 'ALSA' -e 'cannot find card' >"$work/stderr.lines"
  if ((status == 124 || status == 137)); then
    problems+=("$program did not end within $wine_timeout s")
  elif [[ "$want" == nonzero ]]; then
    ((status != 0)) || problems+=("exit code 0, expected a failure")
  elif ((status != want)); then
    problems+=("exit code $status, expected $want")
  fi
  if [[ -n "$message" ]] && ! grep -Eq -- "$message" "$work/stdout.lines" "$work/stderr.lines"; then
    problems+=("no output line matches /$message/")
  fi
  if ((${#problems[@]} == 0)) && [[ "$check" != - ]]; then
    local -a words
    read -ra words <<<"$check"
    "${words[@]}"
  fi
  report "$name" "$*"
}

report() {  # NAME COMMAND
  if ((${#problems[@]} == 0)); then
    passed=$((passed + 1))
    printf 'PASS  %s\n' "$1"
  else
    failed=$((failed + 1))
    printf 'FAIL  %s\n' "$1"
    printf '        %s\n' "${problems[@]}"
    printf '        command: %s\n' "$2"
    grep -hv '^$' "$work/stdout.lines" "$work/stderr.lines" 2>/dev/null | tail -n 15 | sed 's/^/        | /'
  fi
}

# The capture application's listing names (between quotes) every camera added
# and not the removed one.
listing_ok() {
  local name
  for name in "$rose_cam" "$gray_cam"; do
    grep -Fq "\"$name\"" "$work/stderr.lines" || problems+=("\"$name\" is not listed")
  done
  grep -Fq "\"$gone_cam\"" "$work/stderr.lines" && problems+=("\"$gone_cam\" is listed")
  return 0
}

# The captured AVI holds COUNT frames of 70x46 at RATE, each equal to the
# reference picture in bgr24 (rgb) or in the filter's levels of it, (g*0.587 +
# b*0.114) + r*0.299 truncated (gray: an AVI or PNG read back as gray, so what any
# viewer shows); or (gray8) the raw file holds COUNT frames of those levels, one byte
# a pixel, bottom-up rows padded to 4 bytes, as the frame buffer held them.
capture_holds() {  # FILE COUNT RATE rgb|gray|gray8 REF [CODEC]
  local avi="$work/out/$1" count="$2" rate="$3" mode="$4" ref="$work/ref/$5.rgb" codec="${6:-rawvideo}"
  [[ -s "$avi" ]] || { problems+=("no file $1"); return; }
  local line
  [[ "$mode" == gray8 ]] && cp "$avi" "$work/frames.raw"
  [[ "$mode" == gray8 ]] || line="$(ffprobe -v error -select_streams v:0 -count_frames \
    -show_entries stream=codec_name,width,height,r_frame_rate,nb_read_frames -of csv=p=0 "$avi" </dev/null)"
  [[ "$mode" == gray8 || "$line" == "$codec,70,46,$rate,$count" ]] ||
    { problems+=("stream is $line, expected $codec,70,46,$rate,$count"); return; }
  if [[ "$mode" != gray8 ]]; then
    local pix=rgb24
    [[ "$mode" == gray ]] && pix=gray
    ffmpeg -nostdin -v error -i "$avi" -f rawvideo -pix_fmt "$pix" -y "$work/frames.raw" ||
      { problems+=("ffmpeg cannot decode $1"); return; }
  fi
  local why
  why="$(python3 - "$mode" "$work/frames.raw" "$ref" "$count" <<'PY' 2>&1
import sys
mode, frames_path, ref_path, count = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
width, height = 70, 46
ref = open(ref_path, 'rb').read()
frames = open(frames_path, 'rb').read()
grays = [int(ref[i + 1] * 0.587 + ref[i + 2] * 0.114 + ref[i] * 0.299) for i in range(0, len(ref), 3)]
if mode == 'rgb':
    want = ref
elif mode == 'gray':
    want = bytes(grays)
else:
    # Bottom-up rows of 72 bytes, as the frame buffer holds them.
    rows = [bytes(grays[y * width:(y + 1) * width]) for y in range(height)]
    want = b''.join(rows[y] + b'\0\0' for y in reversed(range(height)))
size = len(want)
if len(frames) != size * count:
    sys.exit(f'{len(frames)} bytes of frames, expected {count} x {size}')
bad = [n + 1 for n in range(count)
       if (frames[n * size:(n + 1) * size] if mode != 'gray8' else
           b''.join(frames[n * size + r * 72:n * size + r * 72 + 70] for r in range(height)))
       != (want if mode != 'gray8' else b''.join(want[r * 72:r * 72 + 70] for r in range(height)))]
if bad:
    sys.exit(f'frames {bad} differ from the picture')
PY
)" || problems+=("$why")
}

# The listing has one line per capability: every format (I420 and IYUV both show as
# yuv420p) at the camera's own size and the usual ones, each from 1 to 60 fps (60 is
# 10^7 / 166666 units, printed as 60.0002).
offers_all() {  # OWN-SIZE
  local format size lines
  lines="$(grep -cE 'pixel_format=.* min s=' "$work/stderr.lines")"
  ((lines == 42)) || problems+=("$lines capabilities listed, expected 7 formats x 6 sizes")
  for format in bgr24 bgr0 yuyv422 nv12 yuv420p rgb8; do
    for size in "$1" 320x240 640x360 640x480 1280x720 1920x1080; do
      grep -Eq "pixel_format=$format +min s=$size fps=1 max s=$size fps=60(\.[0-9]+)?\s*$" "$work/stderr.lines" ||
        problems+=("no $format capability at $size, 1-60 fps")
    done
  done
  lines="$(grep -cE 'pixel_format=yuv420p ' "$work/stderr.lines")"
  ((lines == 12)) || problems+=("$lines yuv420p capabilities, expected I420 and IYUV at 6 sizes")
  offers_first bgr24 "$1"
}
# The first capability listed is the camera's own size in its preferred format.
offers_first() {  # FORMAT SIZE
  grep -E -m1 'pixel_format=' "$work/stderr.lines" | grep -Eq "pixel_format=$1 +min s=$2 " ||
    problems+=("the first capability is not $1 at $2")
}
# A gray camera: Y800 (gray to the application) first, the palette type still there.
gray_offers() {  # OWN-SIZE
  offers_first gray "$1"
  grep -Eq "pixel_format=rgb8 +min s=$1 " "$work/stderr.lines" || problems+=("no rgb8 capability at $1")
}
# A raw capture holds COUNT whole frames of BYTES each, and the application saw the
# stream as FORMAT at 1280x720 and RATE fps.
raw_frames() {  # FILE COUNT BYTES FORMAT RATE
  local size
  size="$(stat -c %s "$work/out/$1" 2>/dev/null || echo 0)"
  ((size == $2 * $3)) || problems+=("$1 holds $size bytes, expected $2 frames of $3")
  grep -Eq "Video: rawvideo.*, $4, 1280x720, $5 fps" "$work/stderr.lines" ||
    problems+=("the stream is not $4 1280x720 at $5 fps")
}
# The captured AVI holds COUNT frames, each one of the pictures, and each
# picture shows: a list plays through (a late period may drop one, so the exact
# order is not required).
frames_from() {  # AVI COUNT REF...
  local avi="$work/out/$1" count="$2"
  shift 2
  ffmpeg -nostdin -v error -i "$avi" -f rawvideo -pix_fmt rgb24 -y "$work/frames.raw" ||
    { problems+=("ffmpeg cannot decode $1"); return; }
  local why refs=()
  for ref in "$@"; do refs+=("$work/ref/$ref.rgb"); done
  why="$(python3 - "$work/frames.raw" "$count" "${refs[@]}" <<'PY' 2>&1
import sys
frames = open(sys.argv[1], 'rb').read()
count = int(sys.argv[2])
refs = [open(p, 'rb').read() for p in sys.argv[3:]]
size = len(refs[0])
if len(frames) != size * count:
    sys.exit(f'{len(frames) // size} frames, expected {count}')
seen = []
for n in range(count):
    frame = frames[n * size:(n + 1) * size]
    if frame not in refs:
        sys.exit(f'frame {n + 1} is none of the pictures')
    seen.append(refs.index(frame))
if len(set(seen)) != len(refs):
    sys.exit(f'the frames show pictures {seen} only')
PY
)" || problems+=("$why")
}

no_file() { [[ ! -e "$work/out/$1" ]] || problems+=("$1 was written"); }

# A raw capture (the sample bytes as the camera wrote them: RGB bottom-up with rows
# padded to 4 bytes, YUV top-down planes) holds frames of FORMAT at WxH, each the
# picture as Debian's ffmpeg converts it (-sws_flags area+accurate_rnd). At the
# picture's own size every sample is within 2 levels. Scaled (letterbox), the bars
# are black (RGB 0, Y 16, U = V = 128, within 2), the picture's rectangle is where
# the aspect puts it (within 2 pixels), and inside it the picture is ffmpeg's scaling
# of it to that rectangle within a mean of 3 levels and a 99th percentile of 16 (a
# different bilinear and edge rule; a wrong plane, a shift or a flip is far off).
pixels_match() {  # FILE FORMAT WxH PICTURE
  local why
  why="$(python3 - "$work/out/$1" "$2" "$3" "$work/imgs/$4" "$work" <<'PY' 2>&1
import subprocess, sys
path, fmt, size, picture, work = sys.argv[1:6]
W, H = map(int, size.split('x'))
def ref(w, h):
    return subprocess.run(['ffmpeg', '-nostdin', '-v', 'error', '-i', picture, '-sws_flags', 'area+accurate_rnd',
                           '-vf', f'scale={w}:{h}:flags=area+accurate_rnd', '-pix_fmt', fmt, '-f', 'rawvideo', '-'],
                          check=True, capture_output=True).stdout
pw, ph = map(int, subprocess.run(['ffprobe', '-v', 'error', '-show_entries', 'stream=width,height', '-of',
                                  'csv=p=0', picture], check=True, capture_output=True, text=True).stdout.split(','))
# Planes: (name, width, height, bytes a sample, samples compared of each, black).
if fmt in ('bgr24', 'bgr0'):
    bpp = 3 if fmt == 'bgr24' else 4
    planes = [('BGR', W, H, bpp, 3, 0)]
    stride = (W * bpp + 3) & ~3
    frame = stride * H
elif fmt == 'yuyv422':
    planes = [('YUYV', W, H, 2, 2, None)]
    frame = W * H * 2
elif fmt == 'nv12':
    planes = [('Y', W, H, 1, 1, 16), ('UV', W // 2, H // 2, 2, 2, 128)]
    frame = W * H * 3 // 2
else:
    planes = [('Y', W, H, 1, 1, 16), ('U', W // 2, H // 2, 1, 1, 128), ('V', W // 2, H // 2, 1, 1, 128)]
    frame = W * H * 3 // 2
data = open(path, 'rb').read()
if len(data) < frame or len(data) % frame:
    sys.exit(f'{len(data)} bytes, not whole frames of {frame}')
def split(buf, rgb_dib):
    """Each plane as rows of its bytes, top row first."""
    out, at = [], 0
    for name, w, h, bps, _, _ in planes:
        if rgb_dib:
            rows = [buf[y * stride:y * stride + w * bps] for y in range(h)][::-1]
        else:
            rows = [buf[at + y * w * bps:at + (y + 1) * w * bps] for y in range(h)]
            at += w * h * bps
        out.append(rows)
    return out
def black_at(name, x, c):
    if name == 'YUYV':
        return 16 if c == 0 else 128
    return 0 if name == 'BGR' else (16 if name == 'Y' else 128)
def compared(bps, keep, x):
    return [c for c in range(bps) if c < keep]
# The rectangle the picture fills in a letterbox fit.
if pw * H > ph * W:
    rw, rh = W, round(W * ph / pw)
else:
    rw, rh = round(H * pw / ph), H
rx, ry = (W - rw) // 2, (H - rh) // 2
identity = (W, H) == (pw, ph)
frames = [data[i:i + frame] for i in range(0, len(data), frame)]
for n, buf in enumerate(frames):
    if buf != frames[0]:
        sys.exit(f'frame {n + 1} differs from the first: the picture repeats unchanged')
got = split(frames[0], fmt in ('bgr24', 'bgr0'))
if identity:
    want = ref(W, H)
    wplanes, at = [], 0
    for name, w, h, bps, _, _ in planes:
        wplanes.append([want[at + y * w * bps:at + (y + 1) * w * bps] for y in range(h)])
        at += w * h * bps
    for (name, w, h, bps, keep, _), grows, wrows in zip(planes, got, wplanes):
        for y in range(h):
            for x in range(w):
                for c in range(min(keep, bps)):
                    a, b = grows[y][x * bps + c], wrows[y][x * bps + c]
                    if abs(a - b) > 2:
                        sys.exit(f'{name} sample ({x}, {y}) byte {c} is {a}, ffmpeg gives {b}')
    print(f'{fmt} {size}: every sample within 2 of ffmpeg')
    sys.exit(0)
# Where the bars end: the first and last luma column (row) that is not black.
def luma(x, y):
    name, w, h, bps, _, _ = planes[0]
    row = got[0][y]
    if name == 'BGR':
        return max(row[x * bps:x * bps + 3])
    return row[x * bps]
lum_black = 2 if planes[0][0] == 'BGR' else 18
cols = [x for x in range(W) if any(luma(x, y) > lum_black for y in range(0, H, 7))]
rows_ = [y for y in range(H) if any(luma(x, y) > lum_black for x in range(0, W, 7))]
fx, fw, fy, fh = cols[0], cols[-1] + 1 - cols[0], rows_[0], rows_[-1] + 1 - rows_[0]
if abs(fx - rx) > 2 or abs(fw - rw) > 2 or abs(fy - ry) > 2 or abs(fh - rh) > 2:
    sys.exit(f'the picture fills {fw}x{fh} at ({fx}, {fy}); letterbox puts it at {rw}x{rh} at ({rx}, {ry})')
# Bars: black outside the picture's rectangle (with a margin of 2 for its edge).
for (name, w, h, bps, keep, _), grows in zip(planes, got):
    sx, sy = W // w, H // h  # plane to frame pixels
    for y in range(h):
        for x in range(w):
            fxp = x * sx if name != 'YUYV' else x
            if fx - 2 <= fxp < fx + fw + 2 and fy - 2 <= y * sy < fy + fh + 2:
                continue
            for c in range(min(keep, bps)):
                v = grows[y][x * bps + c]
                b = black_at(name, x, c)
                if abs(v - b) > 2:
                    sys.exit(f'{name} bar sample ({x}, {y}) byte {c} is {v}, black is {b}')
# Inside: against ffmpeg's scaling of the picture to the rectangle found.
fx, fw = fx & ~1, (fw + 1) & ~1
want = ref(fw, fh)
wplanes, at = [], 0
diffs = []
for name, w, h, bps, keep, _ in planes:
    sx, sy = W // w, H // h
    if name == 'YUYV':
        sx = 1
    ww, wh = fw // sx, fh // sy
    wrows = [want[at + y * ww * bps:at + (y + 1) * ww * bps] for y in range(wh)]
    at += ww * wh * bps
    grows = got[[p[0] for p in planes].index(name)]
    m = 8 // sx  # edges, where the two scalers' edge rules differ
    for y in range(m, wh - m):
        for x in range(m, ww - m):
            for c in range(min(keep, bps)):
                diffs.append(abs(grows[fy // sy + y][(fx // sx + x) * bps + c] - wrows[y][x * bps + c]))
diffs.sort()
mean = sum(diffs) / len(diffs)
p99 = diffs[len(diffs) * 99 // 100]
if mean > 3 or p99 > 16:
    sys.exit(f'inside the picture: mean difference {mean:.2f}, 99th percentile {p99}, worst {diffs[-1]}')
print(f'{fmt} {size}: picture {fw}x{fh} at ({fx}, {fy}), bars black; against ffmpeg mean {mean:.2f}, '
      f'99th percentile {p99}, worst {diffs[-1]}')
PY
)" || { problems+=("$why"); return; }
  printf '      (%s)\n' "$why"
}

wine_quiet regsvr32 /s "$(winpath "$module")" || { cat "$work/wine.log" >&2; die "regsvr32 could not register $module"; }

# bmppush camera: the commands and their errors.
run_case "add a camera: size from its picture, 10 fps" 0 \
  "^added camera \"$rose_cam\": 70x46, 10 fps, rgb24, letterbox, 1 picture\(s\)$" - -- \
  bmppush camera add "$rose_cam" --fps 10 "$(w imgs/rose.bmp)"
run_case "add a camera with a non-ASCII name, --size and --gray; a file that is no picture is skipped" 0 \
  "^added camera \"$gray_cam\": 70x46, 25 fps, gray8, letterbox, 1 picture\(s\); 1 input\(s\) skipped$" - -- \
  bmppush camera add "$gray_cam" --size 70x46 --gray "$(w imgs/logo.png)" "$(w bad/notimage.bmp)"
run_case "add a camera with --format and --fit; pictures of other sizes are kept, to be scaled" 0 \
  "^added camera \"$fmt_cam\": 1280x720, 30 fps, nv12, crop, 2 picture\(s\)$" - -- \
  bmppush camera add "$fmt_cam" --size 1280x720 --fps 30 --format NV12 --fit crop "$(w imgs/rose.bmp)" "$(w bad/big.png)"
run_case "add a camera to be removed" 0 '^added camera' - -- bmppush camera add "$gone_cam" "$(w imgs)"
run_case "remove a camera" 0 "^removed camera \"$gone_cam\"$" - -- bmppush camera remove "$gone_cam"
listing_is_plain() {
  grep -Fq "$rose_cam	70x46	10 fps	rgb24	letterbox	1 picture(s)" "$work/stdout.lines" || problems+=("$rose_cam is not listed")
  grep -Fq "$fmt_cam	1280x720	30 fps	nv12	crop	2 picture(s)" "$work/stdout.lines" || problems+=("$fmt_cam is not listed")
  grep -Fq "$gone_cam" "$work/stdout.lines" && problems+=("$gone_cam is still listed")
  return 0
}
run_case "list: every camera with its settings, none removed" 0 "^$gray_cam	70x46	25 fps	gray8	letterbox	1 picture\(s\)	\{[0-9A-F-]{36}\}$" \
  "listing_is_plain" -- bmppush camera list
# The errors: each a clear message and its own exit code.
run_case "error: a name in use (in any case)" 6 'exists already' - -- \
  bmppush camera add "${rose_cam^^}" "$(w imgs/rose.bmp)"
run_case "error: an unknown camera" 7 'no camera named' - -- bmppush camera remove "$gone_cam"
run_case "error: camera push with no host: said at once" 6 "no host has the camera \"${rose_cam,,}\" open" - -- \
  bmppush camera push "${rose_cam,,}" --count 5
run_case "error: a bad size" 2 '--size takes' - -- bmppush camera add Other --size 70x0 "$(w imgs/rose.bmp)"
run_case "error: an unknown format" 2 '--format takes' - -- bmppush camera add Other --format mjpg "$(w imgs/rose.bmp)"
run_case "error: an unknown fit" 2 '--fit takes' - -- bmppush camera add Other --fit zoom "$(w imgs/rose.bmp)"

# Registration for Media Foundation applications (Windows 11's MFCreateVirtualCamera).
# Wine has no mfsensorgroup.dll: one sentence, exit code 9, nothing changed.
mf_cam_absent() {
  timeout -k 10 "$wine_timeout" "$wine_run" "$tool" camera list 2>/dev/null | tr -d '\r' | grep -Fq "$mf_cam	" &&
    problems+=("$mf_cam was added all the same")
  return 0
}
run_case "error: add --media-foundation where Windows has no MFCreateVirtualCamera changes nothing" 9 \
  '^bmppush: this Windows cannot register cameras for Media Foundation applications .*; nothing was changed$' mf_cam_absent -- \
  bmppush camera add "$mf_cam" --media-foundation "$(w imgs/rose.bmp)"
rose_still_listed() {
  timeout -k 10 "$wine_timeout" "$wine_run" "$tool" camera list 2>/dev/null | tr -d '\r' | grep -Fq "$rose_cam	" ||
    problems+=("$rose_cam was removed all the same")
  return 0
}
run_case "error: remove --media-foundation where Windows has no MFCreateVirtualCamera changes nothing" 9 \
  'nothing was changed$' rose_still_listed -- bmppush camera remove "$rose_cam" --media-foundation
# With a stand-in mfsensorgroup.dll beside a copy of the tool (and the feed DLL it links): what the tool asks for.
mkdir -p "$work/vcam"
cp "$tool" "$(dirname "$tool")/QvxCameraFeed.dll" "$build/test-doubles/mfsensorgroup.dll" "$work/vcam/" || die "cannot copy the tool beside the stand-in"
QVX_VCAM_LOG="$(w vcam/calls.log)"
export QVX_VCAM_LOG
# The prefix's %ProgramData%, as wine-run sets the prefix.
program_data="${BPS_WINEPREFIX:-$(sed -n 's/^WINEPREFIX="\${BPS_WINEPREFIX:-\(.*\)}"$/\1/p' "$wine_run")}/drive_c/ProgramData"
[[ -d "$program_data" ]] || die "no %ProgramData% at $program_data"
vcam_added() {
  local log="$work/vcam/calls.log" listed source
  listed="$(timeout -k 10 "$wine_timeout" "$wine_run" "$tool" camera list 2>/dev/null | tr -d '\r' | grep -F "$mf_cam	")"
  source="$(grep -o '{[0-9A-Fa-f-]\{36\}}$' <<<"$listed")"
  [[ -n "$source" ]] || { problems+=("the listing shows no media-source class id for $mf_cam: $listed"); return 0; }
  grep -Fxq "create type=0 lifetime=1 access=0 categories=0 name=$mf_cam source=$source" "$log" ||
    problems+=("MFCreateVirtualCamera was not asked for $mf_cam, $source, system lifetime, current user: $(cat "$log")")
  [[ "$(grep -c -x -e start -e shutdown "$log")" == 2 ]] || problems+=("no Start and Shutdown: $(cat "$log")")
  # Its device entry names the user its Global\ live-feed channel is for (in the tool's
  # registry view: Wine's reg.exe reads the 32-bit one unless told).
  local view
  for view in /reg:32 /reg:64; do
    timeout -k 10 "$wine_timeout" "$wine_run" reg query 'HKCR\CLSID\{860BB310-5D01-11d0-BD3B-00A0C911CE86}\Instance' \
      /s /v FrameServerUser "$view" 2>/dev/null
  done | tr -d '\r' | grep -Eq 'FrameServerUser[[:space:]]+REG_SZ[[:space:]]+S-1-5-' ||
    problems+=("the device entry names no FrameServerUser")
  # Its picture, copied where LOCAL SERVICE can read it.
  local copies=("$program_data"/Quorvex/Cameras/*/0000.bmp)
  cmp -s "${copies[0]}" "$work/imgs/rose.bmp" || problems+=("the picture was not copied under %ProgramData%")
  return 0
}
run_case "add --media-foundation: MFCreateVirtualCamera (software source, system lifetime, current user) and Start" 0 \
  "^added camera \"$mf_cam\": 70x46, 25 fps, rgb24, letterbox, 1 picture\(s\)$" vcam_added -- \
  vcamtool camera add "$mf_cam" --media-foundation "$(w imgs/rose.bmp)"
run_case "list: each camera with its own media-source class id in braces" 0 \
  "^$rose_cam	70x46	10 fps	rgb24	letterbox	1 picture\(s\)	\{[0-9A-F-]{36}\}$" - -- bmppush camera list
vcam_removed() {
  grep -xq remove "$work/vcam/calls.log" || problems+=("Remove was not called: $(cat "$work/vcam/calls.log")")
  compgen -G "$program_data/Quorvex/Cameras/*/*" >/dev/null && problems+=("the copied pictures were left behind")
  mf_cam_absent
}
run_case "remove --media-foundation: Remove, then the entry goes" 0 "^removed camera \"$mf_cam\"$" vcam_removed -- \
  vcamtool camera remove "$mf_cam" --media-foundation
run_case "error: a bad rate" 2 '--fps takes' - -- bmppush camera add Other --fps 0 "$(w imgs/rose.bmp)"
run_case "error: no usable picture" 4 'none of the inputs' - -- bmppush camera add Other "$(w bad/notimage.bmp)"
run_case "error: no pictures given" 2 'needs pictures' - -- bmppush camera add Other --gray

# The capture application.
# Listing ends with "Immediate exit requested" and exit code 1, as the
# application does for every listing.
run_case "the capture application lists the cameras by name, not the removed one" 1 '' \
  listing_ok -- capture -hide_banner -list_devices true -f dshow -i dummy
run_case "it lists every format at the camera's own and the usual sizes, 1 to 60 fps, bgr24 first" 1 '' \
  "offers_all 70x46" -- capture -hide_banner -list_options true -f dshow -i "video=$rose_cam"
run_case "a camera added with --format lists that format at its own size first" 1 '' \
  "offers_first nv12 1280x720" -- capture -hide_banner -list_options true -f dshow -i "video=$fmt_cam"
run_case "capture RGB24 at 1280x720, a size other than the camera's, at 30 fps" 0 '' \
  "raw_frames big24.raw 3 2764800 bgr24 30" -- \
  capture -hide_banner -y -f dshow -video_size 1280x720 -framerate 30 -pixel_format bgr24 -i "video=$rose_cam" \
  -frames:v 3 -c:v copy -f rawvideo big24.raw
run_case "capture RGB32 at 1280x720" 0 '' "raw_frames big32.raw 3 3686400 bgr0 10" -- \
  capture -hide_banner -y -f dshow -video_size 1280x720 -pixel_format bgr0 -i "video=$rose_cam" \
  -frames:v 3 -c:v copy -f rawvideo big32.raw
run_case "capture 6 frames: the picture's pixels at 10 fps" 0 '' "capture_holds rose.avi 6 10/1 rgb rose" -- \
  capture -hide_banner -y -f dshow -i "video=$rose_cam" -frames:v 6 -c:v rawvideo rose.avi
# A gray camera's first type is Y800, which the application reads as gray: its own
# choices, a PNG and a rawvideo AVI, show the levels (not 3-3-2 colour, not a
# palette-less black).
run_case "capture from the gray camera to PNG: the picture's gray levels" 0 'gray, 70x46, 25 fps' \
  "capture_holds gray.png 1 25/1 gray logo png" -- \
  capture -hide_banner -y -f dshow -i "video=$gray_cam" -frames:v 1 -update 1 gray.png
run_case "capture from the gray camera to a rawvideo AVI: the levels at 25 fps" 0 'gray, 70x46, 25 fps' \
  "capture_holds gray.avi 4 25/1 gray logo" -- \
  capture -hide_banner -y -f dshow -i "video=$gray_cam" -frames:v 4 -c:v rawvideo gray.avi
run_case "the gray camera lists Y800 first and keeps the palette type" 1 '' \
  "gray_offers 70x46" -- \
  capture -hide_banner -list_options true -f dshow -i "video=$gray_cam"
# Asked for by name, the palette type sends the levels as raw bytes.
run_case "capture rgb8 from the gray camera: the levels in bottom-up padded rows" 0 'rgb8, 70x46, 25 fps' \
  "capture_holds gray8.raw 4 - gray8 logo" -- \
  capture -hide_banner -y -f dshow -pixel_format rgb8 -i "video=$gray_cam" -frames:v 4 -c:v copy -f rawvideo gray8.raw
run_case "the size, rate and format it offers, asked for by name, are set and captured" 0 '' \
  "capture_holds asked.avi 3 10/1 rgb rose" -- \
  capture -hide_banner -y -f dshow -video_size 70x46 -framerate 10 -pixel_format bgr24 -i "video=$rose_cam" \
  -frames:v 3 -c:v rawvideo asked.avi
run_case "a frame size the camera does not offer is refused, no file" nonzero 'Could not set video options' \
  "no_file wrongsize.avi" -- capture -hide_banner -y -f dshow -video_size 64x64 -i "video=$rose_cam" -frames:v 2 wrongsize.avi
run_case "a rate the camera does not offer is refused, no file" nonzero 'Could not set video options' \
  "no_file wrongrate.avi" -- capture -hide_banner -y -f dshow -framerate 90 -i "video=$rose_cam" -frames:v 2 wrongrate.avi

# Every format in the camera's own size and at 1280x720, each checked against ffmpeg.
for format in yuyv422 nv12 yuv420p bgr24 bgr0; do
  for size in 70x46 1280x720; do
    run_case "capture $format at $size: the picture as ffmpeg converts (and scales) it" 0 '' \
      "pixels_match px-$format-$size.raw $format $size rose.bmp" -- \
      capture -hide_banner -y -rtbufsize 64M -f dshow -video_size "$size" -pixel_format "$format" \
      -i "video=$rose_cam" -frames:v 2 -c:v copy -f rawvideo "px-$format-$size.raw"
  done
done

# Two captures of one camera at once, in different formats and sizes; each 2 s long,
# far longer than their start-ups differ, so they overlap.
problems=()
pair=("nv12 640x480" "yuyv422 1280x720")
for n in 0 1; do
  read -r format size <<<"${pair[$n]}"
  (cd "$work/out" && timeout -k 10 "$wine_timeout" "$wine_run" "$capture_app" -hide_banner -y -rtbufsize 64M \
    -f dshow -video_size "$size" -pixel_format "$format" -i "video=$rose_cam" -frames:v 20 -c:v copy \
    -f rawvideo "pair$n.raw" </dev/null >"$work/pair$n.log" 2>&1) &
done
wait
for n in 0 1; do
  read -r format size <<<"${pair[$n]}"
  pixels_match "pair$n.raw" "$format" "$size" rose.bmp
done
cat "$work/pair0.log" "$work/pair1.log" | tr '\r' '\n' | grep -v ALSA >"$work/stderr.lines"
: >"$work/stdout.lines"
report "two captures of one camera at once, NV12 at 640x480 and YUY2 at 1280x720, each its own frames" \
  "capture (twice) pair0.raw pair1.raw"

# The fits, on a 4:3 picture of red, green and blue bands in a 16:9 frame: letterbox
# keeps every band with black at the sides; crop fills the width and cuts the thin
# top and bottom bands; stretch fills the frame with every band.
fit_shows() {  # FILE FIT
  local why
  why="$(python3 - "$work/out/$1" "$2" <<'PY' 2>&1
import sys
path, fit = sys.argv[1:3]
W, H, stride = 1280, 720, 1280 * 3
data = open(path, 'rb').read()[:stride * H]
def px(x, y):  # top-down coordinates of a bottom-up frame
    o = (H - 1 - y) * stride + x * 3
    b, g, r = data[o:o + 3]
    return 'red' if r > 200 and g < 60 and b < 60 else 'green' if g > 200 and r < 60 and b < 60 else \
           'blue' if b > 200 and r < 60 and g < 60 else 'black' if max(r, g, b) < 3 else f'({r}, {g}, {b})'
want = {'letterbox': {(5, 360): 'black', (1274, 360): 'black', (640, 5): 'red', (640, 714): 'blue',
                      (170, 360): 'green', (1110, 360): 'green'},
        'crop': {(5, 360): 'green', (1274, 360): 'green', (640, 5): 'green', (640, 714): 'green'},
        'stretch': {(5, 360): 'green', (1274, 360): 'green', (640, 5): 'red', (640, 714): 'blue',
                    (5, 5): 'red', (1274, 714): 'blue'}}[fit]
bad = [f'({x}, {y}) is {px(x, y)}, expected {c}' for (x, y), c in want.items() if px(x, y) != c]
if bad:
    sys.exit(f'{fit}: ' + '; '.join(bad))
PY
)" || problems+=("$why")
}
for n in 0 1 2; do
  fit="${fit_cams[$n]#Fit }"
  run_case "a camera with --fit $fit" 0 "^added camera \"${fit_cams[$n]}\": 64x48, .*, $fit," - -- \
    bmppush camera add "${fit_cams[$n]}" --fit "$fit" "$(w fit/bands.bmp)"
  run_case "  ... its 4:3 picture in a 16:9 capture shows $fit" 0 '' "fit_shows fit-$fit.raw $fit" -- \
    capture -hide_banner -y -rtbufsize 64M -f dshow -video_size 1280x720 -pixel_format bgr24 \
    -i "video=${fit_cams[$n]}" -frames:v 1 -c:v copy -f rawvideo "fit-$fit.raw"
done

# 60 fps at 1920x1080 in NV12 from a list that changes every frame: the application
# stamps each frame with the graph clock as it arrives, so the stamps lie 1/60 s apart
# (the median within 1.5 ms, as that clock counts whole milliseconds, and the whole
# span within 3 %: arrival jitters under load), and
# no frame repeats the one before. A short capture, hashed per frame, keeps the load
# of the check small.
sixty_ok() {
  local why
  why="$(python3 - "$work/out/sixty.md5" <<'PY' 2>&1
import sys
lines = [l.split(',') for l in open(sys.argv[1]) if l.strip() and not l.startswith('#')]
if len(lines) != 40:
    sys.exit(f'{len(lines)} frames, expected 40')
if any(int(l[4]) != 1920 * 1080 * 3 // 2 for l in lines):
    sys.exit('a frame is not 1920x1080 NV12')
pts = [int(l[1]) for l in lines]
hashes = [l[5].strip() for l in lines]
repeats = [n + 1 for n in range(1, len(hashes)) if hashes[n] == hashes[n - 1]]
if repeats:
    sys.exit(f'frames {repeats} repeat the frame before')
gaps = sorted(b - a for a, b in zip(pts, pts[1:]))
period = 10**7 / 60
median = gaps[len(gaps) // 2]
mean = (pts[-1] - pts[0]) / (len(pts) - 1)
if abs(median - period) > 15000 or abs(mean - period) > period * 0.03:
    sys.exit(f'frames {median / 1e4:.2f} ms apart (median), {mean / 1e4:.2f} ms on average; 1/60 s is 16.67 ms')
print(f'40 frames, none repeated; {median / 1e4:.2f} ms apart (median), {mean / 1e4:.2f} ms on average')
PY
)" || { problems+=("$why"); return; }
  printf '      (%s)\n' "$why"
}
run_case "a camera at 60 fps of six pictures" 0 '' - -- \
  bmppush camera add "$sixty_cam" --fps 60 "$(w sixty/r0.bmp)" "$(w sixty/r1.bmp)" "$(w sixty/r2.bmp)" \
  "$(w sixty/r3.bmp)" "$(w sixty/r4.bmp)" "$(w sixty/r5.bmp)"
run_case "capture 1920x1080 NV12 at 60 fps: frames 1/60 s apart, a new picture in each" 0 '' sixty_ok -- \
  capture -hide_banner -y -rtbufsize 256M -f dshow -video_size 1920x1080 -framerate 60 -pixel_format nv12 \
  -i "video=$sixty_cam" -frames:v 40 -c:v copy -f framemd5 sixty.md5

run_case "a camera of two pictures" 0 '' - -- \
  bmppush camera add "$list_cam" --fps 10 "$(w imgs/rose.bmp)" "$(w imgs/logo.png)"
run_case "its list plays through in a loop" 0 '' "frames_from list.avi 6 rose logo" -- \
  capture -hide_banner -y -f dshow -i "video=$list_cam" -frames:v 6 -c:v rawvideo list.avi

# Seconds per picture: a camera of 10 fps holding each picture 2 s, captured at 30 fps
# for 6 s, shows its three pictures in order, each for 60 frames (one more or less: a
# slot's edge falls between two frames' starts).
slides_ok() {
  local why
  why="$(python3 - "$work/out/slides.md5" <<'PY' 2>&1
import sys
hashes = [l.split(',')[5].strip() for l in open(sys.argv[1]) if l.strip() and not l.startswith('#')]
if len(hashes) != 180:
    sys.exit(f'{len(hashes)} frames, expected 180')
runs = []
for h in hashes:
    if runs and runs[-1][0] == h:
        runs[-1][1] += 1
    else:
        runs.append([h, 1])
lengths = [n for _, n in runs]
if len(runs) != 3 or len({h for h, _ in runs}) != 3 or any(abs(n - 60) > 1 for n in lengths):
    sys.exit(f'runs of one picture: {lengths}, expected three pictures of 60 frames each')
print(f'three pictures for {lengths} frames')
PY
)" || { problems+=("$why"); return; }
  printf '      (%s)\n' "$why"
}
run_case "a camera of three pictures, 2 s each" 0 \
  "^added camera \"$slide_cam\": 70x46, 10 fps, rgb24, letterbox, 3 picture\(s\), 2 s each$" - -- \
  bmppush camera add "$slide_cam" --fps 10 --seconds-per-picture 2 "$(w sixty/r0.bmp)" "$(w sixty/r1.bmp)" \
  "$(w sixty/r2.bmp)"
run_case "  ... captured at 30 fps for 6 s: each picture for 60 frames" 0 '' slides_ok -- \
  capture -hide_banner -y -f dshow -framerate 30 -i "video=$slide_cam" -frames:v 180 -c:v copy -f framemd5 slides.md5

# A camera whose folder was deleted: the listing names the missing pictures, and the
# capture shows the placeholder that says so, not the "No live feed" one that a camera
# with a picture that no longer decodes shows.
mkdir -p "$work/lost" "$work/broken"
cp "$work/sixty/r3.bmp" "$work/sixty/r4.bmp" "$work/lost/" && cp "$work/sixty/r5.bmp" "$work/broken/" ||
  die "cannot copy the pictures"
run_case "a camera of a folder to be deleted" 0 '^added camera' - -- \
  bmppush camera add "$lost_cam" --size 320x120 "$(w lost)"
run_case "a camera whose picture will not decode" 0 '^added camera' - -- \
  bmppush camera add "$broken_cam" --size 320x120 "$(w broken)"
rm -rf "$work/lost"
printf 'not a picture any more\n' >"$work/broken/r5.bmp"
run_case "list: the deleted folder's pictures are missing, none usable" 0 \
  "^$lost_cam	320x120	25 fps	rgb24	letterbox	2 picture\(s\); 0 usable; missing: .*lost.r3\.bmp, .*lost.r4\.bmp	" - -- \
  bmppush camera list
for cam in "$lost_cam" "$broken_cam"; do
  run_case "  ... a capture of \"$cam\" after its first second" 0 '' - -- \
    capture -hide_banner -y -f dshow -pixel_format bgr24 -i "video=$cam" -frames:v 40 -c:v rawvideo \
    -f rawvideo "${cam// /-}.raw"
done
placeholders_differ() {
  local why
  why="$(python3 - "$work/out/Lost-Folder.raw" "$work/out/Broken-Picture.raw" <<'PY' 2>&1
import sys
W, H = 320, 120
size = W * H * 3
lost, broken = (open(p, 'rb').read()[-size:] for p in sys.argv[1:3])
def px(frame, x, y):  # top-down coordinates of a bottom-up frame
    o = (H - 1 - y) * W * 3 + x * 3
    return tuple(frame[o:o + 3])
for name, frame in (('lost', lost), ('broken', broken)):
    if len(frame) != size:
        sys.exit(f'{name}: no whole frame')
    border, inside = px(frame, 0, 0), px(frame, 10, 10)
    if not (100 <= min(border) and max(inside) < 50):
        sys.exit(f'{name}: not a placeholder (border {border}, inside {inside})')
if lost == broken:
    sys.exit('the camera whose pictures are gone shows the "No live feed" placeholder')
PY
)" || problems+=("$why")
}
problems=()
placeholders_differ
: >"$work/stdout.lines"; : >"$work/stderr.lines"
report "  ... the deleted folder's placeholder is not the \"No live feed\" one" "compare Lost-Folder.raw Broken-Picture.raw"

# Pacing: 15 frames at 10 fps span 1.4 s of stream time, so they cannot come sooner.
started=$(date +%s%N)
run_case "frames come at the camera's rate, not as fast as they are made" 0 '' \
  "capture_holds paced.avi 15 10/1 rgb rose" -- \
  capture -hide_banner -y -f dshow -i "video=$rose_cam" -frames:v 15 -c:v rawvideo paced.avi
elapsed_ms=$((($(date +%s%N) - started) / 1000000))
problems=()
((elapsed_ms >= 1400)) || problems+=("15 frames at 10 fps came within $elapsed_ms ms")
report "  ... and took at least 1.4 s ($elapsed_ms ms)" "capture paced.avi"

# Two capture processes open the same camera at once; both get their frames.
# Each captures for two seconds, far longer than their start-ups differ, so the
# two captures overlap.
for n in 1 2; do
  (cd "$work/out" && timeout -k 10 "$wine_timeout" "$wine_run" "$capture_app" -hide_banner -y -f dshow \
    -i "video=$rose_cam" -frames:v 20 -c:v rawvideo "both$n.avi" </dev/null >"$work/both$n.log" 2>&1) &
done
wait
problems=()
for n in 1 2; do
  capture_holds "both$n.avi" 20 10/1 rgb rose
done
cat "$work/both1.log" "$work/both2.log" | tr '\r' '\n' | grep -v ALSA >"$work/stderr.lines"
: >"$work/stdout.lines"
report "two capture processes on one camera at once both get the picture" "capture (twice) both1.avi both2.avi"

# Live feed: `bmppush camera push` in other processes sends into the camera that
# the capture application has open. The producer stamps each frame's number into a
# band of 24 black/white cells along its top; the camera's placeholder is its picture.
# One capture spans: producer A (a clean end after --count frames; while it runs a
# second producer is refused), the placeholder, producer B (killed: a crash), the
# placeholder again.
live_fps=20
live_frames=300  # 15 s at 20 fps, far longer than the producers' runs below
run_case "a camera for the live feed, its picture as placeholder" 0 '' - -- \
  bmppush camera add "$live_cam" --fps "$live_fps" "$(w imgs/rose.bmp)"
(cd "$work/out" && exec timeout -k 10 "$wine_timeout" "$wine_run" "$capture_app" -hide_banner -y -f dshow \
  -i "video=$live_cam" -frames:v "$live_frames" -vsync passthrough -c:v rawvideo live.avi \
  </dev/null >"$work/live-capture.log" 2>&1) &
capture_pid=$!
live_pids+=("$capture_pid")

problems=()
# The producers start once the capture runs (ffmpeg has started the graph when it
# prints its "Press [q]" line), so every frame they push is read.
deadline=$((SECONDS + 60))
until grep -q 'Press \[q\]' "$work/live-capture.log" 2>/dev/null; do
  if ! kill -0 "$capture_pid" 2>/dev/null || ((SECONDS >= deadline)); then
    problems+=("the capture did not start")
    break
  fi
  sleep 0.1
done
if ((${#problems[@]} == 0)); then
  # A: faster than the camera (back-pressure holds it to the camera's pace), 50
  # frames, then a clean close.
  timeout -k 10 "$wine_timeout" "$wine_run" "$tool" camera push "$live_cam" --size 70x46 --fps 25 --count 50 \
    </dev/null >"$work/live-a.log" 2>&1 &
  pid_a=$!
  live_pids+=("$pid_a")
  # The second producer comes once A has the camera (A says so at once).
  deadline=$((SECONDS + 60))
  until grep -q '^feeding the camera' "$work/live-a.log" 2>/dev/null || ! kill -0 "$pid_a" 2>/dev/null ||
    ((SECONDS >= deadline)); do sleep 0.1; done
  run_case "a second producer on the same camera is refused" 7 'another producer already feeds the camera' - -- \
    bmppush camera push "$live_cam" --count 5
  wait "$pid_a" || problems+=("producer A exited with $?: $(tr '\r' ' ' <"$work/live-a.log")")
  sleep 1.5
  # B: no count, so it runs until it is killed, as a crash would end it: two seconds
  # after it has the camera.
  "$wine_run" "$tool" camera push "$live_cam" --size 70x46 --fps 25 </dev/null >"$work/live-b.log" 2>&1 &
  pid_b=$!
  live_pids+=("$pid_b")
  deadline=$((SECONDS + 60))
  until grep -q '^feeding the camera' "$work/live-b.log" 2>/dev/null || ! kill -0 "$pid_b" 2>/dev/null ||
    ((SECONDS >= deadline)); do sleep 0.1; done
  sleep 2
  kill -KILL "$pid_b" 2>/dev/null
  status=0
  { wait "$pid_b"; } 2>/dev/null || status=$?  # (no "Killed" note from the shell)
  ((status == 137)) || problems+=("producer B exited with $status before it was killed: $(tr '\r' ' ' <"$work/live-b.log")")
  sleep 1.5
fi
wait "$capture_pid" || problems+=("the capture exited with $?")
tr '\r' '\n' <"$work/live-capture.log" | grep -v -e ALSA -e 'cannot find card' >"$work/stderr.lines"
: >"$work/stdout.lines"
if ((${#problems[@]} == 0)); then
  # Every stored frame once: under load the capture's stamps can repeat (its muxer then
  # moves them on), and a constant-rate decode would fill the gaps with copies.
  ffmpeg -nostdin -v error -i "$work/out/live.avi" -fps_mode passthrough -f rawvideo -pix_fmt rgb24 -y "$work/frames.raw" ||
    problems+=("ffmpeg cannot decode live.avi")
fi
if ((${#problems[@]} == 0)); then
  why="$(python3 - "$work/frames.raw" "$work/ref/rose.rgb" "$live_frames" <<'PY' 2>&1
import sys
frames_path, ref_path, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
width, height, bits = 70, 46, 24
rose = open(ref_path, 'rb').read()
frames = open(frames_path, 'rb').read()
size = width * height * 3
if len(frames) != size * count:
    sys.exit(f'{len(frames) // size} frames, expected {count}')

def label(frame):
    """'P' for the placeholder, the stamped number for a live frame, None otherwise."""
    if frame == rose:
        return 'P'
    number = 0
    for bit in range(bits):
        x = (width * bit // bits + width * (bit + 1) // bits) // 2
        for y in (1, 2):
            r, g, b = frame[(y * width + x) * 3:(y * width + x) * 3 + 3]
            if not all(v < 40 for v in (r, g, b)) and not all(v > 215 for v in (r, g, b)):
                return None
        number = number * 2 + (frame[(width + x) * 3] > 128)
    return number

labels = [label(frames[n * size:(n + 1) * size]) for n in range(count)]
if None in labels:
    sys.exit(f'frame {labels.index(None) + 1} is neither the picture nor a numbered frame: {labels}')
# Runs of consecutive live frames, and of placeholders.
runs = []
for item in labels:
    kind = 'P' if item == 'P' else 'L'
    if runs and runs[-1][0] == kind:
        runs[-1][1].append(item)
    else:
        runs.append((kind, [item]))
live = [numbers for kind, numbers in runs if kind == 'L']
shape = ''.join(kind for kind, _ in runs)
if shape.lstrip('P') != 'LPLP':
    sys.exit(f'expected live A, placeholder, live B, placeholder; got {shape}: {labels}')
for name, numbers in zip('AB', live):
    # Every pushed frame, in order. A frame may show twice when the next one came a
    # period late (a loaded machine starves the producer); the camera keeps its rate
    # with the newest frame it has. More than a few such repeats is a fault.
    if any(b - a not in (0, 1) for a, b in zip(numbers, numbers[1:])):
        sys.exit(f'producer {name}: frames not in order or skipped: {numbers}')
    repeats = sum(1 for a, b in zip(numbers, numbers[1:]) if a == b)
    if repeats * 4 > len(numbers):
        sys.exit(f'producer {name}: {repeats} frames shown again: {numbers}')
    if len(numbers) < 15:
        sys.exit(f'producer {name}: only {len(numbers)} live frames: {numbers}')
if live[0][-1] != 50:
    sys.exit(f'producer A ended at frame 50, the camera at {live[0][-1]}: {live[0]}')
if min(len(numbers) for kind, numbers in runs[1:] if kind == 'P') < 5:
    sys.exit(f'too few placeholder frames between and after the producers: {labels}')
print(', '.join(f'{len(n)} placeholder' if k == 'P' else f'live {n[0]}-{n[-1]}' for k, n in runs))
PY
)" || problems+=("$why")
fi
[[ ${#problems[@]} -eq 0 ]] && printf '      (%s)\n' "$why"
report "live feed: the pushed frames in order, none skipped; the picture when the producer ends or crashes; live again with the next" \
  "capture live.avi with bmppush camera push (twice)"
live_pids=()

# The host closes the camera while a producer without --count sends: the producer
# learns of it at its next push and ends well (exit 0). The capture lasts 5 s, so the
# producer has started long before it ends.
(cd "$work/out" && exec timeout -k 10 "$wine_timeout" "$wine_run" "$capture_app" -hide_banner -y -f dshow \
  -i "video=$live_cam" -frames:v 100 -c:v rawvideo closing.avi </dev/null >"$work/closing-capture.log" 2>&1) &
capture_pid=$!
live_pids+=("$capture_pid")
deadline=$((SECONDS + 60))
until grep -q 'Press \[q\]' "$work/closing-capture.log" 2>/dev/null || ! kill -0 "$capture_pid" 2>/dev/null ||
  ((SECONDS >= deadline)); do sleep 0.1; done
run_case "the host closes the camera: a producer without --count learns of it and ends" 0 \
  '^pushed [0-9]+ frames \(70x46\) into the camera' - -- bmppush camera push "$live_cam" --size 70x46
wait "$capture_pid" || { problems=("the capture exited with $?"); report "  ... the capture" "capture closing.avi"; }

# Removing a camera a capture has open: gone for new hosts at once, the count of those
# that have it said, exit 0; the capture keeps it to its end, every frame the picture.
run_case "add a camera to be removed while in use" 0 '^added camera' - -- \
  bmppush camera add "$busy_cam" --fps 25 "$(w imgs/rose.bmp)"
(cd "$work/out" && exec timeout -k 10 "$wine_timeout" "$wine_run" "$capture_app" -hide_banner -y -f dshow \
  -i "video=$busy_cam" -frames:v 50 -c:v rawvideo busy.avi </dev/null >"$work/busy-capture.log" 2>&1) &
capture_pid=$!
live_pids+=("$capture_pid")
deadline=$((SECONDS + 60))
until grep -q 'Press \[q\]' "$work/busy-capture.log" 2>/dev/null || ! kill -0 "$capture_pid" 2>/dev/null ||
  ((SECONDS >= deadline)); do sleep 0.1; done
run_case "remove a camera in use: says that one host still has it open" 0 '^1 host\(s\) still have it open' - -- \
  bmppush camera remove "$busy_cam"
busy_gone() {
  timeout -k 10 "$wine_timeout" "$wine_run" "$tool" camera list 2>/dev/null | tr -d '\r' | grep -Fq "$busy_cam	" &&
    problems+=("$busy_cam is still listed")
  return 0
}
run_case "  ... and new hosts no longer see it" 0 '' busy_gone -- bmppush camera list
problems=()
wait "$capture_pid" || problems+=("the capture exited with $?")
((${#problems[@]})) || capture_holds busy.avi 50 25/1 rgb rose
report "  ... while the capture that had it open ends with all its frames" "capture busy.avi"

# A long list says how far its check is, on stderr.
mkdir -p "$work/many"
for n in $(seq -w 1 25); do cp "$work/imgs/rose.bmp" "$work/many/p$n.bmp"; done
many_progress() {
  grep -q '^bmppush: checking 25 pictures$' "$work/stderr.lines" || problems+=("no line before the check")
  grep -q '^added camera .* 25 picture(s)$' "$work/stdout.lines" || problems+=("not 25 pictures added")
}
run_case "camera add of 25 pictures shows its progress" 0 '^bmppush: checked 25 pictures: 25 usable$' many_progress -- \
  bmppush camera add "$many_cam" "$(w many)"

# A name the live feed could not carry is refused when the camera is made.
long_name="$(printf 'N%.0s' {1..300})"
run_case "error: a camera name longer than the feed carries" 2 'at most 256 UTF-16 units' - -- \
  bmppush camera add "$long_name" "$(w imgs/rose.bmp)"

# A producer that starts before any host waits for one (--wait), and finds the camera
# by its name in another case, as the camera list does.
timeout -k 10 "$wine_timeout" "$wine_run" "$tool" camera push "${live_cam,,}" --wait 60 --size 70x46 --fps 25 \
  --count 20 </dev/null >"$work/waiting.log" 2>&1 &
waiting_pid=$!
live_pids+=("$waiting_pid")
sleep 1
(cd "$work/out" && exec timeout -k 10 "$wine_timeout" "$wine_run" "$capture_app" -hide_banner -y -f dshow \
  -i "video=$live_cam" -frames:v 60 -c:v rawvideo waiting.avi </dev/null >"$work/waiting-capture.log" 2>&1) &
capture_pid=$!
live_pids+=("$capture_pid")
problems=()
status=0
wait "$waiting_pid" || status=$?
((status == 0)) || problems+=("the waiting producer exited with $status")
tr '\r' '\n' <"$work/waiting.log" >"$work/stdout.lines"
: >"$work/stderr.lines"
grep -qF "pushed 20 frames (70x46) into the camera \"${live_cam,,}\"" "$work/stdout.lines" ||
  problems+=("no 'pushed 20 frames' line")
wait "$capture_pid" || problems+=("the capture exited with $?")
report "camera push --wait: waits for the host that comes later; the name matches in another case" \
  "bmppush camera push '${live_cam,,}' --wait 60"

# Lossless from the first frame: a producer that starts first and opens with a wait,
# then a capture of the camera. Every frame it sends, lossless and faster than a 1 fps
# camera, arrives in order from the first; so against a 30 fps camera. With a lister
# (the capture application listing the camera's options: it opens the camera and
# closes it without streaming) in between, the producer goes on and the capture that
# follows still gets every frame from the first.
live_numbers() {  # AVI COUNT: the numbered live frames, in order (repeats shown once)
  ffmpeg -nostdin -v error -i "$work/out/$1" -fps_mode passthrough -f rawvideo -pix_fmt rgb24 -y "$work/first.raw" ||
    { problems+=("ffmpeg cannot decode $1"); return; }
  why="$(python3 - "$work/first.raw" "$work/ref/rose.rgb" "$2" <<'PY' 2>&1
import sys
frames_path, ref_path, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
width, height, bits = 70, 46, 24
rose = open(ref_path, 'rb').read()
data = open(frames_path, 'rb').read()
size = width * height * 3

def label(frame):
    if frame == rose:
        return 'P'
    number = 0
    for bit in range(bits):
        x = (width * bit // bits + width * (bit + 1) // bits) // 2
        for y in (1, 2):
            r, g, b = frame[(y * width + x) * 3:(y * width + x) * 3 + 3]
            if not all(v < 40 for v in (r, g, b)) and not all(v > 215 for v in (r, g, b)):
                return None
        number = number * 2 + (frame[(width + x) * 3] > 128)
    return number

labels = [label(data[i:i + size]) for i in range(0, len(data) - size + 1, size)]
if None in labels:
    sys.exit(f'frame {labels.index(None) + 1} is neither the picture nor a numbered frame: {labels}')
live = [n for i, n in enumerate(labels) if n != 'P' and (i == 0 or labels[i - 1] != n)]
if live != list(range(1, count + 1)):
    sys.exit(f'live frames {live}, expected 1 to {count} in order: {labels}')
print(f'live 1-{count} of {len(labels)} frames')
PY
)" || problems+=("$why")
}
first_frames() {  # CAMERA COUNT CAPTURED LISTER(yes|no)
  local cam="$1" count="$2" captured="$3" lister="$4" status producer
  problems=()
  timeout -k 10 "$wine_timeout" "$wine_run" "$tool" camera push "$cam" --wait 60 --size 70x46 --fps 25 \
    --count "$count" </dev/null >"$work/first-producer.log" 2>&1 &
  producer=$!
  live_pids+=("$producer")
  sleep 1
  if [[ "$lister" == yes ]]; then
    in_out_folder timeout -k 10 "$wine_timeout" "$wine_run" "$capture_app" -hide_banner -list_options true \
      -f dshow -i "video=$cam" </dev/null >"$work/first-lister.log" 2>&1
    grep -q 'pixel_format=' "$work/first-lister.log" || problems+=("the lister listed no options")
    sleep 0.5
  fi
  status=0
  in_out_folder timeout -k 10 "$wine_timeout" "$wine_run" "$capture_app" -hide_banner -y -f dshow \
    -i "video=$cam" -frames:v "$captured" -vsync passthrough -c:v rawvideo first.avi \
    </dev/null >"$work/first-capture.log" 2>&1 || status=$?
  ((status == 0)) || problems+=("the capture exited with $status")
  status=0
  wait "$producer" || status=$?
  ((status == 0)) || problems+=("the producer exited with $status: $(tr '\r' ' ' <"$work/first-producer.log")")
  tr '\r' '\n' <"$work/first-capture.log" | grep -v -e ALSA -e 'cannot find card' >"$work/stderr.lines"
  tr '\r' '\n' <"$work/first-producer.log" >"$work/stdout.lines"
  ((${#problems[@]} == 0)) && live_numbers first.avi "$count"
  ((${#problems[@]} == 0)) && printf '      (%s)\n' "$why"
}
run_case "a 1 fps camera for the first frames" 0 '' - -- \
  bmppush camera add "${first_cams[0]}" --fps 1 "$(w imgs/rose.bmp)"
run_case "a 30 fps camera for the first frames" 0 '' - -- \
  bmppush camera add "${first_cams[1]}" --fps 30 "$(w imgs/rose.bmp)"
first_frames "${first_cams[0]}" 6 9 no
report "lossless from the first frame: 6 frames at 25 fps into a 1 fps camera, all in order" \
  "camera push '${first_cams[0]}' --wait 60 --fps 25 --count 6, then a capture"
first_frames "${first_cams[1]}" 100 150 no
report "lossless from the first frame: 100 frames at 25 fps into a 30 fps camera, all in order" \
  "camera push '${first_cams[1]}' --wait 60 --fps 25 --count 100, then a capture"
first_frames "${first_cams[1]}" 20 60 yes
report "a host that lists the camera and closes it unread: the producer goes on, the next host gets every frame" \
  "camera push '${first_cams[1]}' --wait 60 --count 20, a listing, then a capture"
live_pids=()

# A sender never needs to know the camera: a camera that does not exist is said at
# once with its own code, --wait or not; a frame far larger than the camera's slot
# (3840 x 2160 into a 640 x 480 camera) is scaled on the sender's side and arrives.
run_case "camera push into a camera that does not exist" 8 'there is no camera named "No Such Cam"' - -- \
  bmppush camera push "No Such Cam"
started=$(date +%s%N)
run_case "  ... with --wait: said at once, not after the wait" 8 'there is no camera named' - -- \
  bmppush camera push "No Such Cam" --wait 60
elapsed_ms=$((($(date +%s%N) - started) / 1000000))
problems=()
((elapsed_ms < 30000)) || problems+=("it took $elapsed_ms ms")
report "  ... within the start of a Wine program ($elapsed_ms ms)" "bmppush camera push 'No Such Cam' --wait 60"
run_case "a 640 x 480 camera" 0 '' - -- bmppush camera add "$small_cam" --size 640x480 "$(w imgs/rose.bmp)"
run_case "camera push into a camera that exists and no host has open: said at once" 6 \
  "no host has the camera \"$small_cam\" open" - -- bmppush camera push "$small_cam" --count 5
problems=()
timeout -k 10 "$wine_timeout" "$wine_run" "$tool" camera push "$small_cam" --wait 60 --size 3840x2160 --fps 25 \
  --count 10 </dev/null >"$work/large.log" 2>&1 &
large_pid=$!
live_pids+=("$large_pid")
sleep 1
status=0
in_out_folder timeout -k 10 "$wine_timeout" "$wine_run" "$capture_app" -hide_banner -y -f dshow \
  -i "video=$small_cam" -frames:v 40 -vsync passthrough -c:v rawvideo large.avi \
  </dev/null >"$work/large-capture.log" 2>&1 || status=$?
((status == 0)) || problems+=("the capture exited with $status")
status=0
wait "$large_pid" || status=$?
((status == 0)) || problems+=("the producer exited with $status")
tr '\r' '\n' <"$work/large.log" >"$work/stdout.lines"
tr '\r' '\n' <"$work/large-capture.log" | grep -v -e ALSA -e 'cannot find card' >"$work/stderr.lines"
grep -q '^pushed 10 frames (3840x2160)' "$work/stdout.lines" || problems+=("no 'pushed 10 frames (3840x2160)' line")
if ((${#problems[@]} == 0)); then
  ffmpeg -nostdin -v error -i "$work/out/large.avi" -fps_mode passthrough -f rawvideo -pix_fmt rgb24 -y \
    "$work/large.raw" || problems+=("ffmpeg cannot decode large.avi")
fi
if ((${#problems[@]} == 0)); then
  # The 16:9 frames letterboxed into 4:3: the picture is 640 x 360 from row 60; the
  # number band is its top thirtieth.
  why="$(python3 - "$work/large.raw" <<'PY' 2>&1
import sys
width, height, bits, top = 640, 480, 24, 60
data = open(sys.argv[1], 'rb').read()
size = width * height * 3
numbers = []
for i in range(0, len(data) - size + 1, size):
    frame = data[i:i + size]
    y = top + 6
    number, clean = 0, True
    for bit in range(bits):
        x = (width * bit // bits + width * (bit + 1) // bits) // 2
        level = sum(frame[(y * width + x) * 3:(y * width + x) * 3 + 3]) / 3
        if 55 <= level <= 200:
            clean = False
            break
        number = number * 2 + (level > 128)
    if clean and 1 <= number <= 10 and (not numbers or numbers[-1] != number):
        numbers.append(number)
if numbers != list(range(1, 11)):
    sys.exit(f'numbered frames {numbers}, expected 1 to 10')
print('frames 1-10, scaled')
PY
)" || problems+=("$why")
fi
((${#problems[@]} == 0)) && printf '      (%s)\n' "$why"
report "camera push --size 3840x2160 into a 640 x 480 camera: scaled on the sender's side, every frame arrives" \
  "camera push '$small_cam' --size 3840x2160 --count 10"
live_pids=()

# The C program of QvxFeed.h feeds the camera one frame of each format and orientation
# through QvxCameraFeed.dll; the capture shows each, in order, as sent (to 2 levels
# for the YUV formats).
c_sender="$build/bin/feed_c_sender.exe"
(cd "$work/out" && exec timeout -k 10 "$wine_timeout" "$wine_run" "$capture_app" -hide_banner -y -f dshow \
  -i "video=$live_cam" -frames:v 100 -c:v rawvideo formats.avi </dev/null >"$work/formats-capture.log" 2>&1) &
capture_pid=$!
live_pids+=("$capture_pid")
problems=()
deadline=$((SECONDS + 60))
until grep -q 'Press \[q\]' "$work/formats-capture.log" 2>/dev/null || ! kill -0 "$capture_pid" 2>/dev/null ||
  ((SECONDS >= deadline)); do sleep 0.1; done
status=0
timeout -k 10 "$wine_timeout" "$wine_run" "$c_sender" "$live_cam" 70 46 </dev/null >"$work/c-sender.log" 2>&1 ||
  status=$?
((status == 0)) || problems+=("feed_c_sender exited with $status: $(tr '\r' ' ' <"$work/c-sender.log")")
wait "$capture_pid" || problems+=("the capture exited with $?")
tr '\r' '\n' <"$work/formats-capture.log" | grep -v -e ALSA -e 'cannot find card' >"$work/stderr.lines"
tr '\r' '\n' <"$work/c-sender.log" >"$work/stdout.lines"
if ((${#problems[@]} == 0)); then
  ffmpeg -nostdin -v error -i "$work/out/formats.avi" -fps_mode passthrough -f rawvideo -pix_fmt rgb24 -y \
    "$work/formats.raw" || problems+=("ffmpeg cannot decode formats.avi")
fi
if ((${#problems[@]} == 0)); then
  why="$(python3 - "$work/formats.raw" "$work/ref/rose.rgb" <<'PY' 2>&1
import sys
width, height = 70, 46
size = width * height * 3
data = open(sys.argv[1], 'rb').read()
rose = open(sys.argv[2], 'rb').read()
frames = [data[i:i + size] for i in range(0, len(data) - size + 1, size)]
shown = []
for frame in frames:
    if frame != rose and (not shown or shown[-1] != frame):
        shown.append(frame)

def clip(v):
    return max(0, min(255, int(round(v))))

def expected(k):
    fmt = k // 2 + 1
    out = bytearray()
    for y in range(height):
        for x in range(width):
            bx, by = x // 2, y // 2
            if fmt in (1, 2, 3, 4):
                out += bytes([(bx * 37 + k * 50) & 255, (by * 53 + k * 20) & 255, (bx * by * 7 + k * 90) & 255])
            elif fmt == 5:
                level = (bx * 37 + by * 11 + k * 50) & 255
                out += bytes([level] * 3)
            else:
                Y = 16 + (bx * 29 + by * 13 + k * 40) % 220
                U = 16 + (bx * 17 + k * 30) % 225
                V = 16 + (by * 23 + k * 60) % 225
                c, d, e = 1.164 * (Y - 16), U - 128, V - 128
                out += bytes([clip(c + 1.596 * e), clip(c - 0.392 * d - 0.813 * e), clip(c + 2.017 * d)])
    return out

names = ['BGR24', 'BGRA', 'RGB24', 'RGBA', 'GRAY8', 'NV12', 'I420', 'YUY2']
if len(shown) != 16:
    sys.exit(f'{len(shown)} distinct live frames, expected 16 (one of each format and orientation)')
for k in range(16):
    want = expected(k)
    tolerance = 2 if k // 2 + 1 >= 6 else 0
    worst = max(abs(a - b) for a, b in zip(shown[k], want))
    if worst > tolerance:
        i = next(i for i, (a, b) in enumerate(zip(shown[k], want)) if abs(a - b) > tolerance)
        sys.exit(f'{names[k // 2]} {"bottom-up" if k % 2 else "top-down"}: pixel ({i // 3 % width}, '
                 f'{i // 3 // width}) channel {i % 3} is {shown[k][i]}, sent {want[i]}')
print('16 frames, each as sent')
PY
)" || problems+=("$why")
fi
report "C through QvxCameraFeed.dll: every format, top-down and bottom-up, captured as sent" \
  "feed_c_sender '$live_cam' 70 46"
live_pids=()

# Last, since it takes the class away: cameras cannot be added without it.
if wine_quiet regsvr32 /u /s "$(winpath "$module")"; then
  run_case "error: the camera module not registered" 3 'not registered.*regsvr32' - -- \
    bmppush camera add "Other" "$(w imgs/rose.bmp)"
else
  problems=("regsvr32 /u failed")
  report "unregistering the camera module" "regsvr32 /u"
fi

printf '%d passed, %d failed\n' "$passed" "$failed"
((failed == 0))
