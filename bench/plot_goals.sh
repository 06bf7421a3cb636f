#!/usr/bin/env bash
# Draws figures against their goals: one bar a figure, its goal a red line across the
# bar, so a bar that ends short of its line missed. Nothing here is a test.
#
#   bench/plot_goals.sh DATA OUT.png TITLE YLABEL
#
# DATA: one figure a line, "LABEL|VALUE|GOAL" (LABEL may hold spaces; GOAL empty for a
# figure without one). scripts/bench writes these files from its tables.
set -euo pipefail
(($# == 4)) || { echo "usage: bench/plot_goals.sh DATA OUT.png TITLE YLABEL" >&2; exit 2; }
data="$1" out="$2" title="$3" ylabel="$4"
command -v gnuplot >/dev/null || { echo "plot_goals: gnuplot is needed" >&2; exit 1; }
[[ -s "$data" ]] || { echo "plot_goals: $data is empty or missing" >&2; exit 1; }
work="$(mktemp)"
trap 'rm -f "$work"' EXIT
# Tab-separated for gnuplot, labels with spaces included; an empty goal is NaN (not drawn).
awk -F'|' '{ printf "%s\t%s\t%s\n", $1, $2, ($3 == "" ? "NaN" : $3) }' "$data" >"$work"
count="$(wc -l <"$work")"
top="$(awk -F'|' '{ if ($2 + 0 > m) m = $2 + 0; if ($3 != "" && $3 + 0 > m) m = $3 + 0 } END { print m * 1.18 }' "$data")"
margin="$(awk -F'|' '{ if (length($1) > m) m = length($1) } END { print m + 3 }' "$data")"
terminal=png
gnuplot -e 'set terminal' 2>&1 | grep -qw pngcairo && terminal=pngcairo
# Bars lie across, so long labels stay readable; the first figure on top.
gnuplot -e "set terminal $terminal size 860,$((150 + 46 * count)); set output '$out';
  set datafile separator '\\t'; set title '$title'; set xlabel '$ylabel'; set xrange [0:$top];
  set yrange [$count - 0.4:-0.6]; set style fill solid 0.55 border -1; set grid xtics;
  set key outside bottom center horizontal; set lmargin $margin; set ytics nomirror;
  plot '$work' u (\$2 / 2):0:(\$2 / 2):(0.3):ytic(1) w boxxyerror lc rgb '#4878a8' t 'measured',
       '' u 2:0:(sprintf(' %.2f', \$2)) w labels left notitle,
       '' u 3:(\$0 - 0.4):(0):(0.8) w vectors nohead lw 3 lc rgb '#c03028' t 'goal'"
