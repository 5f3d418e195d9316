#!/usr/bin/env bash
# bench/batch_export.sh VEXO_TOOL [FOLDER] [RUNS] [OTHER_VEXO_TOOL]
#
# Wall time of `vexo-tool export ARCHIVE all DEST/` (307 pictures) against
# ImageMagick's `convert SHEET -crop 64x80 +repage DEST/%03d.png` of the
# contact sheet of the same archive, or against OTHER_VEXO_TOOL's export.
# The runs take turns (A B A B ...), each into a new folder under FOLDER (by
# default build/bench-batch-export; give one on the disk of interest: on a
# memory file system every flush is free), after one run of each not counted.
# Prints the median, least and most of each, the median of the ratios A/B of
# the pairs, and the disk FOLDER is on. Pin it to a core of its own, e.g.
# `taskset -c 5 bench/batch_export.sh build/release/vexo-tool`.
set -euo pipefail

tool=$(realpath "${1:?usage: batch_export.sh VEXO_TOOL [FOLDER] [RUNS] [OTHER_VEXO_TOOL]}")
folder=${2:-build/bench-batch-export}
runs=${3:-21}
other=${4:+$(realpath "$4")}
convert=${CONVERT:-convert}
mkdir -p "$folder"
folder=$(realpath "$folder")
work=$(mktemp -d "$folder/run.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$tool" demo "$work/kaodata.dat" >/dev/null
"$tool" sheet "$work/kaodata.dat" "$work/sheet.png" >/dev/null
if [[ -n $other ]]; then
  b_name="$other export"
  run_b() { "$other" export "$work/kaodata.dat" all "$1/" >/dev/null; }
else
  command -v "$convert" >/dev/null || { echo "no $convert (ImageMagick) here" >&2; exit 1; }
  b_name="convert -crop 64x80"
  run_b() { "$convert" "$work/sheet.png" -crop 64x80 +repage "$1/%03d.png"; }
fi
run_a() { "$tool" export "$work/kaodata.dat" all "$1/" >/dev/null; }

# timed SIDE N: the wall time of one run of SIDE into a new folder, in
# microseconds. The folder is removed and the disk synced after each run, so
# that no run's unwritten data is flushed on the next one's time.
timed() {
  local out=$work/$1.$2 start
  mkdir "$out"
  start=$(date +%s%N)
  "run_$1" "$out"
  echo $((($(date +%s%N) - start) / 1000))
  rm -rf "$out"
  sync -f "$work"
}

timed a warm >/dev/null
timed b warm >/dev/null
a_times=() b_times=() ratios=()
for ((n = 1; n <= runs; n++)); do
  a=$(timed a "$n")
  b=$(timed b "$n")
  a_times+=("$a") b_times+=("$b")
  ratios+=("$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.4f", a / b }')")
done

# summary LABEL VALUES...: median, least and most.
summary() {
  local label=$1
  shift
  printf '%s\n' "$@" | sort -g | awk -v label="$label" '
    { v[NR] = $1 }
    END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
          printf "%-34s median %10.3f   min %10.3f   max %10.3f\n", label, m, v[1], v[NR] }'
}
echo "disk: $(df --output=source,fstype "$folder" | tail -1) ($folder); $runs runs each, in turn"
mapfile -t a_ms < <(printf '%s\n' "${a_times[@]}" | awk '{ print $1 / 1000 }')
mapfile -t b_ms < <(printf '%s\n' "${b_times[@]}" | awk '{ print $1 / 1000 }')
summary "A: vexo-tool export all (ms)" "${a_ms[@]}"
summary "B: $b_name (ms)" "${b_ms[@]}"
summary "A / B, pair by pair" "${ratios[@]}"
