#!/usr/bin/env bash
# Draws decode scaling as the speed-up against one decoder, by name and from memory a
# size, with the ideal (one decoder a CPU) dotted and the goal (3.5 x with 6 decoders,
# from memory) as a red mark. Nothing here is a test.
#
#   bench/plot_scaling.sh DIR OUT.png
#
# DIR holds scaling-640x480.dat and scaling-1920x1080.dat as scripts/bench writes them:
# "DECODERS BY-NAME-FPS FROM-MEMORY-FPS" a line, one decoder first.
set -euo pipefail
(($# == 2)) || { echo "usage: bench/plot_scaling.sh DIR OUT.png" >&2; exit 2; }
dir="$1" out="$2"
command -v gnuplot >/dev/null || { echo "plot_scaling: gnuplot is needed" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for size in 640x480 1920x1080; do
  [[ -s "$dir/scaling-$size.dat" ]] || { echo "plot_scaling: $dir/scaling-$size.dat is missing" >&2; exit 1; }
  awk 'NR == 1 { f1 = $2; m1 = $3 } { print $1, $2 / f1, $3 / m1 }' "$dir/scaling-$size.dat" >"$work/$size.dat"
done
gnuplot -e "set terminal png size 800,480; set output '$out'; set xlabel 'decoders';
  set ylabel 'files a second against one decoder'; set key left top; set xtics (1,2,4,6); set grid;
  set xrange [0.8:6.4]; set yrange [0:6.5];
  plot x w l lc rgb '#b0b0b0' dt 3 t 'one decoder a CPU (ideal)',
       '$work/640x480.dat' u 1:3 w lp lw 2 t '640x480 from memory', '' u 1:2 w lp t '640x480 by name',
       '$work/1920x1080.dat' u 1:3 w lp lw 2 t '1920x1080 from memory', '' u 1:2 w lp t '1920x1080 by name',
       '+' u (6):(3.5):(0.3) every ::0::0 w xerrorbars pt -1 lw 3 lc rgb '#c03028' t 'goal: 3.5 x with 6 decoders, from memory'"
