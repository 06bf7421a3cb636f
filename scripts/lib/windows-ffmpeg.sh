#!/usr/bin/env bash
# Puts the 32-bit Windows ffmpeg (with its dshow capture input) of the npm package
# @ffmpeg-installer/win32-ia32 under DIR and prints the path of ffmpeg.exe. The
# binary ships inside the package: npm pack fetches the tarball, tar unpacks it.
# Idempotent: a complete earlier unpacking is reused without the network.
#
#   scripts/lib/windows-ffmpeg.sh DIR
#
# Exits non-zero with a message on stderr when the package cannot be had.
set -euo pipefail
package="@ffmpeg-installer/win32-ia32"
dir="${1:?usage: windows-ffmpeg.sh DIR}"
exe="$dir/package/ffmpeg.exe"

fail() { printf 'windows-ffmpeg: %s\n' "$*" >&2; exit 1; }

if [[ -x "$exe" && -f "$dir/.complete" ]]; then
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
touch "$dir/.complete"
printf '%s\n' "$exe"
