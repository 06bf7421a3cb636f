#!/usr/bin/env bash
# Both modules in one win64 prefix: regsvr32 of each writes the registry view of
# its own width, and a 32-bit and a 64-bit host (bmppush of each build) each find
# and load their own module, whatever the other width has registered.
#
#   bash tests/tools/wow64_registration_test.sh X64-BUILD-DIR [I686-BIN-DIR]
#
# The i686 folder defaults to BPS_I686_BIN_DIR (scripts/test sets it). Runs in
# the x86_64 build's prefix (its wine-run). Exits 77 (skipped) without
# the i686 programs. Prints one line per case and a summary.
set -uo pipefail

build="$(cd "${1:?usage: wow64_registration_test.sh X64-BUILD-DIR I686-BIN-DIR}" && pwd)"
bin32="${2:-${BPS_I686_BIN_DIR:-}}"
wine_run="$build/wine-run"
bin64="$build/bin"
wine_timeout=120

if [[ -z "$bin32" || ! -f "$bin32/bmppush.exe" || ! -f "$bin32/QVX_BMPPushSrc.ax" ]]; then
  printf 'wow64_registration_test: no i686 build given (BPS_I686_BIN_DIR); skipped\n'
  exit 77
fi
bin32="$(cd "$bin32" && pwd)"

winpath() { printf 'Z:%s' "${1//\//\\}"; }
module32="$(winpath "$bin32/QVX_BMPPushSrc.ax")"
module64="$(winpath "$bin64/QVX_BMPPushSrc.ax")"
clsid='{50EBE46F-73B1-4836-8CC4-D9021188C425}'
server_key="HKCR\\CLSID\\$clsid\\InprocServer32"
# The filter mapper's entry in the DirectShow filters category.
mapper_key="HKCR\\CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\$clsid"

log="$(mktemp)"
wine_quiet() { timeout -k 10 "$wine_timeout" "$wine_run" "$@" </dev/null >>"$log" 2>&1; }
regsvr() { wine_quiet regsvr32 /s "$@"; }

cleanup() {
  regsvr /u "$module32"
  regsvr /u "$module64"
  rm -f "$log"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

passed=0
failed=0
problems=()
report() {  # NAME
  if ((${#problems[@]} == 0)); then
    passed=$((passed + 1))
    printf 'PASS  %s\n' "$1"
  else
    failed=$((failed + 1))
    printf 'FAIL  %s\n' "$1"
    printf '        %s\n' "${problems[@]}"
  fi
  problems=()
}

# The default value of KEY in registry view 32 or 64, or nothing.
view_value() {  # VIEW KEY [VALUE-NAME]
  local -a which=(/ve)
  [[ -n "${3:-}" ]] && which=(/v "$3")
  timeout -k 10 "$wine_timeout" "$wine_run" reg query "$2" "${which[@]}" "/reg:$1" </dev/null 2>/dev/null |
    tr -d '\r' | sed -n 's/.*REG_SZ[[:space:]]*//p'
}

# What a host of WIDTH (32 or 64) finds: its exit code and, when it loads the
# filter, the module file it loaded.
host_finds() {  # WIDTH WANT(path|none)
  local width="$1" want="$2" tool output status=0
  tool="$bin64/bmppush.exe"
  [[ "$width" == 32 ]] && tool="$bin32/bmppush.exe"
  output="$(timeout -k 10 "$wine_timeout" "$wine_run" "$tool" which </dev/null 2>&1 | tr -d '\r')" || status=$?
  if [[ "$want" == none ]]; then
    ((status == 3)) || problems+=("the $width-bit host: exit $status, expected 3 (not registered): $output")
  elif ((status != 0)); then
    problems+=("the $width-bit host: exit $status, expected 0: $output")
  elif [[ "$output" != "filter module ($width-bit host): $want" ]]; then
    problems+=("the $width-bit host loaded another module: $output (expected $want)")
  fi
}

views_hold() {  # WANT32 WANT64 (a module path, or none)
  local view want got name
  for view in 32 64; do
    want="$1"
    [[ "$view" == 64 ]] && want="$2"
    got="$(view_value "$view" "$server_key")"
    name="$(view_value "$view" "$mapper_key" FriendlyName)"
    if [[ "$want" == none ]]; then
      [[ -z "$got" ]] || problems+=("the $view-bit view names a server: $got")
      [[ -z "$name" ]] || problems+=("the $view-bit view lists the filter in the mapper")
    else
      [[ "$got" == "$want" ]] || problems+=("the $view-bit view's server is '${got}', expected $want")
      [[ "$name" == "Quorvex BMP Push Source Filter" ]] ||
        problems+=("the $view-bit view's mapper entry is '${name}'")
    fi
  done
}

# From nothing registered.
regsvr /u "$module32"
regsvr /u "$module64"
views_hold none none
host_finds 32 none
host_finds 64 none
report "nothing registered: neither view has the filter, neither host finds it"

regsvr "$module32" || problems+=("regsvr32 of the 32-bit module failed")
views_hold "$module32" none
host_finds 32 "$module32"
host_finds 64 none
report "the 32-bit module registered: only the 32-bit view has it; the 64-bit host still finds nothing"

regsvr "$module64" || problems+=("regsvr32 of the 64-bit module failed")
views_hold "$module32" "$module64"
host_finds 32 "$module32"
host_finds 64 "$module64"
report "both registered: each view names its own module, each host loads its own"

for width in 32 64; do
  tool="$bin64/bmppush.exe"
  [[ "$width" == 32 ]] && tool="$bin32/bmppush.exe"
  out="$(timeout -k 10 "$wine_timeout" "$wine_run" "$tool" push --count 5 --size 64x48 --null </dev/null 2>&1 |
           tr '\r' '\n')" || problems+=("bmppush push failed: $out")
  grep -q '^pushed 5 frames (64x48) to a Null Renderer$' <<<"$out" || problems+=("no 'pushed 5 frames' line: $out")
  report "the $width-bit host streams pushed frames through its module"
done

# A camera that either width adds is seen by hosts of both: the entry goes into both
# views, and each view's class key names that width's camera module.
cam32="$(winpath "$bin32/QVX_BMPPushCam.ax")"
cam64="$(winpath "$bin64/QVX_BMPPushCam.ax")"
picture="$(mktemp --suffix=.bmp)"
python3 - "$picture" <<'PY'
import struct, sys
w, h = 8, 4
row = bytes([40, 80, 120] * w)  # 24 bytes, already a multiple of 4
pixels = row * h
header = struct.pack('<2sIHHI', b'BM', 54 + len(pixels), 0, 0, 54)
info = struct.pack('<IiiHHIIiiII', 40, w, h, 1, 24, 0, len(pixels), 0, 0, 0, 0)
open(sys.argv[1], 'wb').write(header + info + pixels)
PY
camera_lists() {  # WIDTH NAME present|absent
  local tool="$bin64/bmppush.exe" out
  [[ "$1" == 32 ]] && tool="$bin32/bmppush.exe"
  out="$(timeout -k 10 "$wine_timeout" "$wine_run" "$tool" camera list </dev/null 2>&1 | tr -d '\r')"
  if [[ "$3" == present ]]; then
    grep -q "^$2"$'\t' <<<"$out" || problems+=("the $1-bit host does not list camera $2: $out")
  else
    ! grep -q "^$2"$'\t' <<<"$out" || problems+=("the $1-bit host still lists camera $2")
  fi
}
regsvr "$cam32" || problems+=("regsvr32 of the 32-bit camera module failed")
regsvr "$cam64" || problems+=("regsvr32 of the 64-bit camera module failed")
for adder in 32 64; do
  tool="$bin64/bmppush.exe" remover="$bin32/bmppush.exe" name="width$adder"
  [[ "$adder" == 32 ]] && tool="$bin32/bmppush.exe" remover="$bin64/bmppush.exe"
  out="$(timeout -k 10 "$wine_timeout" "$wine_run" "$tool" camera add "$name" "$(winpath "$picture")" </dev/null 2>&1)" ||
    problems+=("camera add from the $adder-bit host failed: $out")
  camera_lists 32 "$name" present
  camera_lists 64 "$name" present
  timeout -k 10 "$wine_timeout" "$wine_run" "$remover" camera remove "$name" </dev/null >>"$log" 2>&1 ||
    problems+=("camera remove from the other width failed")
  camera_lists 32 "$name" absent
  camera_lists 64 "$name" absent
  report "a camera added by the $adder-bit host is listed by both widths and removed from both by the other"
done

# The live feed across widths: a producer of one width (the C program of QvxFeed.h,
# through its own width's QvxCameraFeed.dll) feeds a camera that a host of the other
# width (the Windows ffmpeg of that width) captures: every frame it sends is shown.
ffmpeg_of() {  # WIDTH(32|64)
  if [[ "$1" == 32 ]]; then
    "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/windows-ffmpeg.sh" "$bin32/../ffmpeg-win" i686
  else
    "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/windows-ffmpeg.sh" "$build/ffmpeg-win" x86_64
  fi
}
capture_dir="$(mktemp -d)"
for host in 32 64; do
  producer_bin="$bin32" adder="$bin64/bmppush.exe" name="cross feed $host"
  [[ "$host" == 32 ]] && producer_bin="$bin64"
  capture="$(ffmpeg_of "$host" 2>>"$log")" || { problems+=("no $host-bit Windows ffmpeg"); report "feed into a $host-bit host"; continue; }
  if [[ ! -f "$producer_bin/feed_c_sender.exe" ]]; then
    problems+=("no feed_c_sender.exe in $producer_bin")
    report "a producer of the other width feeds a $host-bit host"
    continue
  fi
  out="$(timeout -k 10 "$wine_timeout" "$wine_run" "$adder" camera add "$name" --fps 10 "$(winpath "$picture")" </dev/null 2>&1)" ||
    problems+=("camera add failed: $out")
  (cd "$capture_dir" && exec timeout -k 10 "$wine_timeout" "$wine_run" "$capture" -hide_banner -y -f dshow \
    -i "video=$name" -frames:v 40 -f rawvideo -pix_fmt rgb24 "cross$host.raw" </dev/null >"$capture_dir/cross$host.log" 2>&1) &
  capture_pid=$!
  deadline=$((SECONDS + 60))
  until grep -q 'Press \[q\]' "$capture_dir/cross$host.log" 2>/dev/null || ! kill -0 "$capture_pid" 2>/dev/null ||
    ((SECONDS >= deadline)); do sleep 0.1; done
  out="$(timeout -k 10 "$wine_timeout" "$wine_run" "$producer_bin/feed_c_sender.exe" "$name" 8 4 </dev/null 2>&1)" ||
    problems+=("the producer of the other width failed: $out")
  wait "$capture_pid" || problems+=("the $host-bit capture failed: $(tail -n 3 "$capture_dir/cross$host.log")")
  shown="$(python3 - "$capture_dir/cross$host.raw" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
size = 8 * 4 * 3
frames = [data[i:i + size] for i in range(0, len(data) - size + 1, size)]
placeholder = bytes([120, 80, 40] * 8 * 4)  # the picture: blue 40, green 80, red 120
shown = []
for frame in frames:
    if frame != placeholder and (not shown or shown[-1] != frame):
        shown.append(frame)
print(len(shown))
PY
)"
  [[ "$shown" == 16 ]] || problems+=("the $host-bit host showed $shown distinct live frames, expected the 16 sent")
  timeout -k 10 "$wine_timeout" "$wine_run" "$adder" camera remove "$name" </dev/null >>"$log" 2>&1
  report "a producer of the other width feeds a $host-bit host: every frame it sends is shown"
done
rm -rf "$capture_dir"

regsvr /u "$cam32"
regsvr /u "$cam64"
rm -f "$picture"

regsvr /u "$module32" || problems+=("regsvr32 /u of the 32-bit module failed")
views_hold none "$module64"
host_finds 32 none
host_finds 64 "$module64"
report "the 32-bit module unregistered: the 64-bit registration is untouched"

regsvr /u "$module64" || problems+=("regsvr32 /u of the 64-bit module failed")
views_hold none none
host_finds 64 none
report "the 64-bit module unregistered: nothing left in either view"

if ((failed)); then
  printf 'Wine output:\n'
  sed 's/^/  | /' "$log"
fi
printf '%d passed, %d failed\n' "$passed" "$failed"
((failed == 0))
