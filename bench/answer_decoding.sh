#!/usr/bin/env bash
# Memory and time of decoding a large service answer: the account answer (GET /user) is an
# object whose member "junk", which no record reads, holds 22 million empty strings (just under
# the 64 MiB cap of an answer). Measured as a user meets it:
#   - `uxm user` on the command line: wall time and peak memory (/usr/bin/time -v), once with a
#     small /user/identity answer and once with the same 64 MiB there too;
#   - the Local API with --document-memory 512M and CALLERS (default 4) callers of GET /user at
#     once: each caller's status (and Retry-After), the longest answer time and the server's
#     peak memory (VmHWM).
# The fake service comes from BUILD_DIR (default build, configured with the tests); the program
# measured is $UXM, by default BUILD_DIR's uxm (measure a release build: UXM=build-release/uxm).
#
#   bench/answer_decoding.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
source "$root/bench/common.sh"
require_built answer_decoding.sh fake
callers=${CALLERS:-4}
room=${DOCUMENT_MEMORY:-512M}

python3 - "$work/junk.json" <<'PY'
import sys
with open(sys.argv[1], "w") as out:
    out.write('{"email":"bench@example.com","name":"Bench","junk":[')
    out.write(",".join(['""'] * 22_000_000))
    out.write("]}")
PY
echo "answer: $(stat -c %s "$work/junk.json") bytes" >&2

# fake_with IDENTITY_ANSWER: the fake service answering /user with the large answer and
# /user/identity with IDENTITY_ANSWER (a file), every time it is asked.
fake_with() {
  cat >"$work/script.json" <<JSON
{"routes": [{"base": "api", "method": "GET", "path": "/config", "answers": [{"json": {"client_versions": {}}}]},
            {"base": "api", "method": "GET", "path": "/user", "answers": [{"body_file": "$work/junk.json"}]},
            {"base": "api", "method": "GET", "path": "/user/identity", "answers": [{"body_file": "$1"}]}]}
JSON
  start_fake "$work/script.json"
}

# The command line. A second /user/identity answer of the same 64 MiB is an object, not a list:
# the command then fails as it must, after decoding it.
echo '[]' >"$work/identities.json"
for identities in "$work/identities.json" "$work/junk.json"; do
  fake_with "$identities"
  report="$work/time.txt"
  status=0
  /usr/bin/time -v "$uxm" user --api "$api" --api-key bench >"$work/user.out" 2>"$report" || status=$?
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {
    n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s }' "$report")
  rss=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$report")
  echo "uxm user (/user/identity $(stat -c %s "$identities") bytes): exit $status, ${wall} s, peak $((rss / 1024)) MiB"
  kill "${pids[-1]}"; wait "${pids[-1]}" 2>/dev/null || true
  unset 'pids[-1]'
done

# The Local API.
fake_with "$work/identities.json"
port=$(free_port)
"$uxm" server -p "$port" --api "$api" --api-key bench --document-memory "$room" 2>"$work/server.log" &
server=$!
pids+=("$server")
for _ in $(seq 200); do curl -fs -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.05; done
rss_before=$(awk '/VmRSS/ { print $2 }' "/proc/$server/status")
start=$(date +%s.%N)
for i in $(seq "$callers"); do
  curl -s -o /dev/null -D "$work/headers.$i" -w "%{http_code} %{time_total}\n" --max-time 600 \
    -H "Authorization: caller-$i" "http://127.0.0.1:$port/user" >"$work/caller.$i" &
done
wait_callers() {
  local i
  for i in $(seq "$callers"); do
    while [ ! -s "$work/caller.$i" ]; do sleep 0.1; done
  done
}
wait_callers
end=$(date +%s.%N)
peak=$(awk '/VmHWM/ { print $2 }' "/proc/$server/status")
for i in $(seq "$callers"); do
  read -r code seconds <"$work/caller.$i"
  retry=$(awk -F': ' 'tolower($1) == "retry-after" { gsub("\r", "", $2); print " Retry-After " $2 }' "$work/headers.$i")
  echo "caller $i: $code in ${seconds} s${retry}"
done
echo "Local API, --document-memory $room, $callers callers: all answered in $(echo "$end - $start" | bc) s," \
  "server peak $((peak / 1024)) MiB (idle before: $((rss_before / 1024)) MiB)"
