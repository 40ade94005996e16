#!/usr/bin/env bash
# Commands that read their document from standard input or a pipe, against the same commands
# given the file: `uxm hash` and `uxm sign --no-prepare` of a prepared ~100 MB PDF (250 pages,
# made at run time), from the file, from standard input redirected from the file, and through a
# pipe (`cat f | uxm ... -`), against the service stand-in answering at once. Goal: standard input
# and the pipe within 1.2 times the file. The ratios are paired medians over RUNS rounds
# (default 5); every signed output must carry a valid signature over the whole file.
#
#   bench/standard_input.sh BUILD_DIR [PAGES] [RUNS]       (UXM=path: another build)
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR [PAGES] [RUNS]}
pages=${2:-250}
runs=${3:-5}
source "$(dirname "$0")/measure.sh"
uxm=${UXM:-$build/uxm}
require_driver "$uxm"
require_tools pdfsig openssl python3 /usr/bin/time

make_input "$pages" '{"signaturePlacement":"manual"}'
start_stand_in "$build"
"$uxm" prepare "$input" -o "$work/prepared.pdf" --scope sign --api "$api" --api-key bench
prepared=$work/prepared.pdf
echo "prepared document: $(stat -c %s "$prepared") bytes"

sign_args=(--no-prepare --api "$api" --api-key bench)
for run in $(seq "$runs"); do
  read -r wall rss < <(measure "$uxm" hash "$prepared" --api "$api" --api-key bench)
  record "hash file" "$wall" "$rss"
  read -r wall rss < <(measure sh -c 'exec "$0" hash - --api "$1" --api-key bench < "$2"' "$uxm" "$api" "$prepared")
  record "hash stdin" "$wall" "$rss"
  read -r wall rss < <(measure sh -c 'cat "$2" | "$0" hash - --api "$1" --api-key bench' "$uxm" "$api" "$prepared")
  record "hash pipe" "$wall" "$rss"

  rm -f "$work/s.pdf"
  read -r wall rss < <(measure "$uxm" sign "$prepared" -o "$work/s.pdf" "${sign_args[@]}")
  record "sign file" "$wall" "$rss"
  check_signed "sign file" "$work/s.pdf"
  rm -f "$work/s.pdf"
  read -r wall rss < <(measure sh -c 'exec "$0" sign - -o "$2" --no-prepare --api "$1" --api-key bench < "$3"' \
    "$uxm" "$api" "$work/s.pdf" "$prepared")
  record "sign stdin" "$wall" "$rss"
  check_signed "sign stdin" "$work/s.pdf"
  rm -f "$work/s.pdf"
  read -r wall rss < <(measure sh -c 'cat "$3" | "$0" sign - -o "$2" --no-prepare --api "$1" --api-key bench' \
    "$uxm" "$api" "$work/s.pdf" "$prepared")
  record "sign pipe" "$wall" "$rss"
  check_signed "sign pipe" "$work/s.pdf"
done

echo
for command in hash sign; do
  printf '%-5s file %.2f s, standard input %.2f s (%.2fx), pipe %.2f s (%.2fx); peak %s / %s / %s KiB\n' "$command" \
    "$(median "$command file")" "$(median "$command stdin")" "$(paired "$command stdin" "$command file")" \
    "$(median "$command pipe")" "$(paired "$command pipe" "$command file")" \
    "${peak[$command file]}" "${peak[$command stdin]}" "${peak[$command pipe]}"
done
