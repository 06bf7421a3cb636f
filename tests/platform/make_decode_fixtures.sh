#!/usr/bin/env bash
# Pictures for image_file_decode_test, made from ImageMagick's built-in ones (no one
# here drew them): one file per format the decoder must hand over unchanged.
#   make_decode_fixtures.sh OUTPUT-FOLDER
set -euo pipefail
out="$1"
magick=/usr/bin/convert  # the real ImageMagick
mkdir -p "$out.tmp"
cd "$out.tmp"
"$magick" rose: -type TrueColor BMP3:rose24.bmp                              # 70 x 46: padded rows
"$magick" rose: -alpha set BMP3:rose32.bmp                                   # 32 bits, opaque alpha
"$magick" rose: -colors 200 -type Palette -compress none BMP3:rose8.bmp       # 8-bit palette
"$magick" rose: \( -size 70x46 gradient: \) -alpha off -compose CopyOpacity -composite PNG32:rose_alpha.png
"$magick" rose: PNG24:rose.png
"$magick" wizard: -resize 161x123! -quality 90 wizard.jpg                    # odd width
"$magick" netscape: netscape.gif
"$magick" rose: -resize 71x45! rose71.gif                                     # odd width
"$magick" rose: -type TrueColor -compress none rose.tif
"$magick" granite: -resize 71x33! -type TrueColor BMP3:granite71.bmp
"$magick" granite: -resize 1x1! -type TrueColor BMP3:granite1.bmp
cd ..
rm -rf "$out"
mv "$out.tmp" "$out"
