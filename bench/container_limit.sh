#!/usr/bin/env bash
# What the memory bounds follow inside a container: runs the Local API and a piped command in a
# memory control group of their own below the present one, limited to LIMIT bytes (default
# 512 MiB), and prints the document memory the server chose (its start record) and the most that
# `cat doc.pdf | uxm info -` of a SIZE_MB PDF (default 400) held in memory, with the group's peak
# and whether the kernel had to kill for it. Then, in a second group limited to PREPARE_LIMIT
# bytes (default 256 MiB), `uxm prepare` of a PREPARE_PAGES-page PDF (default 500, about 200 MB):
# its status and message, peak resident memory, the group's peak and kills, and whether the
# output is sound (qpdf --check). Needs root and a writable memory controller (version 1 or 2);
# the groups are removed at the end.
#
#   bench/container_limit.sh [BUILD_DIR]        (UXM=path: another build of the program)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
source "$root/bench/common.sh"
require_built container_limit.sh fake
limit=${LIMIT:-536870912}

memory_group limit "$limit"
echo "group $group, limit $(cat "$group/$limit_file") bytes"

cat >"$work/script.json" <<'JSON'
{"routes": [{"base": "api", "method": "GET", "path": "/config", "answers": [{"json": {"client_versions": {}}}]},
            {"base": "api", "method": "GET", "path": "/user", "answers": [{"json": {"email": "bench@example.com"}}]},
            {"base": "api", "method": "GET", "path": "/user/identity", "answers": [{"json": []}]}]}
JSON
start_fake "$work/script.json"

port=$(free_port)
sh -c "$enter" "$group" "$uxm" server -vv -p "$port" --api "$api" --api-key bench >"$work/server.log" 2>&1 &
server=$!
pids+=("$server")
for _ in $(seq 200); do grep -q "Local API listening" "$work/server.log" && break; sleep 0.05; done
echo "server's start record: $(grep -o 'document_memory=.*' "$work/server.log" | sed 's/ span_id=.*//')"
# What it admits: an upload of 150 MB announced, counted three times.
answer=$(python3 - "$port" <<'PY'
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
s.sendall(b"POST /verify HTTP/1.1\r\nHost: bench\r\nContent-Type: application/pdf\r\n"
          b"Content-Length: 150000000\r\nExpect: 100-continue\r\n\r\n")
s.settimeout(30)
print(s.recv(200).split(b"\r\n")[0].decode())
PY
)
echo "server's answer to an announced 150 MB upload: $answer"
kill "$server"
wait "$server" 2>/dev/null || true

size_mb=${SIZE_MB:-400}
python3 "$root/bench/make_large_pdf.py" "$work/document.pdf" $((size_mb * 10 / 4)) >/dev/null
echo "piped document: $(stat -c %s "$work/document.pdf") bytes"
sh -c "$enter" "$group" sh -c 'cat "$0" | "$1" info - --api "$2" >/dev/null 2>&1; echo "status $?" >"$3"' \
  "$work/document.pdf" "$uxm" "$api" "$work/info.status" &
runner=$!
# The most the command held in its memory file, and whether the rest went to a file.
held=0 to_file=no
while kill -0 "$runner" 2>/dev/null; do
  for pid in $(cat "$group/cgroup.procs" 2>/dev/null); do
    [[ $(readlink "/proc/$pid/exe" 2>/dev/null) == "$(readlink -f "$uxm")" ]] || continue
    for fd in /proc/"$pid"/fd/*; do
      target=$(readlink "$fd" 2>/dev/null) || continue
      case $target in
        /memfd:input*) n=$(stat -L -c %s "$fd" 2>/dev/null || echo 0); ((n > held)) && held=$n ;;
        *"(deleted)"* | /tmp/\#*) to_file=yes ;;
      esac
    done
  done
  sleep 0.02
done
wait "$runner" || true
echo "piped info: $(cat "$work/info.status"), held in memory up to $held bytes, went on in a file: $to_file"
echo "group's peak: $(cat "$group/$peak_file" 2>/dev/null || echo unknown) bytes"
grep -h oom_kill "$group/memory.events" 2>/dev/null || grep -h oom_kill "$group/memory.oom_control" 2>/dev/null || true

# A command that holds what the document needs: the limit's leftover, not an eighth less.
command -v /usr/bin/time >/dev/null || { echo "bench/container_limit.sh: /usr/bin/time is missing" >&2; exit 1; }
first_group=$group
memory_group prepare "${PREPARE_LIMIT:-268435456}"
trap 'remove_group; group=$first_group; remove_group' EXIT
python3 "$root/bench/make_large_pdf.py" "$work/large.pdf" "${PREPARE_PAGES:-500}" >/dev/null
sh -c "$enter" "$group" /usr/bin/time -f '%x %M' -o "$work/time.txt" "$uxm" prepare "$work/large.pdf" \
  -o "$work/prepared.pdf" --api "$api" --api-key bench >"$work/prepare.txt" 2>&1 || true
read -r status kib < <(tail -n 1 "$work/time.txt") || true
echo "prepare of $(stat -c %s "$work/large.pdf") bytes in $(cat "$group/$limit_file") bytes: status ${status:-?}," \
  "peak $((${kib:-0} / 1024)) MiB, group's peak $(cat "$group/$peak_file" 2>/dev/null || echo unknown) bytes" \
  "$(grep -h '^oom_kill ' "$group/memory.events" "$group/memory.oom_control" 2>/dev/null | head -1)"
if [[ -s $work/prepare.txt ]]; then echo "  printed: $(head -c 300 "$work/prepare.txt")"; fi
if [[ -f $work/prepared.pdf ]]; then
  echo "  qpdf --check: $(qpdf --check "$work/prepared.pdf" >/dev/null 2>&1 && echo sound || echo faulty)"
fi
