#!/usr/bin/env bash
# What a run killed while it works leaves behind: `uxm prepare` of a ~150 MB PDF (375 pages, made
# at run time) onto an existing out.pdf, killed with SIGKILL (which no program can handle, as the
# OOM killer or a power loss ends it) at MOMENTS moments (default 10) spread evenly over the time
# an unkilled run takes, against the service stand-in. For each moment: when the kill came, what
# the output's folder holds besides out.pdf, and whether out.pdf is the old file or the complete
# new one. Goal: nothing left beside out.pdf, and out.pdf never anything but one of the two.
#
#   bench/killed_output.sh BUILD_DIR [PAGES] [MOMENTS]       (UXM=path: another build)
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR [PAGES] [MOMENTS]}
pages=${2:-375}
moments=${3:-10}
source "$(dirname "$0")/measure.sh"
uxm=${UXM:-$build/uxm}
require_driver "$uxm"
require_tools python3 cmp

# seconds NANOSECONDS: the same time in seconds, as sleep takes it.
seconds() { awk -v ns="$1" 'BEGIN { printf "%.3f", ns / 1e9 }'; }

make_input "$pages"
start_stand_in "$build"
echo "input: $size bytes"
out_dir=$work/out
mkdir -p "$out_dir"
prepare=("$uxm" prepare "$input" -o "$out_dir/out.pdf" --api "$api" --api-key bench)

# Three unkilled runs: the shortest is the span the moments spread over (so that each kill lands
# while the run works), and the size of a complete output.
whole_ns=0
for _ in 1 2 3; do
  started=$(date +%s%N)
  "${prepare[@]}"
  took=$(($(date +%s%N) - started))
  ((whole_ns == 0 || took < whole_ns)) && whole_ns=$took
done
complete=$(stat -c %s "$out_dir/out.pdf")
printf 'the shortest of three unkilled runs: %s s, output %s bytes\n\n' "$(seconds "$whole_ns")" "$complete"
printf 'old output\n' >"$work/old.pdf"

left_any=0
for i in $(seq "$moments"); do
  cp "$work/old.pdf" "$out_dir/out.pdf"
  at_ns=$((whole_ns * (2 * i - 1) / (2 * moments)))
  "${prepare[@]}" 2>/dev/null &
  pid=$!
  sleep "$(seconds "$at_ns")"
  if kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid"
    when="killed"
  else
    when="ended before the kill"
  fi
  wait "$pid" 2>/dev/null || true
  left=$(find "$out_dir" -mindepth 1 ! -name out.pdf -printf '%f (%s bytes) ' | sed 's/ $//')
  if cmp -s "$work/old.pdf" "$out_dir/out.pdf"; then
    target="old"
  elif [[ $(stat -c %s "$out_dir/out.pdf") == "$complete" ]]; then
    target="complete new"
  else
    target="BROKEN ($(stat -c %s "$out_dir/out.pdf") bytes)"
  fi
  printf 'moment %2d at %s s, %s: left beside out.pdf: %s; out.pdf: %s\n' "$i" "$(seconds "$at_ns")" "$when" \
    "${left:-nothing}" "$target"
  [[ -n $left ]] && left_any=$((left_any + 1))
  find "$out_dir" -mindepth 1 ! -name out.pdf -delete
done
echo
echo "kills that left a file beside the target: $left_any of $moments"
