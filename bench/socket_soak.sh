#!/usr/bin/env bash
# What the server's sockets keep of answers their callers did not take, under a soak of 300
# callers (bench/socket_soak.py: callers that take their answers, hold them untaken, read them
# below the least pace or half-close while they are written, among garbage and idle ones), all on
# POST /prepare against the fake service. Samples every 30 s the server's sockets that hold bytes:
# orphaned ones, ones whose caller has left, and ones still being taken; and counts how the
# below-pace callers' connections ended. Goal: no orphaned socket and none whose caller has left
# holds bytes, those being taken hold only what callers within their idle period have yet to take,
# and every below-pace caller is reset.
#
#   bench/socket_soak.sh [BUILD_DIR]        SOAK_SECONDS (default 600), UXM=path (another build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
source "$root/bench/common.sh"
require_built socket_soak.sh fake

python3 "$root/bench/make_large_pdf.py" "$work/small.pdf" 0 >/dev/null
python3 "$root/bench/make_large_pdf.py" "$work/large.pdf" 2 >/dev/null
start_account_fake
port=$(free_port)
"$uxm" server -p "$port" --api "$api" --api-key bench 2>"$work/server.log" &
pids+=($!)
for _ in $(seq 200); do curl -fs -o /dev/null "http://127.0.0.1:$port/openapi.yaml" && break; sleep 0.05; done
PYTHONPATH="$root/bench" python3 "$root/bench/socket_soak.py" "$port" "${SOAK_SECONDS:-600}" \
  "$work/small.pdf" "$work/large.pdf"
echo "server's ERROR records: $(grep -c 'level=ERROR' "$work/server.log" || true)"
grep 'level=ERROR' "$work/server.log" | sed 's/.*msg=//' | cut -c1-120 | sort | uniq -c | sort -rn | head -5 || true
