#!/usr/bin/env bash
# Puts the Windows ffmpeg (with its dshow capture input) of the npm package
# @ffmpeg-installer/win32-ia32 (WIDTH i686, the default) or @ffmpeg-installer/win32-x64
# (WIDTH x86_64) under DIR and prints the path of ffmpeg.exe. The binary ships inside
# the package: npm pack fetches the tarball, tar unpacks it.
# Idempotent: a complete earlier unpacking is reused without the network.
#
#   scripts/lib/windows-ffmpeg.sh DIR [WIDTH]
#
# Exits non-zero with a message on stderr when the package cannot be had.
set -euo pipefail
dir="${1:?usage: windows-ffmpeg.sh DIR [i686|x86_64]}"
case "${2:-i686}" in
  i686) package="@ffmpeg-installer/win32-ia32" ;;
  x86_64) package="@ffmpeg-installer/win32-x64" ;;
  *) printf 'windows-ffmpeg: unknown width %s\n' "$2" >&2; exit 2 ;;
esac
exe="$dir/package/ffmpeg.exe"

fail() { printf 'windows-ffmpeg: %s\n' "$*" >&2; exit 1; }

if [[ -x "$exe" && "$(cat "$dir/.complete" 2>/dev/null)" == "$package" ]]; then
  printf '%s/package/ffmpeg.exe\n' "$(cd "$dir" && pwd)"
  exit 0
fi
command -v npm >/dev/null || fail "npm is needed to fetch $package (Debian packages nodejs and npm)"
mkdir -p "$dir" || fail "cannot make $dir"
dir="$(cd "$dir" && pwd)"
exe="$dir/package/ffmpeg.exe"
work="$(mktemp -d "$dir/.fetch.XXXXXX")" || fail "cannot make a work folder in $dir"
trap 'rm -rf "$work"' EXIT
# npm writes the tarball's name as its last line of output.
if ! tarball="$(cd "$work" && timeout 600 npm pack --silent "$package" </dev/null 2>"$work/npm.log" | tail -n 1)" ||
   [[ -z "$tarball" || ! -f "$work/$tarball" ]]; then
  fail "npm pack $package failed (is the npm registry reachable?): $(tail -n 3 "$work/npm.log" 2>/dev/null | tr '\n' ' ')"
fi
rm -rf "$dir/package" "$dir/.complete"
tar -xzf "$work/$tarball" -C "$dir" || fail "cannot unpack $tarball"
[[ -f "$exe" ]] || fail "$tarball holds no package/ffmpeg.exe"
chmod +x "$exe"
printf '%s\n' "$package" >"$dir/.complete"
printf '%s\n' "$exe"
