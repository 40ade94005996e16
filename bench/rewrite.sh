#!/usr/bin/env bash
# Time and memory of the processed-document rewrite against qpdf doing the same work
# (RC4 128-bit encryption, stream data copied as it is) on a ~200 MB PDF made at run time:
# 500 pages, each showing one incompressible (random, unfiltered) 320x416 RGB image.
#
#   bench/rewrite.sh BUILD_DIR [PAGES] [RUNS]
#
# BUILD_DIR holds bench/rewrite_driver (configure with -DNORVANTA_BENCH=ON). The sides run in
# turn, RUNS rounds (default 5), under /usr/bin/time -v; the ratio is the paired median (the
# median of each round's ratio) and the highest peak memory counts. Passes when our wall time is at most 1.2 times qpdf's, our peak memory at most
# twice the file, and a few pages of both outputs render like the input (pdftoppm).
set -euo pipefail

build=${1:?usage: $0 BUILD_DIR [PAGES] [RUNS]}
pages=${2:-500}
runs=${3:-5}
driver="$build/bench/rewrite_driver"
source "$(dirname "$0")/measure.sh"
require_driver "$driver"
require_tools qpdf pdftoppm python3 /usr/bin/time

# The input: written directly, so the image data is exactly what we put in.
make_input "$pages"
qpdf --check "$input" >/dev/null

for ((run = 1; run <= runs; run++)); do
  read -r wall rss < <(measure "$driver" "$input" "$work/ours.pdf")
  record ours "$wall" "$rss"
  read -r wall rss < <(measure qpdf --allow-weak-crypto --stream-data=preserve \
    --encrypt "" owner 128 -- "$input" "$work/qpdf.pdf")
  record qpdf "$wall" "$rss"
done

# A few pages of each output render exactly like the input.
render_ok=1
for page in 1 $(((pages + 1) / 2)) "$pages"; do
  for pdf in input ours qpdf; do
    pdftoppm -r 18 -f "$page" -l "$page" "$work/$pdf.pdf" "$work/$pdf-$page"
  done
  want=$(cat "$work"/input-"$page"*.ppm | md5sum)
  for pdf in ours qpdf; do
    got=$(cat "$work"/$pdf-"$page"*.ppm | md5sum)
    if [[ $got != "$want" ]]; then
      echo "page $page of the $pdf output renders differently" >&2
      render_ok=0
    fi
  done
done

awk -v size="$size" -v pages="$pages" -v ours="$(median ours)" -v qpdf="$(median qpdf)" \
    -v ratio="$(paired ours qpdf)" \
    -v ours_kib="${peak[ours]}" -v qpdf_kib="${peak[qpdf]}" -v render_ok="$render_ok" 'BEGIN {
  mib = size / 1048576
  printf "input: %d pages, %.1f MiB\n", pages, mib
  printf "ours: %.2f s, peak %.0f MiB (%.2fx the file)\n", ours, ours_kib / 1024, ours_kib * 1024 / size
  printf "qpdf: %.2f s, peak %.0f MiB (%.2fx the file)\n", qpdf, qpdf_kib / 1024, qpdf_kib * 1024 / size
  time_ok = ratio <= 1.2
  memory_ok = ours_kib * 1024 <= 2 * size
  printf "wall time ours/qpdf (paired median): %.2f (limit 1.20) %s\n", ratio, time_ok ? "ok" : "FAIL"
  printf "peak memory ours/file: %.2f (limit 2.00) %s\n", ours_kib * 1024 / size, memory_ok ? "ok" : "FAIL"
  printf "rendering of pages 1, middle and last: %s\n", render_ok ? "same" : "FAIL"
  exit !(time_ok && memory_ok && render_ok)
}'
