#!/usr/bin/env bash
# Time and memory of preparing, registering and signing a ~50 MB PDF (made at run time, see
# make_large_pdf.py) through the operations' Service against the fake service on loopback,
# against one whole-document hashing pass over the same file.
#
#   bench/register.sh BUILD_DIR [PAGES] [RUNS]
#
# BUILD_DIR holds bench/register_driver (configure with -DNORVANTA_TESTS=ON -DNORVANTA_BENCH=ON).
# Each mode runs RUNS times (default 3); the best wall time and the highest peak memory count,
# both as the driver measures them around its own work (the fake service runs in a child
# process and is not counted). Targets: wall time under 3x the hashing pass, peak memory under
# 3x the file. The signed output must carry a valid signature over the whole file (pdfsig).
set -euo pipefail

build=${1:?usage: $0 BUILD_DIR [PAGES] [RUNS]}
pages=${2:-125}
runs=${3:-3}
driver="$build/bench/register_driver"
[[ -x $driver ]] || { echo "missing $driver (build with -DNORVANTA_TESTS=ON -DNORVANTA_BENCH=ON)" >&2; exit 2; }
for tool in pdfsig openssl python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/setup installs it)" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
input="$work/input.pdf"
python3 "$(dirname "$0")/make_large_pdf.py" "$input" "$pages"
size=$(stat -c %s "$input")
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" \
  -subj "/CN=Benchmark Signer" -days 2 2>/dev/null

declare -A best peak
record() {
  local name=$1 wall=$2 kib=$3
  echo "run $run  $name: ${wall} s, ${kib} KiB"
  if [[ -z ${best[$name]:-} ]] || awk -v a="$wall" -v b="${best[$name]}" 'BEGIN { exit !(a < b) }'; then
    best[$name]=$wall
  fi
  ((kib > ${peak[$name]:-0})) && peak[$name]=$kib
  return 0
}

for ((run = 1; run <= runs; run++)); do
  read -r wall kib < <("$driver" hash "$input")
  record hash "$wall" "$kib"
  rm -f "$work/signed.pdf"
  read -r wall kib < <("$driver" flow "$input" "$work/signed.pdf" "$work/cert.pem" "$work/key.pem" 2>"$work/flow.log") ||
    { tail -20 "$work/flow.log" >&2; exit 1; }
  record flow "$wall" "$kib"
  report=$(pdfsig "$work/signed.pdf" 2>&1 || true)
  if ! grep -q "Signature is Valid" <<<"$report" || ! grep -q "Total document signed" <<<"$report"; then
    echo "the signed output does not carry a valid signature over the whole file" >&2
    echo "$report" >&2
    exit 1
  fi
done

awk -v size="$size" -v pages="$pages" -v hash="${best[hash]}" -v hash_kib="${peak[hash]}" \
    -v flow="${best[flow]}" -v flow_kib="${peak[flow]}" 'BEGIN {
  printf "input: %d pages, %.1f MiB\n", pages, size / 1048576
  printf "hashing pass: %.3f s, peak %.0f MiB\n", hash, hash_kib / 1024
  printf "prepare + register + sign: %.3f s, peak %.0f MiB\n", flow, flow_kib / 1024
  ok = 1
  r = flow / hash; printf "wall time flow/hash: %.2f (target 3.00) %s\n", r, r <= 3 ? "ok" : "FAIL"; ok = ok && r <= 3
  m = flow_kib * 1024 / size; printf "peak memory flow/file: %.2f (target 3.00) %s\n", m, m <= 3 ? "ok" : "FAIL"; ok = ok && m <= 3
  exit !ok
}'
