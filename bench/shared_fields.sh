#!/usr/bin/env bash
# What the signature walk costs on a form whose fields share one subtree under many parents of
# other field types (bench/shared_fields.py), beside another build (BEFORE) where one is given:
# has-pades-signatures' answer, status, peak resident memory and wall time (/usr/bin/time), for
# each size of FIELDS (default "4000 16000"), within TIMEOUT seconds (default 300).
#
#   bench/shared_fields.sh BUILD_DIR     (UXM=path: another build of the program; BEFORE=path)
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR}
bench=$(cd "$(dirname "$0")" && pwd)
source "$bench/common.sh"
require_built shared_fields.sh fake
programs=("$uxm")
[[ -n ${BEFORE:-} ]] && programs=("$BEFORE" "$uxm")
start_account_fake
for fields in ${FIELDS:-4000 16000}; do
  python3 "$bench/shared_fields.py" "$work/shared.pdf" "$fields"
  echo "$fields fields, $(stat -c %s "$work/shared.pdf") bytes"
  for program in "${programs[@]}"; do
    /usr/bin/time -f '%x %M %e' -o "$work/time.txt" timeout "${TIMEOUT:-300}" \
      "$program" has-pades-signatures "$work/shared.pdf" --api "$api" --api-key bench >"$work/said.txt" 2>&1 || true
    read -r status kib seconds < <(tail -n 1 "$work/time.txt")
    printf '  %s: status %s, peak %d MiB, %s s: %s\n' "$program" "$status" $((kib / 1024)) "$seconds" \
      "$(head -c 200 "$work/said.txt" | head -n 1)"
  done
done
