# shellcheck shell=bash
# The set-up the camera benchmarks share; source it after common.sh. Sets, for build
# folder $1 and a work-folder name $2: BPS_WINEPREFIX, wine_run, tool (bmppush),
# module (the camera module's Windows path), capture_app (the Windows ffmpeg of the
# build's width), work (a fresh folder in the build) and wine_quiet (a Windows program
# bounded by $wine_timeout, its output in $work/wine.log); starts Xvfb when DISPLAY is
# unset and makes the prefix if missing. The caller registers its own cleanup.
bps_camera_bench_setup() {
  local build="$1" name="$2" arch=i686
  export BPS_WINEPREFIX="$build/wineprefix"
  wine_run="$build/wine-run"
  tool="$build/bin/bmppush.exe"
  module="$(bps_windows_path "$build/bin/QVX_BMPPushCam.ax")"
  [[ -n "${DISPLAY:-}" ]] || bps_start_xvfb
  bps_ensure_prefix "$BPS_WINEPREFIX"
  grep -q '^WINEARCH="${BPS_WINEARCH:-win64}"' "$wine_run" && arch=x86_64
  capture_app="$("$BPS_ROOT/scripts/lib/windows-ffmpeg.sh" "$build/ffmpeg-win" "$arch")" ||
    bps_die "the Windows ffmpeg cannot be had"
  work="$(mktemp -d "$build/$name.XXXXXX")" || bps_die "cannot make a work folder"
}
wine_quiet() { timeout -k 10 "$wine_timeout" "$wine_run" "$@" </dev/null >>"$work/wine.log" 2>&1; }
