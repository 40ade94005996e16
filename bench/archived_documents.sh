#!/usr/bin/env bash
# CPU time and peak memory of the roads of archived documents, on a ~200 MB PDF (500 pages, made
# at run time, see make_large_pdf.py) against the service stand-in with its archive
# (bench/register_driver serve):
#   - `uxm sign --vellumark`: prepared with the QR code, stored in the archive, compared with the
#     archived copy, signed, the signed version appended; beside `uxm sign` of the same file;
#   - `uxm download` of the archived, signed document (two pieces in the archive);
#   - the Local API's GET /download of it and its POST /sign of the input, with and without the
#     QR code, counted in the server's own CPU time (read from /proc before and after each
#     request) and peak memory (reset before each request).
# The sides run in turn, RUNS rounds (default 5); ratios are paired medians (the median of each
# round's ratio) and the highest peak memory counts. Goals: a download at most 1.5 times the CPU
# of signing the same document, on either front, with the command's peak at most 1.5 times the
# document; signing with the QR code at most twice the document at its peak. Compare two builds
# with UXM=path (the stand-in stays this build's). Every download must be the archived document
# byte for byte, and every signed output carry a valid signature over the whole file (pdfsig).
#
#   bench/archived_documents.sh BUILD_DIR [PAGES] [RUNS]
#
# BUILD_DIR holds bench/register_driver (configure with -DNORVANTA_TESTS=ON -DNORVANTA_BENCH=ON).
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR [PAGES] [RUNS]}
pages=${2:-500}
runs=${3:-5}
source "$(dirname "$0")/measure.sh"
uxm=${UXM:-$build/uxm}
require_driver "$uxm"
require_tools pdfsig curl cmp openssl python3 /usr/bin/time

make_input "$pages"
start_stand_in "$build"
start_local_api "$uxm"
service=(--api "$api" --api-key bench)

# The archived document: signed once with the QR code, whose link leads to the archive's copy.
"$uxm" sign "$input" --vellumark -o "$work/archived.pdf" "${service[@]}"
link=$("$uxm" info "$work/archived.pdf" "${service[@]}" | python3 -c 'import json, sys; print(json.load(sys.stdin)["digital_archive_uri"])')
echo "input: $size bytes; archived document: $(stat -c %s "$work/archived.pdf") bytes"

# same NAME FILE: stops unless FILE is the archived document.
same() {
  cmp -s "$2" "$work/archived.pdf" || { echo "$1: the download differs from the archived document" >&2; exit 1; }
}

# server_request NAME CURL_ARGS...: one request to the Local API, recorded with the server's CPU
# time and its peak memory during the request.
ticks=$(getconf CLK_TCK)
server_cpu() { awk -v t="$ticks" '{ print ($14 + $15) / t }' "/proc/$local_api_pid/stat"; }
server_request() {
  local name=$1 before after
  shift
  echo 5 >"/proc/$local_api_pid/clear_refs"
  before=$(server_cpu)
  curl -sS -f -H 'Authorization: Bearer bench' "$@"
  after=$(server_cpu)
  record "$name" "$(awk -v a="$after" -v b="$before" 'BEGIN { print a - b }')" \
    "$(awk '/VmHWM/ { print $2 }' "/proc/$local_api_pid/status")"
}

for ((run = 1; run <= runs; run++)); do
  read -r cpu kib < <(measure_cpu "$uxm" sign "$input" -o "$work/signed.pdf" "${service[@]}")
  record sign "$cpu" "$kib"
  check_signed sign "$work/signed.pdf"
  read -r cpu kib < <(measure_cpu "$uxm" sign "$input" --vellumark -o "$work/vellumark.pdf" "${service[@]}")
  record vellumark "$cpu" "$kib"
  check_signed vellumark "$work/vellumark.pdf"
  read -r cpu kib < <(measure_cpu "$uxm" download "$link" -o "$work/downloaded.pdf" "${service[@]}")
  record download "$cpu" "$kib"
  same download "$work/downloaded.pdf"
  server_request "POST /sign" -X POST -H 'Content-Type: application/pdf' -T "$input" -o "$work/api-signed.pdf" \
    "$local_api/sign"
  check_signed "POST /sign" "$work/api-signed.pdf"
  server_request "POST /sign vellumark" -X POST -H 'Content-Type: application/pdf' -T "$input" \
    -o "$work/api-vellumark.pdf" "$local_api/sign?vellumark=true"
  check_signed "POST /sign vellumark" "$work/api-vellumark.pdf"
  server_request "GET /download" -G --data-urlencode "file=$link" -o "$work/api-downloaded.pdf" "$local_api/download"
  same "GET /download" "$work/api-downloaded.pdf"
done

awk -v size="$size" -v sign="$(median sign)" -v sign_kib="${peak[sign]}" \
    -v vm="$(median vellumark)" -v vm_kib="${peak[vellumark]}" -v vm_to_sign="$(paired vellumark sign)" \
    -v dl="$(median download)" -v dl_kib="${peak[download]}" -v dl_to_sign="$(paired download sign)" \
    -v api_sign="$(median "POST /sign")" -v api_sign_kib="${peak["POST /sign"]}" \
    -v api_vm="$(median "POST /sign vellumark")" -v api_vm_kib="${peak["POST /sign vellumark"]}" \
    -v api_dl="$(median "GET /download")" -v api_dl_kib="${peak["GET /download"]}" \
    -v api_ratio="$(paired "GET /download" "POST /sign")" 'BEGIN {
  mib = 1048576
  printf "input: %.1f MiB; CPU seconds (medians) and peak memory\n", size / mib
  printf "uxm sign:              %6.2f s, peak %5.0f MiB (%.2fx the file)\n", sign, sign_kib / 1024, sign_kib * 1024 / size
  printf "uxm sign --vellumark:  %6.2f s, peak %5.0f MiB (%.2fx the file), %.2fx the CPU of uxm sign\n", vm, vm_kib / 1024, vm_kib * 1024 / size, vm_to_sign
  printf "uxm download:          %6.2f s, peak %5.0f MiB (%.2fx the file)\n", dl, dl_kib / 1024, dl_kib * 1024 / size
  printf "server POST /sign:     %6.2f s, peak %5.0f MiB\n", api_sign, api_sign_kib / 1024
  printf "server POST /sign?vellumark=true: %6.2f s, peak %5.0f MiB\n", api_vm, api_vm_kib / 1024
  printf "server GET /download:  %6.2f s, peak %5.0f MiB\n", api_dl, api_dl_kib / 1024
  ok = 1
  r = dl_to_sign; printf "CPU uxm download / uxm sign: %.2f (goal 1.50) %s\n", r, r <= 1.5 ? "ok" : "FAIL"; ok = ok && r <= 1.5
  r = api_ratio; printf "server CPU GET /download / POST /sign: %.2f (goal 1.50) %s\n", r, r <= 1.5 ? "ok" : "FAIL"; ok = ok && r <= 1.5
  m = dl_kib * 1024 / size; printf "peak memory uxm download / file: %.2f (goal 1.50) %s\n", m, m <= 1.5 ? "ok" : "FAIL"; ok = ok && m <= 1.5
  m = vm_kib * 1024 / size; printf "peak memory uxm sign --vellumark / file: %.2f (goal 2.00) %s\n", m, m <= 2 ? "ok" : "FAIL"; ok = ok && m <= 2
  exit !ok
}'
