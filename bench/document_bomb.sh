#!/usr/bin/env bash
# A document bomb against the command line and the Local API: a one-page PDF whose form field holds
# a million small dictionaries (<</T(w)>>) in a compressed object stream, 26 KB that a reader
# holds as some 650 MB (9 MB written plainly), made at run time by tests/support/form_bomb.py.
# Prints:
#   - commands: `uxm has-pades-signatures` and `uxm prepare` of the bomb, `uxm info` of the plain
#     9 MB form: status, peak resident memory and wall time (/usr/bin/time);
#   - the Local API with --document-memory ROOM (default 512M): the bomb alone, four at once with
#     an ordinary one-page document sent beside them (sent again after its Retry-After when
#     refused), then three in a row a second apart (a refused request is answered at once and
#     holds its share until it has let go of its memory, a fraction of a second later: a request
#     sent at once after it waits for that; bench/bomb_soak.sh sends one); each answer's status and
#     time, and the server's resident memory: at start, its peak above the start in each of the
#     three, and every 15 s until two minutes after the last bomb;
#   - the Local API with its default room: the bomb alone, and the peak above the start;
#   - with CGROUP=1 (root and a writable memory controller, version 1 or 2): the same inside a
#     memory group of its own limited to LIMIT bytes (default 512 MiB): `uxm prepare` of the bomb
#     into a file (status, message, whether the kernel killed it, whether anything was left), and
#     the Local API with its default room getting the bomb. The group is removed at the end.
#
#   bench/document_bomb.sh [BUILD_DIR]        (UXM=path: another build of the program)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
source "$root/bench/common.sh"
require_built document_bomb.sh fake
command -v /usr/bin/time >/dev/null || { echo "bench/document_bomb.sh: /usr/bin/time is missing" >&2; exit 1; }
room=${ROOM:-512M}
start_account_fake
python3 "$root/tests/support/form_bomb.py" "$work/bomb.pdf"
python3 "$root/tests/support/form_bomb.py" "$work/plain.pdf" 1000000 --plain
python3 "$root/bench/make_large_pdf.py" "$work/ordinary.pdf" 1 >/dev/null
echo "bomb: $(stat -c %s "$work/bomb.pdf") bytes, plain form: $(stat -c %s "$work/plain.pdf") bytes"

# command NAME ARGS...: status, peak resident memory and wall time of one run of the program.
command_run() {
  local name=$1
  shift
  /usr/bin/time -f '%x %M %e' -o "$work/time.txt" "$uxm" "$@" --api "$api" --api-key bench >"$work/out.txt" 2>&1 || true
  read -r status kib seconds < <(tail -n 1 "$work/time.txt")
  printf '%-36s status %s, peak %d MiB, %s s\n' "$name" "$status" $((kib / 1024)) "$seconds"
}
command_run "has-pades-signatures (bomb)" has-pades-signatures "$work/bomb.pdf"
command_run "info (9 MB form)" info "$work/plain.pdf"
command_run "prepare (bomb)" prepare "$work/bomb.pdf" -o "$work/prepared.pdf"
rm -f "$work/prepared.pdf"

# The Local API, started by `start_server [FLAG...]` (sets server and url), with its resident
# memory sampled every second into $work/rss.txt ("seconds MiB").
start_server() {
  local port
  port=$(free_port)
  "$uxm" server -p "$port" --api "$api" --api-key bench "$@" 2>"$work/server.log" &
  server=$!
  pids+=($server)
  url=http://127.0.0.1:$port
  for _ in $(seq 200); do curl -fs -o /dev/null "$url/openapi.yaml" && break; sleep 0.05; done
  (while kill -0 "$server" 2>/dev/null; do
    awk -v t="$(date +%s.%N)" '/VmRSS/ { printf "%.1f %d\n", t, $2 / 1024 }' "/proc/$server/status" 2>/dev/null || true
    sleep 1
  done) >"$work/rss.txt" &
  pids+=($!)
}
rss() { awk '/VmRSS/ { printf "%d", $2 / 1024 }' "/proc/$server/status"; }
peak() { awk '/VmHWM/ { printf "%d", $2 / 1024 }' "/proc/$server/status"; }
# The peak above the start since the last call (the kernel's high-water mark is reset each time).
phase_peak() {
  echo "peak $(($(peak) - start)) MiB above the start"
  echo 5 >"/proc/$server/clear_refs"
}
# post DOCUMENT: "status seconds retry-after" of POST /prepare.
post() {
  local headers="$work/headers.$BASHPID"
  : >"$headers"
  curl -s -o /dev/null -D "$headers" -w '%{http_code} %{time_total}' -X POST \
    -H 'Content-Type: application/pdf' --data-binary "@$1" "$url/prepare" || true
  echo " $(awk -F': ' 'tolower($1) == "retry-after" { print $2 + 0 }' "$headers")"
}

echo
echo "Local API, --document-memory $room:"
start_server --document-memory "$room"
post "$work/ordinary.pdf" >/dev/null
sleep 1
start=$(rss)
echo "  start: $start MiB"
echo 5 >"/proc/$server/clear_refs"
echo "  the bomb alone: $(post "$work/bomb.pdf"); $(phase_peak)"
# A refused request is answered at once; its share of the room is free once it has let go of what
# it holds (a fraction of a second later), and the next phase starts after that.
sleep 1
at_once=()
for i in 1 2 3 4; do
  post "$work/bomb.pdf" >"$work/at-once.$i" &
  at_once+=($!)
done
sleep 0.3
ordinary=$(post "$work/ordinary.pdf")
if [[ $ordinary == 503* ]]; then
  sleep "${ordinary##* }"
  ordinary="$ordinary, then $(post "$work/ordinary.pdf")"
fi
wait "${at_once[@]}"
echo "  four bombs at once: $(for i in 1 2 3 4; do printf '[%s] ' "$(cat "$work/at-once.$i")"; done)"
echo "  an ordinary document beside them: $ordinary; $(phase_peak)"
sleep 1
for i in 1 2 3; do
  echo "  in a row, $i: $(post "$work/bomb.pdf")"
  sleep 1
done
echo "  three in a row: $(phase_peak)"
for t in 0 15 30 45 60 75 90 105 120; do
  [ "$t" -gt 0 ] && sleep 15
  printf '  +%ss: %s MiB\n' "$t" "$(rss)"
done
kill "$server"
wait "$server" 2>/dev/null || true

echo
echo "Local API, its default room:"
start_server -vv
post "$work/ordinary.pdf" >/dev/null
sleep 1
start=$(rss)
echo "  $(grep -o 'document_memory=[0-9]* document_memory_from=.*' "$work/server.log" | sed 's/ span_id=.*//' || true)"
echo 5 >"/proc/$server/clear_refs"
echo "  the bomb alone: $(post "$work/bomb.pdf"); $(phase_peak)"
kill "$server"
wait "$server" 2>/dev/null || true

[ "${CGROUP:-0}" = 1 ] || exit 0
limit=${LIMIT:-536870912}
memory_group bomb "$limit"
kills() { grep -h oom_kill "$group/memory.events" "$group/memory.oom_control" 2>/dev/null | awk '$1 == "oom_kill" { print $2 }' | head -1; }
echo
echo "In a memory group limited to $limit bytes:"
echo existing >"$work/prepared.pdf"
ls -A "$work" >"$work/before.txt"
sh -c "$enter" "$group" /usr/bin/time -f '%x %M %e' -o "$work/time.txt" "$uxm" prepare "$work/bomb.pdf" \
  -o "$work/prepared.pdf" --api "$api" --api-key bench >"$work/out.txt" 2>"$work/err.txt" || true
# A killed command's report starts with "Command terminated by signal N".
read -r status kib seconds < <(tail -n 1 "$work/time.txt") || true
signal=$(grep -o 'terminated by signal [0-9]*' "$work/time.txt" || true)
echo "  prepare (bomb): status ${status:-?}${signal:+ ($signal)} (kills by the kernel in the group: $(kills)), peak $((${kib:-0} / 1024)) MiB, ${seconds:-?} s"
echo "    printed: $(head -c 300 "$work/out.txt")"
ls -A "$work" >"$work/after.txt"
echo "    the output file holds: $(head -c 20 "$work/prepared.pdf"); new files beside it: $(comm -13 "$work/before.txt" "$work/after.txt" | grep -v -x -e after.txt -e time.txt -e out.txt -e err.txt | tr '\n' ' ')"
port=$(free_port)
sh -c "$enter" "$group" "$uxm" server -p "$port" --api "$api" --api-key bench -vv 2>"$work/group-server.log" &
server=$!
pids+=($server)
for _ in $(seq 200); do grep -q "Local API listening" "$work/group-server.log" && break; sleep 0.05; done
url=http://127.0.0.1:$port
echo "  the server's room: $(grep -o 'document_memory=[0-9]*' "$work/group-server.log" | head -1)"
echo "  the bomb: $(post "$work/bomb.pdf"); the server is $(kill -0 "$server" 2>/dev/null && echo running || echo gone), killed by the kernel: $(kills) in all"
sleep 1
echo "  an ordinary document a second after it: $(post "$work/ordinary.pdf")"
echo "  the group's peak: $(($(cat "$group/$peak_file") / 1048576)) MiB"
