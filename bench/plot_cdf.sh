#!/usr/bin/env bash
# Draws delays as an empirical CDF a series, each goal a dashed vertical line, so the
# height where a curve crosses a line is the share of frames within that goal.
# Nothing here is a test.
#
#   bench/plot_cdf.sh DATA OUT.png TITLE XLABEL [MS=GOAL-TEXT]...
#
# DATA: one frame a line, "SERIES|MS" (SERIES may hold spaces). A CDF rather than a
# histogram for the reasons in bench/plot_delays.sh: every frame shows, the median and
# p99 read off the y axis, and the series share one axis.
set -euo pipefail
(($# >= 4)) || { echo "usage: bench/plot_cdf.sh DATA OUT.png TITLE XLABEL [MS=GOAL-TEXT]..." >&2; exit 2; }
data="$1" out="$2" title="$3" xlabel="$4"
shift 4
command -v gnuplot >/dev/null || { echo "plot_cdf: gnuplot is needed" >&2; exit 1; }
[[ -s "$data" ]] || { echo "plot_cdf: $data is empty or missing" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
plots="" n=0
while IFS= read -r series; do
  n=$((n + 1))
  awk -F'|' -v s="$series" '$1 == s { print $2 }' "$data" | sort -g |
    awk '{ v[NR] = $1 } END { for (i = 1; i <= NR; i++) print v[i], i / NR }' >"$work/$n.dat"
  plots+="${plots:+, }'$work/$n.dat' u 1:2 w steps lw 2 lc $n t '$series, $(wc -l <"$work/$n.dat") frames'"
done < <(cut -d'|' -f1 "$data" | awk '!seen[$0]++')
arrows=""
for goal in "$@"; do
  arrows+="set arrow from ${goal%%=*}, graph 0 to ${goal%%=*}, graph 1 nohead dt 2 lw 2 lc rgb '#c03028'; "
  plots+=", NaN w l dt 2 lw 2 lc rgb '#c03028' t 'goal: ${goal#*=}'"
done
terminal=png
gnuplot -e 'set terminal' 2>&1 | grep -qw pngcairo && terminal=pngcairo
gnuplot -e "set terminal $terminal size 800,520; set output '$out'; set grid; set title '$title';
  set xlabel '$xlabel'; set ylabel 'share of frames with at most this delay'; set yrange [0:1.02];
  set ytics 0.1; set xrange [0:*]; set key below Left reverse maxrows 3; $arrows
  plot $plots"
