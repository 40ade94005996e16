#!/usr/bin/env bash
# The answers to bodies past --max-body-bytes, announced and chunked, on the routes that read
# their body themselves and on a document route. Prints, for each, the status and the message:
#   - --max-body-bytes 1M: a 2 MB chunked body to POST /identity/create, /request/file/add (a list
#     of links, and a document), /signing-process/create and /request/edit;
#   - --max-body-bytes 64K: a body of 64 KiB and one byte to POST /sign, announced and chunked.
#   - --max-body-bytes 1M: the same 2 MB chunked body to every POST route, the prescription routes
#     included, one line each with its status.
# Goal: 413 in every case, the message naming --max-body-bytes and its figure.
#
#   bench/body_limit.sh [BUILD_DIR]        (UXM=path: another build of the program)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
source "$root/bench/common.sh"
require_built body_limit.sh fake
start_account_fake
head -c 2000000 /dev/zero | tr '\0' 'a' >"$work/2mb"
head -c $((64 * 1024 + 1)) /dev/zero | tr '\0' 'a' >"$work/64k1"

# serve LIMIT: the Local API with that body limit and the prescription routes; sets `url`.
serve() { ENABLE_EPRESCRIPTION=true start_local_api --max-body-bytes "$1"; }
# send NAME FILE TYPE ROUTE [chunked]: one line with the status and the answer's body.
send() {
  local framing=()
  [ "${5:-}" = chunked ] && framing=(-H "Transfer-Encoding: chunked")
  printf '  %-46s %s\n' "$1" "$(curl -s -o "$work/answer" -w '%{http_code}' -X POST -H "Content-Type: $3" \
    "${framing[@]}" --data-binary "@$2" "$url$4" || true) $(head -c 200 "$work/answer")"
}

echo "--max-body-bytes 1M, 2 MB chunked:"
serve 1M
send "/identity/create" "$work/2mb" application/json /identity/create chunked
send "/request/file/add (links)" "$work/2mb" application/json /request/file/add chunked
send "/request/file/add (a document)" "$work/2mb" application/pdf /request/file/add chunked
send "/signing-process/create" "$work/2mb" application/json /signing-process/create chunked
send "/request/edit" "$work/2mb" application/pdf "/request/edit?email=a%40example.com&new-name=B" chunked
echo "  error records: $(grep -c 'level=ERROR' "$work/server.log" || true)"
kill "${pids[-1]}"
echo "--max-body-bytes 64K, 64 KiB + 1 to /sign:"
serve 64K
send "announced" "$work/64k1" application/pdf /sign
send "chunked" "$work/64k1" application/pdf /sign chunked
kill "${pids[-1]}"
echo "--max-body-bytes 1M, 2 MB chunked, every POST route:"
serve 1M
for route in /prepare /sign /identity/create /retract /register /seal /verify /revoke /delete-access /request \
  /request/create /request/edit /request/cancel /request/cancel/all /request/decline/confirm /request/remind \
  /request/list /request/file/add /request/evidence /signing-process/create /signing-process/p1/cancel \
  /org/process-reminder /ePrescription/create /ePrescription/verify /ePrescription/revoke/p1 \
  /ePrescription/lock/p1 /ePrescription/unlock/p1 /ePrescription/cancel/p1/event/e1 /ePrescription/dispense/p1; do
  for type in application/pdf application/json; do
    printf '%s %s\n' "$(curl -s -o /dev/null -w '%{http_code}' -X POST -H "Content-Type: $type" \
      -H "Transfer-Encoding: chunked" --data-binary "@$work/2mb" "$url$route?email=a%40example.com&new-name=B" || true)" \
      "$route ($type)"
  done
done | sort | awk '{ n[$1]++; if ($1 != 413) other = other "    " $0 "\n" } END { for (s in n) printf "  %s: %d\n", s, n[s]; printf "%s", other }'
