#!/usr/bin/env bash
# Time and memory of preparing, registering and signing a ~50 MB PDF (made at run time, see
# make_large_pdf.py) through the operations' Service against the fake service on loopback,
# against one whole-document hashing pass over the same file.
#
#   bench/register.sh BUILD_DIR [PAGES] [RUNS]
#
# BUILD_DIR holds bench/register_driver (configure with -DNORVANTA_TESTS=ON -DNORVANTA_BENCH=ON).
# The modes run in turn, RUNS rounds (default 5); the ratio is the paired median (the median of
# each round's ratio) and the highest peak memory counts, both as the driver measures them around its own work (the fake service runs in a child
# process and is not counted). Targets: wall time under 3x the hashing pass, peak memory under
# 3x the file. The signed output must carry a valid signature over the whole file (pdfsig).
set -euo pipefail

build=${1:?usage: $0 BUILD_DIR [PAGES] [RUNS]}
pages=${2:-125}
runs=${3:-5}
driver="$build/bench/register_driver"
source "$(dirname "$0")/measure.sh"
require_driver "$driver"
require_tools pdfsig openssl python3
make_input "$pages"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" \
  -subj "/CN=Benchmark Signer" -days 2 2>/dev/null

for ((run = 1; run <= runs; run++)); do
  read -r wall kib < <("$driver" hash "$input")
  record hash "$wall" "$kib"
  rm -f "$work/signed.pdf"
  read -r wall kib < <("$driver" flow "$input" "$work/signed.pdf" "$work/cert.pem" "$work/key.pem" 2>"$work/flow.log") ||
    { tail -20 "$work/flow.log" >&2; exit 1; }
  record flow "$wall" "$kib"
  check_signed flow "$work/signed.pdf"
done

awk -v size="$size" -v pages="$pages" -v hash="$(median hash)" -v hash_kib="${peak[hash]}" \
    -v flow="$(median flow)" -v flow_kib="${peak[flow]}" -v ratio="$(paired flow hash)" 'BEGIN {
  printf "input: %d pages, %.1f MiB\n", pages, size / 1048576
  printf "hashing pass: %.3f s, peak %.0f MiB\n", hash, hash_kib / 1024
  printf "prepare + register + sign: %.3f s, peak %.0f MiB\n", flow, flow_kib / 1024
  ok = 1
  r = ratio; printf "wall time flow/hash: %.2f (target 3.00) %s\n", r, r <= 3 ? "ok" : "FAIL"; ok = ok && r <= 3
  m = flow_kib * 1024 / size; printf "peak memory flow/file: %.2f (target 3.00) %s\n", m, m <= 3 ? "ok" : "FAIL"; ok = ok && m <= 3
  exit !ok
}'
