#!/usr/bin/env bash
# Draws the distribution of the one-frame-at-a-time push delays that push_bench
# push --delays FILE wrote (one "SIZE paced|flat MS" line a frame, any number of runs
# appended) as an empirical CDF a size, with each size's own conversion time (its
# median) as a dashed line, so the distance between a curve and its line is the
# delay above the conversion. Nothing here is a test.
#
#   bench/plot_delays.sh DELAYS-FILE OUT.png [SIZE=CONVERSION-MS]...
#
# A CDF rather than a histogram: a few hundred frames a size make a histogram's shape
# depend on its bins, while the CDF shows every frame, reads the median and p99 off
# the y axis, and lays the two sizes over each other on one delay axis.
set -euo pipefail
(($# >= 2)) || { echo "usage: bench/plot_delays.sh DELAYS-FILE OUT.png [SIZE=CONVERSION-MS]..." >&2; exit 2; }
delays="$1" out="$2"
shift 2
command -v gnuplot >/dev/null || { echo "plot_delays: gnuplot is needed" >&2; exit 1; }
[[ -s "$delays" ]] || { echo "plot_delays: $delays is empty or missing" >&2; exit 1; }
data="$(mktemp -d)"
trap 'rm -rf "$data"' EXIT
sizes=()
while read -r size; do sizes+=("$size"); done < <(awk '$2 == "paced" { print $1 }' "$delays" | sort -u -t x -k1,1n)
((${#sizes[@]})) || { echo "plot_delays: no one-frame-at-a-time delays in $delays" >&2; exit 1; }
plots="" arrows="" n=0
for size in "${sizes[@]}"; do
  n=$((n + 1))
  awk -v s="$size" '$1 == s && $2 == "paced" { print $3 }' "$delays" | sort -g |
    awk '{ v[NR] = $1 } END { for (i = 1; i <= NR; i++) print v[i], i / NR }' >"$data/$size.dat"
  count="$(wc -l <"$data/$size.dat")"
  plots+="${plots:+, }'$data/$size.dat' u 1:2 w steps lw 2 lc $n t '$size, $count frames'"
  for pair in "$@"; do
    [[ "${pair%%=*}" == "$size" ]] || continue
    arrows+="set arrow from ${pair#*=}, graph 0 to ${pair#*=}, graph 1 nohead dt 2 lw 1.5 lc $n; "
    plots+=", NaN w l dt 2 lw 1.5 lc $n t '$size, its own conversion (median)'"
  done
done
# The dashed lines need cairo; plain png draws them solid.
terminal=png
gnuplot -e 'set terminal' 2>&1 | grep -qw pngcairo && terminal=pngcairo
gnuplot -e "set terminal $terminal size 800,520; set output '$out'; set logscale x; set grid;
  set xlabel 'delay from the return of the push to the Sample Grabber (ms, log scale)';
  set ylabel 'share of frames with at most this delay'; set yrange [0:1.02]; set ytics 0.1;
  set key below Left reverse maxrows 2; set title 'One frame at a time'; $arrows
  plot $plots"
