#!/usr/bin/env bash
# End-to-end test of the command-line host under Wine: bmppush.exe drives the
# registered filter through COM, and what it writes is read back by Debian's
# ffmpeg/ffprobe, readers no one here wrote. Test images come from ImageMagick's
# built-in pictures.
#
#   bash tests/tools/bmppush_test.sh BUILD-DIR
#
# Registers the module in the build's Wine prefix for the run and unregisters it
# on the way out. Prints one line per case and a summary; exits non-zero if any
# case failed.
set -uo pipefail
# File names below are UTF-8; Wine maps them to UTF-16 by the locale.
export LC_ALL=C.UTF-8

build="$(cd "${1:?usage: bmppush_test.sh BUILD-DIR}" && pwd)"
wine_run="$build/wine-run"
tool="$build/bin/bmppush.exe"
module="$build/bin/QVX_BMPPushSrc.ax"
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
magick=/usr/bin/convert  # the real ImageMagick, not a stand-in earlier in PATH
wine_timeout=120         # per Wine program; bmppush gives up by itself after 30 s without a frame

die() { printf 'bmppush_test: %s\n' "$*" >&2; exit 2; }
# shellcheck source=tests/tools/wine_start.sh
source "$(dirname "${BASH_SOURCE[0]}")/wine_start.sh"
for need in "$wine_run" "$tool" "$module"; do
  [[ -e "$need" ]] || die "$need is missing; build first"
done
for cmd in ffmpeg ffprobe python3 timeout "$magick"; do
  command -v "$cmd" >/dev/null || die "$cmd is needed (see the package list in README.md)"
done

work="$(mktemp -d "$build/bmppush_test.XXXXXX")" || die "cannot make a work folder in $build"
passed=0
failed=0

# Z:\ path of a Linux path, for the Windows side; w gives it for a path under
# the work folder.
winpath() { printf 'Z:%s' "${1//\//\\}"; }
w() { winpath "$work/$1"; }


register() { wine_quiet regsvr32 /s "$(winpath "$module")"; }
unregister() { wine_quiet regsvr32 /u /s "$(winpath "$module")"; }

cleanup() {
  unregister || printf 'bmppush_test: warning: unregistering the module failed\n' >&2
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# ---------------------------------------------------------------------------
# Fixtures. All play images are 70 x 46: rows of 210 bytes, padded to 212 in a
# frame (72 of 70 in gray), so any stride mistake shows.
# ---------------------------------------------------------------------------
make_image() {  # PICTURE FORMAT PATH [options...]
  local picture="$1" format="$2" path="$3"
  shift 3
  "$magick" "$picture:" -strip -alpha off -resize "${size:-70x46}!" "$@" "$format:$work/$path" ||
    die "ImageMagick could not make $path"
}

mkdir -p "$work/imgs/sub" "$work/bad" "$work/empty" "$work/out" "$work/ref"
# Plain 24-bit BMP and PNG (ImageMagick would pick palettes for
# few-colour pictures), and a colourful baseline JPEG.
make_image rose BMP3 imgs/1-rose.bmp -type TrueColor
make_image logo PNG24 imgs/2-logo.png
make_image wizard JPG imgs/3-wizard.jpg -quality 90
make_image granite PNG24 imgs/4-granite.png
# What a folder expansion must leave out: a subfolder, a hidden file (Wine
# reports dot files as hidden) and a name that is not an image's.
make_image netscape PNG24 imgs/sub/5-netscape.png
make_image netscape BMP3 imgs/.6-hidden.bmp -type TrueColor
printf 'not a picture\n' >"$work/imgs/notes.txt"
# A text file named like a bitmap, and a picture of another size.
printf 'this is text, not a bitmap\n' >"$work/bad/notimage.bmp"
size=64x64 make_image granite PNG24 bad/big.png

# Expected frames, in order; the checks take these arrays by name.
# shellcheck disable=SC2034
{
  play_files=(imgs/1-rose.bmp imgs/2-logo.png imgs/3-wizard.jpg imgs/4-granite.png)
  reversed=(imgs/4-granite.png imgs/3-wizard.jpg imgs/2-logo.png imgs/1-rose.bmp)
  three_passes=("${play_files[@]}" "${play_files[@]}" "${play_files[@]}")
  held_three=()  # each picture for 0.3 s at 10 fps: three frames of it
  for f in "${play_files[@]}"; do held_three+=("$f" "$f" "$f"); done
  rose_logo=(imgs/1-rose.bmp imgs/2-logo.png)
  rose_only=(imgs/1-rose.bmp)
}
reversed_win=()
for image in "${reversed[@]}"; do
  reversed_win+=("$(w "$image")")
done

# ---------------------------------------------------------------------------
# Checks. Each adds its findings to `problems`.
# ---------------------------------------------------------------------------
problems=()

# Prints KEY=VALUE lines of the AVI's video stream.
probe() {
  ffprobe -v error -select_streams v:0 -count_frames \
    -show_entries stream=codec_name,pix_fmt,width,height,r_frame_rate,avg_frame_rate,nb_read_frames \
    -of default=noprint_wrappers=1 "$1" </dev/null
}

# Reference pixels of an input image as ImageMagick decodes it (RGB24 bytes).
reference() {
  local raw="$work/ref/${1//\//_}.rgb"
  [[ -f "$raw" ]] || "$magick" "$work/$1" -depth 8 "rgb:$raw" || return 1
  printf '%s' "$raw"
}

# Compares decoded frames with reference images: rgb exactly, or gray as the
# filter's BgrToGray of the reference, R = G = B = (g*0.587 + b*0.114) + r*0.299
# in doubles, truncated (Python floats are IEEE doubles; the order matters).
# A reference given as PATH:TOL may be off by TOL levels per channel.
compare_frames() {  # MODE WIDTH HEIGHT FRAMES.rgb REF[:TOL]...
  python3 - "$@" <<'PY'
import sys
mode, width, height, frames_path = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
refs = sys.argv[5:]
size = width * height * 3
frames = open(frames_path, 'rb').read()
if len(frames) != size * len(refs):
    sys.exit(f'{len(frames) // size} frames decoded, {len(refs)} expected')
bad = []
for n, ref in enumerate(refs):
    path, _, tol = ref.partition(':')
    tol = int(tol or 0)
    want = open(path, 'rb').read()
    got = frames[n * size:(n + 1) * size]
    if len(want) != size:
        sys.exit(f'reference {path} is not {width}x{height}')
    if mode == 'gray':
        grays = [int(want[i + 1] * 0.587 + want[i + 2] * 0.114 + want[i] * 0.299) for i in range(0, size, 3)]
        want = bytes(v for v in grays for _ in range(3))
    worst, first, count = 0, None, 0
    for i in range(size):
        d = abs(got[i] - want[i])
        if d > tol:
            count += 1
            if first is None:
                first = i
        worst = max(worst, d)
    if count:
        p = first // 3 * 3
        x, y = first // 3 % width, first // 3 // width
        bad.append(f'frame {n + 1}: {count} bytes off by more than {tol} (worst {worst}); first at x={x} y={y}: '
                   f'got {tuple(got[p:p + 3])} want {tuple(want[p:p + 3])}')
if bad:
    sys.exit('; '.join(bad))
PY
}

# The AVI in out/ holds exactly the given images as frames, in order, at the
# given size, rate (ffprobe's rational) and pixel format.
avi_holds() {  # AVI SIZE RATE MODE(rgb|gray) REF-ARRAY-NAME
  local avi="$work/out/$1" size="$2" rate="$3" mode="$4"
  local -n images="$5"
  local key value codec="" pix_fmt="" width="" height="" r_rate="" avg_rate="" frames=""
  [[ -s "$avi" ]] || { problems+=("no file $1"); return; }
  while IFS='=' read -r key value; do
    case "$key" in
      codec_name) codec="$value" ;; pix_fmt) pix_fmt="$value" ;;
      width) width="$value" ;; height) height="$value" ;;
      r_frame_rate) r_rate="$value" ;; avg_frame_rate) avg_rate="$value" ;;
      nb_read_frames) frames="$value" ;;
    esac
  done < <(probe "$avi")
  local want_fmt=bgr24
  [[ "$mode" == gray ]] && want_fmt=pal8
  [[ "$codec/$pix_fmt" == "rawvideo/$want_fmt" ]] || problems+=("stream is $codec/$pix_fmt, expected rawvideo/$want_fmt")
  [[ "${width}x$height" == "$size" ]] || problems+=("frame size ${width}x$height, expected $size")
  [[ "$r_rate" == "$rate" && "$avg_rate" == "$rate" ]] ||
    problems+=("frame rate r=$r_rate avg=$avg_rate, expected $rate")
  [[ "$frames" == "${#images[@]}" ]] || problems+=("$frames frames, expected ${#images[@]}")
  ((${#problems[@]} == 0)) || return

  # JPEG decoders differ by a level or two (Wine's GDI+ and ImageMagick need not
  # round the same way), so JPEG frames are compared within 4 levels; BMP and PNG
  # frames exactly.
  local -a refs=()
  local image raw
  for image in "${images[@]}"; do
    raw="$(reference "$image")" || { problems+=("cannot decode $image with ImageMagick"); return; }
    case "$image" in *.jpg) raw+=":4" ;; esac
    refs+=("$raw")
  done
  ffmpeg -nostdin -v error -i "$avi" -f rawvideo -pix_fmt rgb24 -y "$work/frames.rgb" ||
    { problems+=("ffmpeg cannot decode $1"); return; }
  local why
  why="$(compare_frames "$mode" "${size%x*}" "${size#*x}" "$work/frames.rgb" "${refs[@]}" 2>&1)" ||
    problems+=("$why")
}

# The pushed video: COUNT frames of WxH, each a dark background with a bar
# (tool's colours) at the place frame n puts it. The top and bottom rows are clear
# of the frame number text, so they show the bar alone, exactly.
push_holds() {  # AVI WIDTH HEIGHT COUNT
  local avi="$work/out/$1" frames
  [[ -s "$avi" ]] || { problems+=("no file $1"); return; }
  frames="$(probe "$avi" | sed -n 's/^nb_read_frames=//p')"
  [[ "$frames" == "$4" ]] || { problems+=("$frames frames, expected $4"); return; }
  ffmpeg -nostdin -v error -i "$avi" -f rawvideo -pix_fmt rgb24 -y "$work/frames.rgb" ||
    { problems+=("ffmpeg cannot decode $1"); return; }
  local why
  why="$(python3 - "$work/frames.rgb" "$2" "$3" "$4" <<'PY' 2>&1
import sys
path, width, height, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
data = open(path, 'rb').read()
if len(data) != width * height * 3 * count:
    sys.exit(f'decoded {len(data)} bytes, expected {count} frames of {width}x{height}')
bar, background = bytes((255, 200, 0)), bytes((16, 32, 64))
bar_width = max(1, width // 10)
for n in range(count):
    left = (width - bar_width) * n // (count - 1) if count > 1 else 0
    for y in (0, height - 1):
        row = n * width * height * 3 + y * width * 3
        for x in range(width):
            want = bar if left <= x < left + bar_width else background
            got = data[row + x * 3:row + x * 3 + 3]
            if got != want:
                sys.exit(f'frame {n + 1} x={x} y={y}: got {tuple(got)} want {tuple(want)}')
PY
)" || problems+=("$why")
}

# The snapshot is an 8-bit .bmp holding BgrToGray of the input's pixels.
snapshot_holds() {  # BMP INPUT
  local bmp="$work/out/$1" bits raw why
  [[ -s "$bmp" ]] || { problems+=("no file $1"); return; }
  bits="$(od -An -tu2 -j28 -N2 "$bmp" | tr -d ' ')"
  [[ "$bits" == 8 ]] || problems+=("$1 has $bits bits per pixel, expected 8")
  raw="$(reference "$2")" || { problems+=("cannot decode $2 with ImageMagick"); return; }
  ffmpeg -nostdin -v error -i "$bmp" -f rawvideo -pix_fmt rgb24 -y "$work/frames.rgb" ||
    { problems+=("ffmpeg cannot decode $1"); return; }
  why="$(compare_frames gray 70 46 "$work/frames.rgb" "$raw" 2>&1)" || problems+=("$why")
}

# An AVI written over a longer one holds the new frames only, with nothing of
# the old file left behind them.
rewritten() {  # AVI LIKE-AVI
  avi_holds "$1" 70x46 25/1 rgb play_files
  [[ "$(stat -c %s "$work/out/$1")" == "$(stat -c %s "$work/out/$2")" ]] ||
    problems+=("$1 is not the size of $2, which holds the same frames")
}

# Inputs after the first usable one are checked while the graph plays: each
# skip is still said once, the progress line ends on the exact count, and the
# final line counts the skips and the frames of every pass.
reported() {  # FRAMES SKIPS
  local progress skips
  progress="$(grep '^frames delivered: ' "$work/stderr.lines" | tail -n 1)"
  [[ "$progress" == "frames delivered: $1 / $1" ]] || problems+=("last progress line '$progress', expected $1 / $1")
  skips="$(grep -c 'skipped ' "$work/stderr.lines")"
  ((skips == $2)) || problems+=("$skips skip messages, expected $2")
  grep -Eq "^wrote $1 frames .*; $2 input\(s\) skipped\$" "$work/stdout.lines" ||
    problems+=("no 'wrote $1 frames ...; $2 input(s) skipped' line")
}

no_file() {  # PATH-UNDER-WORK
  [[ ! -e "$work/$1" ]] || problems+=("$1 was created")
}

# ---------------------------------------------------------------------------
# One case: runs bmppush with ARGS, then wants exit code EXIT, a line of its
# output (stdout or stderr) matching the extended regex MESSAGE (unless empty),
# and CHECK (a check above with its words, or -) to find nothing wrong.
# ---------------------------------------------------------------------------
run_case() {  # NAME EXIT MESSAGE CHECK -- ARGS...
  local name="$1" want="$2" message="$3" check="$4" status=0
  shift 4
  [[ "${1:-}" == -- ]] && shift
  problems=()
  run_started "$work/stdout" "$work/stderr" timeout -k 10 "$wine_timeout" "$wine_run" "$tool" "$@" || status=$?
  # The C runtime writes CR LF; the progress line rewrites itself with CR.
  tr '\r' '\n' <"$work/stdout" >"$work/stdout.lines"
  tr '\r' '\n' <"$work/stderr" >"$work/stderr.lines"
  if ((status == 124 || status == 137)); then
    problems+=("bmppush did not end within $wine_timeout s")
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
  if ((${#problems[@]} == 0)); then
    passed=$((passed + 1))
    printf 'PASS  %s\n' "$name"
  else
    failed=$((failed + 1))
    printf 'FAIL  %s\n' "$name"
    printf '        %s\n' "${problems[@]}"
    printf '        bmppush %s\n' "$*"
    grep -hv '^$' "$work/stdout.lines" "$work/stderr.lines" | sed 's/^/        | /'
  fi
}

register || { cat "$work/wine.log" >&2; die "regsvr32 could not register $module"; }

# Which module this host's width loads: the one just registered.
win_module_re="$(winpath "$module" | sed 's/[][\\.^$*+?(){}|]/\\&/g')"
run_case "which names the module this host loads" 0 "^filter module \((32|64)-bit host\): $win_module_re\$" - -- which

# The main path: a folder of BMP, PNG and JPEG files, played once.
run_case "play a folder (BMP, PNG, JPEG): exact RGB24 frames, 25 fps, progress" 0 \
  '^frames delivered: 4 / 4$' "avi_holds play.avi 70x46 25/1 rgb play_files" -- \
  play -o "$(w out/play.avi)" "$(w imgs)"
run_case "play reports frames, size, format and rate" 0 \
  '^wrote 4 frames \(70x46, RGB24, 25\.000 fps\) to a Null Renderer$' - -- \
  play --null "$(w imgs)"
run_case "play --gray, files in the given order: BgrToGray frames" 0 \
  '8-bit gray' "avi_holds gray.avi 70x46 25/1 gray reversed" -- \
  play --gray -o "$(w out/gray.avi)" "${reversed_win[@]}"
run_case "play --fps 10: rate 10/1" 0 '10\.000 fps' "avi_holds fps10.avi 70x46 10/1 rgb play_files" -- \
  play --fps 10 -o "$(w out/fps10.avi)" "$(w imgs)"
run_case "play --frame-length 333333: AvgTimePerFrame is the rate" 0 '' \
  "avi_holds len333333.avi 70x46 10000000/333333 rgb play_files" -- \
  play --frame-length 333333 -o "$(w out/len333333.avi)" "$(w imgs)"
run_case "play --loop-count 3: three passes in order" 0 '^frames delivered: 12 / 12$' \
  "avi_holds loop3.avi 70x46 25/1 rgb three_passes" -- \
  play --loop-count 3 -o "$(w out/loop3.avi)" "$(w imgs)"

run_case "play --seconds-per-picture 0.3 at 10 fps: each picture for three frames" 0 '^frames delivered: 12 / 12$' \
  "avi_holds held.avi 70x46 10/1 rgb held_three" -- \
  play --fps 10 --seconds-per-picture 0.3 -o "$(w out/held.avi)" "$(w imgs)"
run_case "error: play --seconds-per-picture out of range" 2 '--seconds-per-picture takes 0\.01 to 86400 seconds' - -- \
  play --seconds-per-picture 0 --null "$(w imgs)"

run_case "push --count 7: drawn frames in order" 0 '^pushed 7 frames \(90x30\)' \
  "push_holds push.avi 90 30 7" -- \
  push --count 7 --size 90x30 --fps 5 -o "$(w out/push.avi)"
run_case "push to the Null Renderer" 0 '^pushed 3 frames \(320x240\) to a Null Renderer$' - -- \
  push --count 3 --null
run_case "snapshot: 8-bit gray .bmp of BgrToGray" 0 '^wrote the 8-bit gray snapshot' \
  "snapshot_holds snapshot.bmp imgs/2-logo.png" -- \
  snapshot "$(w imgs/2-logo.png)" "$(w out/snapshot.bmp)"
cp "$work/out/loop3.avi" "$work/out/rewrite.avi"
run_case "play over an existing, longer AVI replaces it" 0 '' "rewritten rewrite.avi play.avi" -- \
  play -o "$(w out/rewrite.avi)" "$(w imgs)"
run_case "non-ASCII names: output written, skipped input named readably" 0 'skipped .*missing-ü\.png: ' \
  "avi_holds vidéo-ü.avi 70x46 25/1 rgb rose_only" -- \
  play -o "$(w out/vidéo-ü.avi)" "$(w imgs/1-rose.bmp)" "$(w missing-ü.png)"

# Inputs that cannot all be played: the user hears which and why, the rest plays.
run_case "a text file named .bmp among images is skipped" 0 \
  'skipped .*notimage\.bmp: not an image that can be decoded' "avi_holds skip-text.avi 70x46 25/1 rgb rose_logo" -- \
  play -o "$(w out/skip-text.avi)" "$(w imgs/1-rose.bmp)" "$(w bad/notimage.bmp)" "$(w imgs/2-logo.png)"
run_case "an image of another size is skipped, naming both files" 0 \
  'skipped .*big\.png: its size 64x64 differs from the frame size 70x46 set by .*1-rose\.bmp' \
  "avi_holds skip-size.avi 70x46 25/1 rgb rose_logo" -- \
  play -o "$(w out/skip-size.avi)" "$(w imgs/1-rose.bmp)" "$(w bad/big.png)" "$(w imgs/2-logo.png)"

run_case "skips after the first image, two passes: each said once, exact counts" 0 \
  'skipped .*big\.png: its size 64x64 differs' "reported 4 2" -- \
  play --loop-count 2 --null "$(w imgs/1-rose.bmp)" "$(w bad/notimage.bmp)" "$(w imgs/2-logo.png)" \
  "$(w bad/big.png)"
run_case "unusable files before the first image: said before it plays" 0 \
  'skipped .*notimage\.bmp: not an image' "reported 1 2" -- \
  play --null "$(w bad/notimage.bmp)" "$(w missing.png)" "$(w imgs/1-rose.bmp)"

# Help: complete, on standard output, exit 0, for every command; the README quotes it.
help_lists() {  # OPTION...
  [[ ! -s "$work/stderr" ]] || problems+=("help wrote to standard error")
  local option
  for option in "$@"; do
    grep -qF -- "$option" "$work/stdout.lines" || problems+=("help leaves out $option")
  done
}
all_options=(--fps --frame-length --loop-count --gray --timing --null --count --size --format --fit --wait --seconds-per-picture
             "exit codes:" "timing: frames=N")
run_case "help: every command and option" 0 '^usage: bmppush play ' "help_lists ${all_options[*]}" -- help
run_case "--help: the same text" 0 '^usage: bmppush play ' "help_lists ${all_options[*]}" -- --help
if cp "$work/stdout" "$work/help.txt" && bash "$repo/scripts/readme-help" --check --help-text "$work/help.txt" \
     >"$work/readme-help.log" 2>&1; then
  passed=$((passed + 1))
  printf 'PASS  %s\n' "the README's synopsis is bmppush --help"
else
  failed=$((failed + 1))
  printf 'FAIL  %s\n' "the README's synopsis is bmppush --help (scripts/readme-help rewrites it)"
  sed 's/^/        | /' "$work/readme-help.log"
fi
run_case "play --help" 0 '^play: ' "help_lists --fps --frame-length --loop-count timing: exit" -- play --help
run_case "push --help" 0 '^push: ' "help_lists --count --size timing:" -- push --help
run_case "snapshot --help" 0 '^snapshot: ' "help_lists IN-IMAGE OUT.bmp" -- snapshot --help
run_case "camera --help: every camera command" 0 '^camera add: ' \
  "help_lists list: remove: push: --format --fit --wait" -- camera --help
run_case "camera add --help is help, not a camera named --help" 0 '^camera add: ' "help_lists --format --fit" -- \
  camera add --help
run_case "camera push --help" 0 '^camera push: ' "help_lists --count --wait" -- camera push --help
run_case "help camera remove" 0 '^camera remove: ' - -- help camera remove
run_case "help of no command" 2 'there is no command "record"' - -- help record
run_case "camera without a command: its usage" 2 '^usage: bmppush camera add NAME' - -- camera

# User errors: message and exit code (2 usage, 3 not registered, 4 bad input,
# 5 bad output, 8 no such camera), and nothing written.
run_case "no input" 2 'no input files or folders given' "no_file out/none.avi" -- play -o "$(w out/none.avi)"
run_case "only a text file named .bmp" 4 'skipped .*notimage\.bmp: not an image' "no_file out/text.avi" -- \
  play -o "$(w out/text.avi)" "$(w bad/notimage.bmp)"
run_case "a folder without images" 4 'no image files in folder .*empty' "no_file out/empty.avi" -- \
  play -o "$(w out/empty.avi)" "$(w empty)"
run_case "a missing input file" 4 'skipped .*missing\.png: ' - -- play --null "$(w missing.png)"
run_case "output in a missing folder" 5 'cannot write .*nofolder.*out\.avi' "no_file nofolder" -- \
  play -o "$(w nofolder/out.avi)" "$(w imgs)"
run_case "push output in a missing folder" 5 'cannot write .*nofolder' "no_file nofolder" -- \
  push --count 2 -o "$(w nofolder/out.avi)"
run_case "unknown option" 2 'unknown option --speed' - -- play --speed 3 -o "$(w out/x.avi)" "$(w imgs)"
run_case "unknown command" 2 'unknown command record' - -- record "$(w imgs)"
# Messages name the cause and the range where one applies.
fps_range='--fps takes a rate from 0\.01 to 10000000 frames a second'
run_case "--fps 0" 2 "$fps_range" - -- play --fps 0 --null "$(w imgs)"
run_case "--fps 0.001, below the range" 2 "$fps_range" - -- play --fps 0.001 --null "$(w imgs)"
run_case "--fps 20000000, above the range" 2 "$fps_range" - -- play --fps 20000000 --null "$(w imgs)"
run_case "--fps not a number" 2 "$fps_range" - -- play --fps fast --null "$(w imgs)"
run_case "push --fps 0" 2 "$fps_range" - -- push --count 2 --fps 0 --null
run_case "push --size 123x: the range" 2 '--size takes WIDTHxHEIGHT from 1x1 to 8192x8192' - -- \
  push --count 2 --size 123x --null
run_case "play -o FOLDER: says it is a folder" 5 'cannot write .*out: it is a folder' - -- \
  play -o "$(w out)" "$(w imgs)"
run_case "play -o in a missing folder: names the folder" 5 'cannot write .*: the folder .*nofolder does not exist' \
  "no_file nofolder" -- play -o "$(w nofolder/out.avi)" "$(w imgs)"
run_case "snapshot of a missing file: says it does not exist" 4 'cannot read .*nosuch\.png: File not found' \
  "no_file out/nosuch.bmp" -- snapshot "$(w nosuch.png)" "$(w out/nosuch.bmp)"
run_case "snapshot of a folder" 4 'cannot read .*imgs: it is a folder' "no_file out/folder.bmp" -- \
  snapshot "$(w imgs)" "$(w out/folder.bmp)"
run_case "--frame-length 0" 2 '--frame-length takes a positive number' - -- play --frame-length 0 --null "$(w imgs)"
run_case "--fps and --frame-length together" 2 'either --fps or --frame-length' - -- \
  play --fps 10 --frame-length 400000 --null "$(w imgs)"
run_case "--loop-count 0" 2 '--loop-count takes a number of passes' - -- play --loop-count 0 --null "$(w imgs)"
run_case "neither -o nor --null" 2 'exactly one of -o OUT\.avi and --null' - -- play "$(w imgs)"
run_case "push without --count" 2 'push needs --count N' - -- push --null
run_case "push --size not WxH" 2 '--size takes WIDTHxHEIGHT' - -- push --count 2 --size 64 --null
# Said before any wait: a wait longer than the case's time limit would fail it.
run_case "camera push into a camera that does not exist: said at once" 8 \
  '^bmppush: there is no camera named "nobody.s camera"' - -- camera push "nobody's camera" --count 5 --wait 86400
run_case "camera push without a name" 2 'usage: bmppush camera push NAME' - -- camera push
run_case "camera push --fps 0" 2 '--fps takes a rate from 0.01' - -- camera push cam --fps 0
run_case "camera push --size too large" 2 '--size takes WIDTHxHEIGHT' - -- camera push cam --size 4096x4096
run_case "snapshot of a text file" 4 'cannot read .*notimage\.bmp' "no_file out/text-snapshot.bmp" -- \
  snapshot "$(w bad/notimage.bmp)" "$(w out/text-snapshot.bmp)"
run_case "snapshot into a missing folder" 5 'cannot write .*nofolder' "no_file nofolder" -- \
  snapshot "$(w imgs/1-rose.bmp)" "$(w nofolder/snapshot.bmp)"

if unregister; then
  run_case "play with the filter not registered" 3 'not registered.*regsvr32' "no_file out/unreg.avi" -- \
    play -o "$(w out/unreg.avi)" "$(w imgs)"
  run_case "push with the filter not registered" 3 'not registered' - -- push --count 2 --null
  run_case "which with the filter not registered" 3 'not registered' - -- which
  run_case "snapshot with the filter not registered" 3 'not registered' "no_file out/unreg.bmp" -- \
    snapshot "$(w imgs/1-rose.bmp)" "$(w out/unreg.bmp)"
else
  failed=$((failed + 1))
  printf 'FAIL  unregistering the module (regsvr32 /u)\n'
fi
register || { cat "$work/wine.log" >&2; die "regsvr32 could not register $module again"; }
run_case "registered again: plays" 0 '^wrote 4 frames' - -- play --null "$(w imgs)"

printf '%d passed, %d failed\n' "$passed" "$failed"
((failed == 0))
