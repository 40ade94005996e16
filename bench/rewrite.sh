#!/usr/bin/env bash
# Time and memory of the processed-document rewrite against qpdf doing the same work
# (RC4 128-bit encryption, stream data copied as it is) on a ~200 MB PDF made at run time:
# 500 pages, each showing one incompressible (random, unfiltered) 320x416 RGB image.
#
#   bench/rewrite.sh BUILD_DIR [PAGES] [RUNS]
#   bench/rewrite.sh --commands BUILD_DIR [PAGES] [RUNS]
#
# BUILD_DIR holds bench/rewrite_driver (configure with -DNORVANTA_BENCH=ON). The sides run in
# turn, RUNS rounds (default 5), under /usr/bin/time -v; the ratio is the paired median (the
# median of each round's ratio) and the highest peak memory counts. Passes when our wall time is at most 1.2 times qpdf's, our peak memory at most
# twice the file, and a few pages of both outputs render like the input (pdftoppm).
#
# With --commands, the whole command a user runs takes the driver's place: `uxm prepare in.pdf
# -o out.pdf` (register scope) against the service stand-in answering at once (BUILD_DIR also
# needs -DNORVANTA_TESTS=ON for it), and beside it the Local API's POST /prepare of the same
# file through curl. Passes when the command's wall time is at most 1.3 times qpdf's and the
# Local API's at most 1.2 times the command's, with the same rendering check.
set -euo pipefail

commands=0
if [[ ${1:-} == --commands ]]; then
  commands=1
  shift
fi
build=${1:?usage: $0 [--commands] BUILD_DIR [PAGES] [RUNS]}
pages=${2:-500}
runs=${3:-5}
driver="$build/bench/rewrite_driver"
source "$(dirname "$0")/measure.sh"
if ((commands)); then
  require_driver "$build/uxm"
  require_tools qpdf pdftoppm python3 /usr/bin/time curl openssl
else
  require_driver "$driver"
  require_tools qpdf pdftoppm python3 /usr/bin/time
fi

# The input: written directly, so the image data is exactly what we put in.
make_input "$pages"
qpdf --check "$input" >/dev/null
if ((commands)); then
  start_stand_in "$build"
  start_local_api "$build/uxm"
fi

for ((run = 1; run <= runs; run++)); do
  if ((commands)); then
    read -r wall rss < <(measure "$build/uxm" prepare "$input" -o "$work/ours.pdf" --api "$api" --api-key bench)
    record ours "$wall" "$rss"
    post_document "$input" "$local_api/prepare" "$work/api.pdf"
    read -r wall rss < <(measure "${post[@]}")
    record api "$wall" "$rss"
    qpdf --check "$work/api.pdf" >/dev/null
  else
    read -r wall rss < <(measure "$driver" "$input" "$work/ours.pdf")
    record ours "$wall" "$rss"
  fi
  read -r wall rss < <(measure qpdf --allow-weak-crypto --stream-data=preserve \
    --encrypt "" owner 128 -- "$input" "$work/qpdf.pdf")
  record qpdf "$wall" "$rss"
done

# A few pages of each output render exactly like the input.
render_ok=1
for page in 1 $(((pages + 1) / 2)) "$pages"; do
  for pdf in input ours qpdf $( ((commands)) && echo api); do
    pdftoppm -r 18 -f "$page" -l "$page" "$work/$pdf.pdf" "$work/$pdf-$page"
  done
  want=$(cat "$work"/input-"$page"*.ppm | md5sum)
  for pdf in ours qpdf $( ((commands)) && echo api); do
    got=$(cat "$work"/$pdf-"$page"*.ppm | md5sum)
    if [[ $got != "$want" ]]; then
      echo "page $page of the $pdf output renders differently" >&2
      render_ok=0
    fi
  done
done

server_kib=0
((commands)) && server_kib=$(awk '/VmHWM/ { print $2 }' "/proc/$local_api_pid/status")

awk -v size="$size" -v pages="$pages" -v ours="$(median ours)" -v qpdf="$(median qpdf)" \
    -v ratio="$(paired ours qpdf)" -v commands="$commands" -v api="$(median api)" \
    -v api_ratio="$(paired api ours)" -v server_kib="$server_kib" \
    -v ours_kib="${peak[ours]}" -v qpdf_kib="${peak[qpdf]}" -v render_ok="$render_ok" 'BEGIN {
  mib = size / 1048576
  name = commands ? "uxm prepare" : "ours"
  limit = commands ? 1.3 : 1.2
  printf "input: %d pages, %.1f MiB\n", pages, mib
  printf "%s: %.2f s, peak %.0f MiB (%.2fx the file)\n", name, ours, ours_kib / 1024, ours_kib * 1024 / size
  printf "qpdf: %.2f s, peak %.0f MiB (%.2fx the file)\n", qpdf, qpdf_kib / 1024, qpdf_kib * 1024 / size
  time_ok = ratio <= limit
  memory_ok = ours_kib * 1024 <= 2 * size
  printf "wall time %s/qpdf (paired median): %.2f (limit %.2f) %s\n", name, ratio, limit, time_ok ? "ok" : "FAIL"
  if (commands) {
    printf "Local API POST /prepare: %.2f s, server peak %.0f MiB\n", api, server_kib / 1024
    printf "wall time POST /prepare / uxm prepare (paired median): %.2f (limit 1.20) %s\n", api_ratio, api_ratio <= 1.2 ? "ok" : "FAIL"
    time_ok = time_ok && api_ratio <= 1.2
  }
  printf "peak memory ours/file: %.2f (limit 2.00) %s\n", ours_kib * 1024 / size, memory_ok ? "ok" : "FAIL"
  printf "rendering of pages 1, middle and last: %s\n", render_ok ? "same" : "FAIL"
  exit !(time_ok && memory_ok && render_ok)
}'
