#!/usr/bin/env bash
# Pastes the README's sh blocks, in order, into one bash session, as a user would
# after scripts/demo, and wants each to succeed. Blocks after a
# "<!-- paste: skip (why) -->" line are left out (the whole-suite commands, Windows
# command prompts). Paths are made local: build-x64/ is this build, out/ and
# Z:\tmp\ a work folder, the prefix this build's test prefix, where the two
# modules are registered first, as scripts/demo registers them.
#
#   bash tests/docs/readme_paste_test.sh SOURCE-DIR BUILD-DIR
#
# 64-bit build only (the README's block runs the 64-bit programs): exits 77, a
# skip, in another build.
set -uo pipefail
export LC_ALL=C.UTF-8
src="$(cd "${1:?usage: readme_paste_test.sh SOURCE-DIR BUILD-DIR}" && pwd)"
build="$(cd "${2:?usage: readme_paste_test.sh SOURCE-DIR BUILD-DIR}" && pwd)"
wine_run="$build/wine-run"
wine_timeout=120
die() { printf 'readme_paste_test: %s\n' "$*" >&2; exit 2; }
[[ -f "$build/bin/bmppush.exe" ]] || die "$build/bin/bmppush.exe is missing; build first"
prefix="$(sed -n 's/^WINEPREFIX="${BPS_WINEPREFIX:-\(.*\)}"$/\1/p' "$wine_run")"
[[ -n "$prefix" ]] || die "cannot read the prefix from $wine_run"
grep -q 'WINEARCH:-win64' "$wine_run" || { echo "readme_paste_test: the README's Wine block is 64-bit; skipped here"; exit 77; }

work="$(mktemp -d "$build/readme_paste_test.XXXXXX")" || die "cannot make a work folder"
# shellcheck source=tests/tools/wine_start.sh
source "$src/tests/tools/wine_start.sh"
winpath() { printf 'Z:%s' "${1//\//\\}"; }

# The blocks, each ending in a line that says it ended, so a failure names its block.
awk '
  /^<!-- paste: skip/ { skip = 1; next }
  /^```sh$/ { if (!skip) { n++; on = 1; printf "echo \"--- block %d\"\n", n }; skip = 0; next }
  /^```/ { if (on) printf "echo \"--- block %d passed\"\n", n; on = 0; skip = 0; next }
  on { print }
  /^[^<]/ { if (!on) skip = 0 }
' "$src/README.md" >"$work/blocks.sh"
blocks="$(grep -c '^echo "--- block [0-9]* passed"' "$work/blocks.sh")"
((blocks >= 3)) || die "found only $blocks sh blocks to paste in README.md"
work_win="$(winpath "$work")"
# Local paths: the prefix, and Z:\tmp\ (where the README writes its videos).
# The work folder may itself lie under /tmp (Z:\tmp\...), so the check counts the
# paths made local instead of looking for Z:\tmp.
paths="$(grep -o "'Z:\\\\tmp\\\\" "$work/blocks.sh" | wc -l)"
sed -i -e "s|\"\$PWD/out/wineprefix\"|\"$prefix\"|g" -e "s|'Z:\\\\tmp\\\\|'${work_win//\\/\\\\}\\\\|g" "$work/blocks.sh"
made="$(grep -oF "'$work_win\\" "$work/blocks.sh" | wc -l)"
((paths > 0 && made == paths)) || die "$paths Z:\\tmp path(s) in the blocks, $made made local"

# The tree the README speaks of, as scripts/demo leaves it.
mkdir -p "$work/tree/out/images" "$work/tree/scripts"
ln -s "$build" "$work/tree/build-x64"
ln -s "$src/scripts/lib" "$work/tree/scripts/lib"
for picture in rose wizard; do
  /usr/bin/convert "$picture:" -strip -alpha off -resize '64x48!' -type TrueColor "BMP3:$work/tree/out/images/$picture.bmp" ||
    die "ImageMagick could not make a picture"
done
register() { wine_quiet regsvr32 /s "$(winpath "$build/bin/$1")"; }
unregister() { wine_quiet regsvr32 /u /s "$(winpath "$build/bin/$1")"; }
cleanup() {
  timeout -k 10 "$wine_timeout" "$wine_run" "$build/bin/bmppush.exe" camera remove "Demo Cam" >/dev/null 2>&1 || true
  unregister QVX_BMPPushCam.ax || true
  unregister QVX_BMPPushSrc.ax || true
  rm -rf "$work"
}
trap cleanup EXIT
register QVX_BMPPushSrc.ax && register QVX_BMPPushCam.ax || { cat "$work/wine.log" >&2; die "regsvr32 failed"; }

# One session, as pasted into bash (no pipefail, as an interactive shell has none), but
# stopping at the first command that fails; the whole session bounded, so a hang fails.
status=0
(cd "$work/tree" && timeout -k 10 600 bash -eu "$work/blocks.sh") </dev/null >"$work/out.log" 2>&1 || status=$?
tr -d '\r' <"$work/out.log"
passed="$(grep -c '^--- block [0-9]* passed' "$work/out.log")"
problems=()
((status == 0)) || problems+=("the pasted blocks stopped with status $status after $passed of $blocks blocks")
[[ -s "$work/slides.avi" ]] || problems+=("play wrote no slides.avi")
[[ -s "$work/camera.avi" ]] || problems+=("the Windows ffmpeg captured no camera.avi")
frames="$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 \
            "$work/camera.avi" 2>/dev/null || true)"
[[ "$frames" == 20 ]] || problems+=("camera.avi holds '${frames}' frames, not 20")
if ((${#problems[@]})); then
  printf 'FAIL  %s\n' "${problems[@]}"
  exit 1
fi
printf 'PASS  the README'"'"'s %d sh blocks, pasted\n' "$blocks"
