#!/usr/bin/env bash
# What the built program decides from documents whose reading is the question, and what the
# duplicated-key check costs, beside another build (BEFORE) where one is given:
#  1. the documents of bench/reading_verdicts.py (a signature field lost in an object stream whose
#     note names another object, documents that readers read two ways, certifications only a page
#     reaches): pdfsig's count of valid signatures in each, and the first line of what
#     has-pades-signatures, prepare (both scopes) and a signature placed by hand answer, with
#     whether an output was written;
#  2. bench/duplicated_keys.py streams (16 object streams, each a dictionary holding a key twice
#     and 64 MiB of blanks: 1 MB): has-pades-signatures' answer, peak resident memory and wall
#     time (/usr/bin/time); POST /seal of it through the Local API (status, time, the server's peak
#     resident memory above its start); with CGROUP=1 (root, a writable memory controller) the
#     command in a memory group limited to LIMIT bytes (default 256 MiB): status, the group's peak
#     and the kernel's kills;
#  3. bench/duplicated_keys.py keys (100,000 dictionaries each holding a key twice alike, 48 MiB):
#     has-pades-signatures' answer, peak and time;
#  4. bench/duplicated_keys.py packed (16,000 dictionaries each holding a key twice alike, all in one
#     object stream, noted together in the one step that reads it): has-pades-signatures' answer,
#     peak and time;
#  5. bench/reading_cost.py documents (a damaged file of many trailers that do not end, an object
#     stream listing 16,000 objects twice alike): has-pades-signatures' answer, peak and time.
#
#   bench/reading_verdicts.sh BUILD_DIR     (UXM=path: another build of the program; BEFORE=path)
#
# BUILD_DIR holds bench/register_driver (configure with -DNORVANTA_BENCH=ON -DNORVANTA_TESTS=ON),
# the service stand-in that answers and signs.
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR}
bench=$(cd "$(dirname "$0")" && pwd)
source "$bench/common.sh"
source "$bench/measure.sh"
require_driver "$uxm"
require_tools qpdf pdfsig openssl python3 curl /usr/bin/time
programs=("$uxm")
[[ -n ${BEFORE:-} ]] && programs=("$BEFORE" "$uxm")
start_stand_in "$build"
if [[ ${CGROUP:-0} == 1 ]]; then
  limit=${LIMIT:-268435456}
  memory_group reading "$limit"
  [[ -e $group/memory.memsw.limit_in_bytes ]] && echo "$limit" >"$group/memory.memsw.limit_in_bytes"
fi
mkdir "$work/docs"
python3 "$bench/reading_verdicts.py" "$work/cert.pem" "$work/key.pem" "$work/docs"

# answer PROGRAM WORDS...: the first line the program printed, or "wrote an output".
answer() {
  local program=$1
  shift
  rm -f "$work/out.pdf"
  local said
  said=$("$program" "$@" --api "$api" --api-key bench 2>/dev/null | head -n 1) || true
  [[ -s $work/out.pdf ]] && said="wrote an output (pdfsig: $(pdfsig "$work/out.pdf" 2>/dev/null | grep -c 'Signature is Valid') valid)"
  echo "${said:0:150}"
}

echo "1. Reading verdicts"
for doc in "$work"/docs/*.pdf; do
  echo "$(basename "$doc" .pdf) (pdfsig: $(pdfsig "$doc" 2>/dev/null | grep -c 'Signature is Valid') valid)"
  for program in "${programs[@]}"; do
    echo "  $program"
    echo "    has-pades-signatures: $(answer "$program" has-pades-signatures "$doc")"
    echo "    prepare:              $(answer "$program" prepare "$doc" -o "$work/out.pdf")"
    echo "    prepare --scope sign: $(answer "$program" prepare "$doc" --scope sign -o "$work/out.pdf")"
    echo "    sign by hand:         $(answer "$program" sign "$doc" --additional-page=false --page 1 -o "$work/out.pdf")"
  done
done

# timed PROGRAM WORDS...: the first line it printed, its status, peak resident memory and wall time.
timed() {
  local program=$1
  shift
  /usr/bin/time -f '%x %M %e' -o "$work/time.txt" "$program" "$@" --api "$api" --api-key bench >"$work/said.txt" 2>/dev/null || true
  read -r status kib seconds < <(tail -n 1 "$work/time.txt")
  printf 'status %s, peak %d MiB, %s s: %s\n' "$status" $((kib / 1024)) "$seconds" "$(head -c 200 "$work/said.txt" | head -n 1)"
}

# made KIND TITLE: the document of duplicated_keys.py KIND in $work/KIND.pdf, announced.
made() {
  python3 "$bench/duplicated_keys.py" "$1" "$work/$1.pdf"
  printf '\n%s\n  %s bytes\n' "$2" "$(stat -c %s "$work/$1.pdf")"
}

made streams "2. Sixteen object streams of 64 MiB of blanks"
for program in "${programs[@]}"; do
  echo "  $program"
  echo "    has-pades-signatures: $(timed "$program" has-pades-signatures "$work/streams.pdf")"
  start_local_api "$program"
  sleep 0.5
  start=$(awk '/VmRSS/ { print int($2 / 1024) }' "/proc/$local_api_pid/status")
  echo 5 >"/proc/$local_api_pid/clear_refs"
  seal=$(curl -s -o /dev/null -w '%{http_code} in %{time_total} s' -X POST -H 'Content-Type: application/pdf' \
    --data-binary "@$work/streams.pdf" "$local_api/seal" || true)
  peak=$(awk '/VmHWM/ { print int($2 / 1024) }' "/proc/$local_api_pid/status")
  echo "    POST /seal: $seal, the server's peak $((peak - start)) MiB above its start ($start MiB)"
  kill "$local_api_pid"
  wait "$local_api_pid" 2>/dev/null || true
  if [[ ${CGROUP:-0} == 1 ]]; then
    sh -c "$enter" "$group" "$program" has-pades-signatures "$work/streams.pdf" --api "$api" --api-key bench \
      >"$work/said.txt" 2>/dev/null && status=0 || status=$?
    kills=$(grep -h oom_kill "$group/memory.events" "$group/memory.oom_control" 2>/dev/null | awk '$1 == "oom_kill" { print $2 }' | head -1 || true)
    echo "    in a group of $limit bytes: status $status, the group's peak $(($(cat "$group/$peak_file") / 1048576)) MiB, kills by the kernel ${kills:-0}: $(head -n 1 "$work/said.txt")"
    [[ $peak_file == memory.max_usage_in_bytes ]] && echo 0 >"$group/$peak_file"
  fi
done

made keys "3. 100,000 dictionaries holding a key twice alike"
for program in "${programs[@]}"; do
  echo "  $program: has-pades-signatures: $(timed "$program" has-pades-signatures "$work/keys.pdf")"
done

made packed "4. 16,000 dictionaries holding a key twice alike in one object stream"
for program in "${programs[@]}"; do
  echo "  $program: has-pades-signatures: $(timed "$program" has-pades-signatures "$work/packed.pdf")"
done

for kind in trailers listed; do
  python3 "$bench/reading_cost.py" "$kind" "$work/$kind.pdf"
  printf '\n5. %s (%s bytes)\n' "$kind" "$(stat -c %s "$work/$kind.pdf")"
  for program in "${programs[@]}"; do
    echo "  $program: has-pades-signatures: $(timed "$program" has-pades-signatures "$work/$kind.pdf")"
  done
done
