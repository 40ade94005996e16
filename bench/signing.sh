#!/usr/bin/env bash
# Time and memory of signing a ~200 MB, 500-page PDF (made at run time, see make_large_pdf.py):
# our prepare + finalize with a local OpenSSL signer in place of the service, side by side with
# `pdfsig -add-signature` (NSS database made here) and `podofosign` on the same file.
#
#   bench/signing.sh BUILD_DIR [PAGES] [RUNS]
#   bench/signing.sh --commands BUILD_DIR [PAGES] [RUNS]
#
# BUILD_DIR holds bench/signing_driver (configure with -DNORVANTA_BENCH=ON). The programs run
# in turn, RUNS rounds (default 5), under /usr/bin/time -v; the ratios are paired medians (the
# median of each round's ratio) and the highest peak memory counts. Targets: wall time at most 0.5x pdfsig's and 0.3x podofosign's, peak memory at most
# twice the file. Every output must carry a valid signature over the whole file (pdfsig).
#
# With --commands, the whole commands a user runs take the driver's place, against the service
# stand-in answering at once (BUILD_DIR also needs -DNORVANTA_TESTS=ON for it): the one-step
# `uxm sign in.pdf -o out.pdf`, `uxm sign prepared.pdf --no-prepare` of the file prepared once
# with `uxm prepare --scope sign`, and the Local API's POST /sign of the input through curl.
# Targets: the one-step command at most 0.5x pdfsig's and 0.6x podofosign's wall time; the
# second step at most the one-step command's, with peak memory at most 1.5 times the file; the
# Local API at most 1.2 times the one-step command.
set -euo pipefail

commands=0
if [[ ${1:-} == --commands ]]; then
  commands=1
  shift
fi
build=${1:?usage: $0 [--commands] BUILD_DIR [PAGES] [RUNS]}
pages=${2:-500}
runs=${3:-5}
driver="$build/bench/signing_driver"
source "$(dirname "$0")/measure.sh"
if ((commands)); then
  require_driver "$build/uxm"
  require_tools curl
else
  require_driver "$driver"
fi
require_tools pdfsig certutil pk12util openssl python3 /usr/bin/time
have_podofo=1
command -v podofosign >/dev/null || { echo "podofosign missing: compared with pdfsig only" >&2; have_podofo=0; }

make_input "$pages" '{"signaturePlacement":"manual"}'

# One RSA key and certificate for every signer; pdfsig reads them from an NSS database.
make_signer
openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/cert.pem" -name bench -passout pass: -out "$work/id.p12"
mkdir "$work/nss"
certutil -N -d "sql:$work/nss" --empty-password
pk12util -i "$work/id.p12" -d "sql:$work/nss" -W "" >/dev/null

run_side() {
  local name=$1 out=$2
  shift 2
  rm -f "$out"
  read -r wall rss < <(measure "$@")
  record "$name" "$wall" "$rss"
  check_signed "$name" "$out"
}

if ((commands)); then
  start_stand_in "$build"
  start_local_api "$build/uxm"
  service=(--api "$api" --api-key bench)
  "$build/uxm" prepare "$input" -o "$work/prepared.pdf" --scope sign "${service[@]}"
  post_document "$input" "$local_api/sign" "$work/api.pdf"
fi

for ((run = 1; run <= runs; run++)); do
  if ((commands)); then
    run_side ours "$work/ours.pdf" "$build/uxm" sign "$input" -o "$work/ours.pdf" "${service[@]}"
    run_side second "$work/second.pdf" "$build/uxm" sign "$work/prepared.pdf" --no-prepare -o "$work/second.pdf" "${service[@]}"
    run_side api "$work/api.pdf" "${post[@]}"
  else
    run_side ours "$work/ours.pdf" "$driver" "$input" "$work/ours.pdf" "$work/cert.pem" "$work/key.pem"
  fi
  run_side pdfsig "$work/pdfsig.pdf" pdfsig -nssdir "sql:$work/nss" -add-signature -nick bench "$input" "$work/pdfsig.pdf"
  if ((have_podofo)); then
    run_side podofosign "$work/podofo.pdf" podofosign -in "$input" -out "$work/podofo.pdf" \
      -cert "$work/cert.pem" -pkey "$work/key.pem"
  fi
done

if ((commands)); then
  awk -v size="$size" -v pages="$pages" -v ours="$(median ours)" -v ours_kib="${peak[ours]}" \
      -v second="$(median second)" -v second_kib="${peak[second]}" -v to_ours="$(paired second ours)" \
      -v api="$(median api)" -v api_to_ours="$(paired api ours)" \
      -v server_kib="$(awk '/VmHWM/ { print $2 }' "/proc/$local_api_pid/status")" \
      -v pdfsig="$(median pdfsig)" -v to_pdfsig="$(paired ours pdfsig)" \
      -v podofo="$(median podofosign)" -v to_podofo="$(paired ours podofosign)" 'BEGIN {
    printf "input: %d pages, %.1f MiB\n", pages, size / 1048576
    printf "uxm sign: %.2f s, peak %.0f MiB (%.2fx the file)\n", ours, ours_kib / 1024, ours_kib * 1024 / size
    printf "uxm sign --no-prepare of the prepared file: %.2f s, peak %.0f MiB\n", second, second_kib / 1024
    printf "Local API POST /sign: %.2f s, server peak %.0f MiB\n", api, server_kib / 1024
    printf "pdfsig: %.2f s\n", pdfsig
    ok = 1
    r = to_pdfsig; printf "wall time uxm sign/pdfsig: %.2f (target 0.50) %s\n", r, r <= 0.5 ? "ok" : "FAIL"; ok = ok && r <= 0.5
    if (podofo > 0) {
      printf "podofosign: %.2f s\n", podofo
      r = to_podofo; printf "wall time uxm sign/podofosign: %.2f (target 0.60) %s\n", r, r <= 0.6 ? "ok" : "FAIL"; ok = ok && r <= 0.6
    }
    r = to_ours; printf "wall time second step/one step: %.2f (target 1.00) %s\n", r, r <= 1 ? "ok" : "FAIL"; ok = ok && r <= 1
    m = second_kib * 1024 / size; printf "peak memory second step/file: %.2f (limit 1.50) %s\n", m, m <= 1.5 ? "ok" : "FAIL"; ok = ok && m <= 1.5
    r = api_to_ours; printf "wall time POST /sign / uxm sign: %.2f (target 1.20) %s\n", r, r <= 1.2 ? "ok" : "FAIL"; ok = ok && r <= 1.2
    exit !ok
  }'
  exit
fi

awk -v size="$size" -v pages="$pages" -v ours="$(median ours)" -v ours_kib="${peak[ours]}" \
    -v pdfsig="$(median pdfsig)" -v pdfsig_kib="${peak[pdfsig]}" -v to_pdfsig="$(paired ours pdfsig)" \
    -v podofo="$(median podofosign)" -v podofo_kib="${peak[podofosign]:-0}" \
    -v to_podofo="$(paired ours podofosign)" 'BEGIN {
  printf "input: %d pages, %.1f MiB\n", pages, size / 1048576
  printf "ours: %.2f s, peak %.0f MiB (%.2fx the file)\n", ours, ours_kib / 1024, ours_kib * 1024 / size
  printf "pdfsig: %.2f s, peak %.0f MiB\n", pdfsig, pdfsig_kib / 1024
  ok = 1
  r = to_pdfsig; printf "wall time ours/pdfsig: %.2f (target 0.50) %s\n", r, r <= 0.5 ? "ok" : "FAIL"; ok = ok && r <= 0.5
  if (podofo > 0) {
    printf "podofosign: %.2f s, peak %.0f MiB\n", podofo, podofo_kib / 1024
    r = to_podofo; printf "wall time ours/podofosign: %.2f (target 0.30) %s\n", r, r <= 0.3 ? "ok" : "FAIL"; ok = ok && r <= 0.3
  }
  m = ours_kib * 1024 / size; printf "peak memory ours/file: %.2f (limit 2.00) %s\n", m, m <= 2 ? "ok" : "FAIL"; ok = ok && m <= 2
  exit !ok
}'
