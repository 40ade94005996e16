#!/usr/bin/env bash
# Memory and time of decoding large service answers, measured as a user meets them. The account
# answer (GET /user) is an object whose member "junk", which no record reads, holds 22 million
# empty strings (just under the 64 MiB cap of an answer):
#   - `uxm user` on the command line: wall and CPU time, peak memory (/usr/bin/time -v), with a
#     small /user/identity answer, and with the same 64 MiB there too (which is no list: the
#     command fails as it must, once it has decoded it);
#   - the Local API with several callers of GET /user at once, under a --document-memory room:
#     each caller's status (and Retry-After), the time until all are answered and the server's
#     peak memory (VmHWM); with 4 callers in a 512M room, with 3 in the default room, and with 2
#     when /user/identity holds the same 64 MiB;
#   - the Local API in a 500M room with /user/identity a list of about 60 MiB of ordinary
#     identities whose every member is read: what decoding counts in the room against what it
#     holds.
# The fake service comes from BUILD_DIR (default build, configured with the tests); the program
# measured is $UXM, by default BUILD_DIR's uxm (measure a release build: UXM=build-release/uxm,
# and the program before a change the same way).
#
#   bench/answer_decoding.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
source "$root/bench/common.sh"
require_built answer_decoding.sh fake

python3 - "$work/junk.json" "$work/records.json" <<'PY'
import json, sys
with open(sys.argv[1], "w") as out:
    out.write('{"email":"bench@example.com","name":"Bench","junk":[')
    out.write(",".join(['""'] * 22_000_000))
    out.write("]}")
items, size, i = [], 0, 0
while size < 60 * 2**20:
    u = "%08x-0000-4000-8000-%012x" % (i, i)
    items.append(json.dumps({
        "uid": u, "user_uid": u, "issuer": "issuer-of-identities", "status": "verified",
        "verification_url": "https://verify.example.com/v/" + u, "verification_id": u,
        "evidence_url": "https://verify.example.com/e/" + u, "proof": "proof-" + u,
        "name": "Jo Example %d" % i, "given_name": "Jo", "family_name": "Example", "birthday": "1990-01-01",
        "email": "jo%d@example.com" % i, "phone_number": "+41790000000", "signature_level": "QES",
        "signature_jurisdiction": "zertes", "document_type": "passport", "reason": "onboarding",
        "identification_method": "video", "app_domain": "app.example.com"}, separators=(",", ":")))
    size += len(items[-1]) + 1
    i += 1
with open(sys.argv[2], "w") as out:
    out.write("[" + ",".join(items) + "]")
PY
echo '[]' >"$work/identities.json"
size_of() { stat -c %s "$1"; }

# fake_with USER_ANSWER IDENTITY_ANSWER: the fake service (alone in `pids`) answering /user and
# /user/identity with those files, every time it is asked.
fake_with() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  pids=()
  rm -f "$work/fake.txt"
  cat >"$work/script.json" <<JSON
{"routes": [{"base": "api", "method": "GET", "path": "/config", "answers": [{"json": {"client_versions": {}}}]},
            {"base": "api", "method": "GET", "path": "/user", "answers": [{"body_file": "$1"}]},
            {"base": "api", "method": "GET", "path": "/user/identity", "answers": [{"body_file": "$2"}]}]}
JSON
  start_fake "$work/script.json"
}

# command_line USER_ANSWER IDENTITY_ANSWER
command_line() {
  local report="$work/time.txt" status=0 wall rss cpu
  fake_with "$1" "$2"
  /usr/bin/time -v "$uxm" user --api "$api" --api-key bench >/dev/null 2>"$report" || status=$?
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {
    n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s }' "$report")
  rss=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$report")
  cpu=$(awk -F': ' '/User time/ { u = $2 } /System time/ { s = $2 } END { print u + s }' "$report")
  echo "uxm user, answers of $(size_of "$1") and $(size_of "$2") bytes: exit $status, ${wall} s (CPU ${cpu} s)," \
    "peak $((rss / 1024)) MiB"
  [ "$status" -eq 0 ] || grep -m 1 '^Error' "$report" || true
}

# local_api ROOM CALLERS USER_ANSWER IDENTITY_ANSWER: ROOM is a --document-memory value, or
# "default" for none.
local_api() {
  local room=$1 callers=$2 port server i code seconds retry start end peak
  local memory=()
  [ "$room" = default ] || memory=(--document-memory "$room")
  shift 2
  fake_with "$1" "$2"
  port=$(free_port)
  "$uxm" server -p "$port" --api "$api" --api-key bench "${memory[@]}" 2>"$work/server.log" &
  server=$!
  pids+=("$server")
  for _ in $(seq 200); do curl -fs -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.05; done
  rm -f "$work"/caller.* "$work"/headers.*
  start=$(date +%s.%N)
  for i in $(seq "$callers"); do
    curl -s -o /dev/null -D "$work/headers.$i" -w "%{http_code} %{time_total}\n" --max-time 600 \
      "http://127.0.0.1:$port/user" >"$work/caller.$i" &
  done
  for i in $(seq "$callers"); do
    while [ ! -s "$work/caller.$i" ]; do sleep 0.05; done
  done
  end=$(date +%s.%N)
  peak=$(awk '/VmHWM/ { print $2 }' "/proc/$server/status")
  for i in $(seq "$callers"); do
    read -r code seconds <"$work/caller.$i"
    retry=$(awk -F': ' 'tolower($1) == "retry-after" { gsub("\r", "", $2); print ", Retry-After " $2 }' \
      "$work/headers.$i")
    echo "  caller $i: $code in ${seconds} s${retry}"
  done
  echo "Local API, --document-memory $room, $callers callers, answers of $(size_of "$1") and $(size_of "$2") bytes:" \
    "all answered in $(echo "$end - $start" | bc) s, server peak $((peak / 1024)) MiB"
}

echo '{"email":"bench@example.com"}' >"$work/user.json"
command_line "$work/junk.json" "$work/identities.json"
command_line "$work/junk.json" "$work/junk.json"
local_api 512M 4 "$work/junk.json" "$work/identities.json"
local_api default 3 "$work/junk.json" "$work/identities.json"
local_api 512M 2 "$work/junk.json" "$work/junk.json"
local_api 500M 1 "$work/user.json" "$work/records.json"
