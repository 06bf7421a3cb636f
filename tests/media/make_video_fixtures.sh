#!/usr/bin/env bash
# Pictures and ffmpeg's conversions of them for video_convert_test, made from
# ImageMagick's built-in pictures (no one here drew them) with Debian's ffmpeg:
#   NAME.bgr24                  the picture, raw 24-bit rows (blue, green, red), top-down
#   NAME.gray                   its gray levels (ffmpeg's own gray conversion; only an input)
#   NAME.{nv12,i420,yuy2}       ffmpeg's conversion of NAME.bgr24 (-sws_flags area+accurate_rnd)
#   NAME.gray.nv12              ffmpeg's conversion of NAME.gray
#   sizes                       one line a picture: NAME WIDTH HEIGHT
#   make_video_fixtures.sh OUTPUT-FOLDER
set -euo pipefail
out="$1"
magick=/usr/bin/convert  # the real ImageMagick
rm -rf "$out.tmp"
mkdir -p "$out.tmp"
cd "$out.tmp"
# rose: 70 x 46 (3 * 70 bytes is no multiple of 4), logo: 640 x 480, wizard: 480 x 640
# resized to 202 x 158 (no multiple of 16: the vector loops' tails).
"$magick" rose: PNG24:rose.png
"$magick" logo: PNG24:logo.png
"$magick" wizard: -resize 202x158! PNG24:wizard.png
: >sizes
for name in rose logo wizard; do
  read -r width height < <(/usr/bin/identify -format '%w %h\n' "$name.png")
  echo "$name $width $height" >>sizes
  ff=(ffmpeg -nostdin -v error -y)
  raw=(-f rawvideo -s "${width}x${height}")
  "${ff[@]}" -i "$name.png" -f rawvideo -pix_fmt bgr24 "$name.bgr24"
  "${ff[@]}" "${raw[@]}" -pix_fmt bgr24 -i "$name.bgr24" -f rawvideo -pix_fmt gray "$name.gray"
  for format in nv12:nv12 i420:yuv420p yuy2:yuyv422; do
    "${ff[@]}" "${raw[@]}" -pix_fmt bgr24 -i "$name.bgr24" -sws_flags area+accurate_rnd \
      -f rawvideo -pix_fmt "${format#*:}" "$name.${format%%:*}"
  done
  "${ff[@]}" "${raw[@]}" -pix_fmt gray -i "$name.gray" -sws_flags area+accurate_rnd \
    -f rawvideo -pix_fmt nv12 "$name.gray.nv12"
  rm "$name.png"
done
cd ..
rm -rf "$out"
mv "$out.tmp" "$out"
