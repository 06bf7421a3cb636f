# shellcheck shell=bash
# Shared helpers for scripts/test and scripts/demo. Source it; do not run it.
#
# Everything here must work on a fresh Debian machine before any package is
# installed (bash, coreutils, dpkg and apt only), and with no standard input.

BPS_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BPS_SCRIPT_NAME="${BPS_SCRIPT_NAME:-scripts/${0##*/}}"

# What a build, a test run and the demo need.
# shellcheck disable=SC2034 # read by the scripts that source this file
BPS_PACKAGES=(
  wine wine32:i386 wine64
  g++-mingw-w64-i686 mingw-w64-i686-dev g++-mingw-w64-x86-64 mingw-w64-x86-64-dev cmake make googletest
  g++
  xvfb x11-utils imagemagick ffmpeg python3
  # the live feed's Python and C# blocks run natively against a stand-in library
  python3-numpy gcc mono-mcs
)
# npm fetches the Windows ffmpeg of the camera tests: Debian's nodejs and npm,
# unless an npm is there already (a Node.js build that bundles its own npm
# conflicts with Debian's npm package).
command -v npm >/dev/null 2>&1 || BPS_PACKAGES+=(nodejs npm)

bps_info() { printf '%s: %s\n' "$BPS_SCRIPT_NAME" "$*"; }
bps_warn() { printf '%s: warning: %s\n' "$BPS_SCRIPT_NAME" "$*" >&2; }
bps_die()  { printf '%s: error: %s\n' "$BPS_SCRIPT_NAME" "$*" >&2; exit 1; }

# Name the command that failed instead of stopping silently under set -e.
_bps_on_err() {
  printf '%s: error: command failed (status %s) at %s line %s: %s\n' \
    "$BPS_SCRIPT_NAME" "$1" "${BASH_SOURCE[1]:-?}" "$2" "$3" >&2
}
set -o errtrace
trap '_bps_on_err "$?" "$LINENO" "$BASH_COMMAND"' ERR

# Cleanups run in reverse order of registration when the script exits, however
# it exits; signals are turned into exits so the EXIT trap runs for them too.
BPS_CLEANUPS=()
bps_at_exit() {
  local cmd
  printf -v cmd '%q ' "$@"
  BPS_CLEANUPS+=("$cmd")
}
_bps_run_cleanups() {
  local i
  for ((i = ${#BPS_CLEANUPS[@]} - 1; i >= 0; i--)); do
    eval "${BPS_CLEANUPS[i]}" || true
  done
  BPS_CLEANUPS=()
}
trap _bps_run_cleanups EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

bps_nproc() {
  local n
  n="$(nproc 2>/dev/null || echo 2)"
  ((n >= 2)) || n=2
  printf '%s\n' "$n"
}

# Prints those of the given packages that dpkg does not report as installed,
# one a line.
bps_missing_packages() {
  local pkg status
  for pkg in "$@"; do
    status="$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)"
    [[ "$status" == "install ok installed" ]] || printf '%s\n' "$pkg"
  done
}

bps_has_i386() {
  [[ "$(dpkg --print-architecture)" == i386 ]] ||
    dpkg --print-foreign-architectures | grep -qx i386
}

# Installs whatever is missing: the i386 architecture (for 32-bit Wine) and the
# given packages (normally "${BPS_PACKAGES[@]}"). Does nothing, and needs no
# root, when everything is there already.
bps_ensure_packages() {
  if ! command -v dpkg-query >/dev/null 2>&1 || ! command -v apt-get >/dev/null 2>&1; then
    bps_die "this needs a Debian system with dpkg and apt-get (see README.md for the package list)"
  fi

  local -a missing
  local need_i386=0
  mapfile -t missing < <(bps_missing_packages "$@")
  bps_has_i386 || need_i386=1
  if ((${#missing[@]} == 0 && need_i386 == 0)); then
    return 0
  fi

  if ((EUID != 0)); then
    ((need_i386)) && bps_warn "the i386 architecture is not enabled (dpkg --add-architecture i386)"
    ((${#missing[@]})) && bps_warn "missing packages: ${missing[*]}"
    bps_die "run this script as root so it can install them, or install them yourself first"
  fi

  export DEBIAN_FRONTEND=noninteractive
  if ((need_i386)); then
    bps_info "adding the i386 architecture"
    dpkg --add-architecture i386 || bps_die "dpkg --add-architecture i386 failed"
  fi
  bps_info "installing missing packages: ${missing[*]:-(none; architecture only)}"
  apt-get update -q </dev/null ||
    bps_die "apt-get update failed (network or apt sources?)"
  if ((${#missing[@]})); then
    apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null ||
      bps_die "apt-get install failed for: ${missing[*]}"
    mapfile -t missing < <(bps_missing_packages "$@")
    ((${#missing[@]} == 0)) ||
      bps_die "still not installed after apt-get install: ${missing[*]}"
  fi
  bps_info "packages ready"
}

# Configures <builddir> for the mingw-w64 cross build if it is not configured
# yet (or when extra cmake arguments are given), then builds everything. A
# configure step that failed half-way leaves a cache but no build files.
# BPS_TOOLCHAIN names the toolchain file in cmake/: mingw-i686 (the default)
# or mingw-x86_64.
bps_configure_build() {
  local dir="$1" toolchain="$BPS_ROOT/cmake/${BPS_TOOLCHAIN:-mingw-i686}.cmake"
  shift
  if [[ ! -f "$dir/CMakeCache.txt" || $# -gt 0 ]] ||
     [[ ! -f "$dir/Makefile" && ! -f "$dir/build.ninja" ]]; then
    bps_info "configuring $dir"
    cmake -S "$BPS_ROOT" -B "$dir" \
      -DCMAKE_TOOLCHAIN_FILE="$toolchain" "$@" </dev/null ||
      bps_die "cmake could not configure $dir (see the messages above)"
  fi
  bps_info "building $dir"
  cmake --build "$dir" -j "$(nproc 2>/dev/null || echo 2)" </dev/null ||
    bps_die "the build in $dir failed (see the compiler output above)"
}

# Configures (once) and builds tests/native in <dir>: media/ and formats/ with the
# host g++ under AddressSanitizer and UndefinedBehaviorSanitizer, and their tests.
bps_configure_native() {
  local dir="$1"
  if [[ ! -f "$dir/CMakeCache.txt" ]] || [[ ! -f "$dir/Makefile" && ! -f "$dir/build.ninja" ]]; then
    bps_info "configuring $dir (native, sanitizers)"
    cmake -S "$BPS_ROOT/tests/native" -B "$dir" -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ </dev/null ||
      bps_die "cmake could not configure $dir (see the messages above)"
  fi
  bps_info "building $dir"
  cmake --build "$dir" -j "$(nproc 2>/dev/null || echo 2)" </dev/null ||
    bps_die "the build in $dir failed (see the compiler output above)"
}

# Runs a wine tool in <prefix> with the settings every script here uses.
# BPS_WINEARCH is the prefix's kind: win32 (the default) or win64.
_bps_wine_env() {
  local prefix="$1"
  shift
  WINEPREFIX="$prefix" WINEARCH="${BPS_WINEARCH:-win32}" WINEDEBUG="${WINEDEBUG:--all}" \
    WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}" "$@"
}

# Ends every Wine process of one prefix and waits (bounded) for its server.
_bps_kill_prefix() {
  local prefix="$1"
  [[ -d "$prefix" ]] || return 0
  _bps_wine_env "$prefix" timeout 30 wineserver -k >/dev/null 2>&1 || true
  _bps_wine_env "$prefix" timeout 30 wineserver -w >/dev/null 2>&1 ||
    bps_warn "the wineserver of $prefix did not end within 30 s"
}

# True when wineboot's output in LOG shows that Wine's loader could not start it at
# all (kernel32.dll not loaded, status c0000135): seen once in 11 runs under
# `taskset -c 0,1` beside other loops, with nothing made; a second try works.
_bps_wineboot_did_not_start() {
  grep -q 'could not load kernel32.dll, status c0000135' "$1"
}

# Creates a prefix of kind BPS_WINEARCH (win32 unless set) at <prefix>, without Mono or Gecko prompts, and waits
# (bounded) until Wine has written it completely. A marker file tells a
# complete prefix from one an interrupted run left behind. Only Wine's failure to
# start wineboot at all is tried once more (and said); any other failure stops.
bps_create_prefix() {
  local prefix="$1" log attempt failed
  log="$(mktemp)"
  for attempt in 1 2; do
    bps_info "creating the Wine prefix $prefix"
    failed=0
    if ! _bps_wine_env "$prefix" timeout 300 wineboot -i </dev/null >"$log" 2>&1 ||
       ! _bps_wine_env "$prefix" timeout 120 wineserver -w >>"$log" 2>&1 ||
       _bps_wineboot_did_not_start "$log"; then
      failed=1
    fi
    ((failed)) || break
    if ((attempt == 1)) && _bps_wineboot_did_not_start "$log"; then
      bps_warn "Wine could not start wineboot (kernel32.dll not loaded, status c0000135); creating the prefix once more"
      _bps_kill_prefix "$prefix"
      rm -rf "$prefix"
      continue
    fi
    cat "$log" >&2
    rm -f "$log"
    _bps_kill_prefix "$prefix"
    bps_die "could not create the Wine prefix $prefix (wineboot output above)"
  done
  rm -f "$log"
  touch "$prefix/.bps-prefix-ready"
}

# Creates <prefix> unless a complete one of kind BPS_WINEARCH is there already.
bps_ensure_prefix() {
  local prefix="$1"
  if [[ -f "$prefix/.bps-prefix-ready" ]] &&
     grep -qx "#arch=${BPS_WINEARCH:-win32}" "$prefix/system.reg" 2>/dev/null; then
    return 0
  fi
  _bps_kill_prefix "$prefix"
  rm -rf "$prefix"
  bps_create_prefix "$prefix"
}

# Replaces <builddir>/wineprefix with a new one; a wineserver still running
# for the old one is ended first so no program can reach stale state.
bps_fresh_prefix() {
  local prefix="$1/wineprefix"
  _bps_kill_prefix "$prefix"
  rm -rf "$prefix"
  bps_create_prefix "$prefix"
}

# Keeps a wineserver running for <builddir>/wineprefix until the script exits,
# so each test program starts in well under a second. The desktop keeper
# (desktop_keeper.c) then starts Wine's system processes with its output going
# nowhere: started by a test instead, they would hold that test's output pipes
# open, and CTest would wait for them until the test's timeout.
bps_start_wineserver() {
  local dir="$1" prefix="$1/wineprefix" i pid
  local keeper="$1/desktop_keeper.exe" source="$BPS_ROOT/scripts/lib/desktop_keeper.c"
  local ready="$1/desktop_keeper.ready"

  _bps_wine_env "$prefix" timeout 30 wineserver -p </dev/null >/dev/null 2>&1 ||
    bps_die "could not start a wineserver for $prefix"
  bps_at_exit bps_stop_wine "$dir"

  local cc=i686-w64-mingw32-gcc-posix
  [[ "${BPS_WINEARCH:-win32}" == win64 ]] && cc=x86_64-w64-mingw32-gcc-posix
  if [[ ! -f "$keeper" || "$source" -nt "$keeper" ]]; then
    "$cc" -municode -mwindows -O2 -static \
      -o "$keeper" "$source" -lshell32 ||
      bps_die "could not compile $source"
  fi
  rm -f "$ready"
  _bps_wine_env "$prefix" wine "$keeper" "$(bps_windows_path "$ready")" 10800 \
    </dev/null >/dev/null 2>&1 &
  pid=$!
  for ((i = 0; i < 600; i++)); do
    [[ -f "$ready" ]] && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  bps_die "the Wine desktop of $prefix did not come up within 60 s"
}

# Ends all Wine processes and the wineserver of <builddir>/wineprefix.
bps_stop_wine() {
  _bps_kill_prefix "$1/wineprefix"
}

# Starts a private Xvfb on a free display, waits until it answers, exports
# DISPLAY and stops the server when the script exits. Xvfb picks the display
# number itself (-displayfd) and takes it atomically, so runs that start at the
# same moment (both widths of scripts/test, other users' runs) never share one.
bps_start_xvfb() {
  local pid log number i
  log="$(mktemp)"
  number="$(mktemp)"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$number" </dev/null >"$log" 2>&1 &
  pid=$!
  # Up to 20 s for the server to choose its display and take connections.
  for ((i = 0; i < 200; i++)); do
    if [[ -s "$number" ]] && xdpyinfo -display ":$(head -n 1 "$number")" >/dev/null 2>&1; then
      DISPLAY=":$(head -n 1 "$number")"
      export DISPLAY
      bps_at_exit _bps_stop_pid "$pid"
      rm -f "$log" "$number"
      bps_info "Xvfb running on display $DISPLAY"
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  _bps_stop_pid "$pid"
  cat "$log" >&2
  rm -f "$log" "$number"
  bps_die "could not start Xvfb (its last output is above)"
}

# Stops a process this script started: TERM, up to 5 s, then KILL.
_bps_stop_pid() {
  local pid="$1" i
  kill "$pid" 2>/dev/null || return 0
  for ((i = 0; i < 50; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# Z:\-style path of a file or folder (existing or not), for Windows programs.
bps_windows_path() {
  local abs
  abs="$(realpath -m -- "$1")"
  printf 'Z:%s\n' "${abs//\//\\}"
}
