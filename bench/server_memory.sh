#!/usr/bin/env bash
# The Local API's memory for documents under load: one request naming ten 400 MiB links, then
# ten concurrent 512 MiB chunked uploads, against a server given a 1 GiB document budget.
# Prints every answer's status (413 past the request's limit, 503 when the budget is full, or
# what the operation answers once the documents are read) and the server's peak memory, which
# stays under the budget plus 200 MiB: each document is counted three times, as read and as what
# the operation holds beside it while it works.
#
# Then the memory of a server over time (bench/server_memory_timeline.sh): its resident memory
# at start, at the end of a 90 s mixed load of about 125 clients, and 60 s and 120 s after, which
# must come back to within 100 MiB of the start and not grow while idle.
#
#   bench/server_memory.sh [BUILD_DIR]      (PARTS=timeline: the timeline alone)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
source "$root/bench/common.sh"
require_built server_memory.sh fake

[ -n "${KEEP_LOG:-}" ] && trap 'cp "$work/server.log" "$KEEP_LOG"; cleanup' EXIT
if [ "${PARTS:-all}" = timeline ]; then
  exec "$root/bench/server_memory_timeline.sh" "$build"
fi

start_account_fake

# The linked documents: a sparse 400 MiB file served over HTTP.
mkdir "$work/files"
truncate -s 400M "$work/files/doc.pdf"
files_port=$(free_port)
python3 -m http.server "$files_port" --bind 127.0.0.1 --directory "$work/files" >/dev/null 2>&1 &
pids+=($!)

port=$(free_port)
"$uxm" server -p "$port" --api "$api" --api-key bench --document-memory $((1024 * 1024 * 1024)) 2>"$work/server.log" &
server=$!
pids+=($server)
url=http://127.0.0.1:$port
for _ in $(seq 200); do curl -fs -o /dev/null "$url/openapi.yaml" && break; sleep 0.05; done
for _ in $(seq 200); do curl -fs -o /dev/null "http://127.0.0.1:$files_port/doc.pdf" -r 0-0 && break; sleep 0.05; done

key=$(printf '0%.0s' $(seq 64))
link="http://127.0.0.1:$files_port/doc.pdf"
form=$(for _ in $(seq 10); do printf 'files=%s&' "$link"; done)
links_status=$(curl -s -o /dev/null -w '%{http_code}' -X POST -H 'Content-Type: application/x-www-form-urlencoded' \
  --data "${form%&}" "$url/request/create?encryption-key=$key")
links_peak=$(awk '/VmHWM/ { print $2, $3 }' "/proc/$server/status")

# Ten PDFs of 512 MiB verified at once on a second server under a 6 GiB budget: the engine reads
# and hashes each whole, so its peak shows what a document really costs.
python3 "$root/bench/make_large_pdf.py" "$work/large.pdf" 1280
port2=$(free_port)
"$uxm" server -p "$port2" --api "$api" --api-key bench --document-memory 6G 2>"$work/server2.log" &
server2=$!
pids+=($server2)
for _ in $(seq 200); do curl -fs -o /dev/null "http://127.0.0.1:$port2/openapi.yaml" && break; sleep 0.05; done
for i in $(seq 10); do
  curl -s -o /dev/null -w '%{http_code}\n' -X POST -H 'Content-Type: application/pdf' --data-binary "@$work/large.pdf" \
    "http://127.0.0.1:$port2/verify" >"$work/verify.$i" &
done
wait $(jobs -p | tail -n 10) 2>/dev/null || true
verifies=$(cat "$work"/verify.* | sort | uniq -c | awk '{ printf "%s x %s  ", $1, $2 }')
verify_peak=$(awk '/VmHWM/ { print $2, $3 }' "/proc/$server2/status")
kill "$server2"

# Ten uploads of 512 MiB at once, chunked (no announced length).
for i in $(seq 10); do
  head -c $((512 * 1024 * 1024)) /dev/zero |
    curl -s -o /dev/null -w '%{http_code}\n' -X POST -H 'Content-Type: application/pdf' -H 'Transfer-Encoding: chunked' \
      --data-binary @- "$url/request/create?encryption-key=$key" >"$work/upload.$i" &
done
wait $(jobs -p | tail -n 10) 2>/dev/null || true
uploads=$(cat "$work"/upload.* | sort | uniq -c | awk '{ printf "%s x %s  ", $1, $2 }')

peak=$(awk '/VmHWM/ { print $2, $3 }' "/proc/$server/status")
echo "one request naming ten 400 MiB links: $links_status (server peak memory after it: $links_peak)"
echo "ten concurrent 512 MiB chunked uploads: $uploads"
echo "document budget: 1048576 kB; server peak memory: $peak"
echo "ten concurrent 512 MiB PDFs to /verify: $verifies"
echo "document budget: 6291456 kB; server peak memory: $verify_peak"

echo
"$root/bench/server_memory_timeline.sh" "$build"
