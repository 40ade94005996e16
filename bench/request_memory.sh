#!/usr/bin/env bash
# What a one-page signing request holds: for each figure of --request-document-bytes (LIMITS,
# default 1M to 24M), the status of POST /seal, /sign, /prepare?scope=sign and /prepare of a
# one-page document (a page of 400 KB, make_large_pdf.py) and of a tiny one-page document, against
# the service stand-in. The smallest figure answered 200 is what the road counts at its peak (the
# request's memory account, or its documents' counts where that is more). Past it the 413 says
# what the request needed and the flag: printed once per figure.
#
#   bench/request_memory.sh [BUILD_DIR]        (UXM=path: another build of the program)
#
# BUILD_DIR needs -DNORVANTA_BENCH=ON and -DNORVANTA_TESTS=ON (the stand-in).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
source "$root/bench/common.sh"
source "$root/bench/measure.sh"
require_built request_memory.sh
start_stand_in "$build"
python3 "$root/bench/make_large_pdf.py" "$work/page.pdf" 1 >/dev/null
printf '%%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]>>endobj\ntrailer<</Root 1 0 R>>\n%%%%EOF\n' >"$work/tiny.pdf"
for limit in ${LIMITS:-1M 2M 3M 4M 6M 8M 12M 16M 18M 20M 24M}; do
  start_local_api "$uxm" --request-document-bytes "$limit"
  line="$limit:" refusal=
  for doc in tiny page; do
    for route in /seal /sign "/prepare?scope=sign" /prepare; do
      status=$(curl -s -o "$work/answer" -w '%{http_code}' -X POST -H 'Content-Type: application/pdf' \
        -H 'Authorization: Bearer bench' --data-binary "@$work/$doc.pdf" "$local_api$route")
      line="$line $doc$route=$status"
      [[ $status == 413 && -z $refusal ]] && refusal=$(head -c 200 "$work/answer")
    done
  done
  echo "$line"
  [[ -n $refusal ]] && echo "  413: $refusal"
  kill "$local_api_pid"
  wait "$local_api_pid" 2>/dev/null || true
done
