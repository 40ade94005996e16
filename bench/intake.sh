#!/usr/bin/env bash
# Body intake of the Local API against nginx reading the same body whole before it answers
# (bench/intake-nginx.conf): POST /verify of a 1 MiB and a 64 MiB body at 1, 8 and 64
# connections, once as a PDF (read, hashed and looked up: the whole route) and once as bytes that
# are no PDF (read whole, then refused with 400: the intake alone), each pair of runs alternated (uxm, nginx, uxm, nginx, ...) and the ratio of their
# requests/s taken pair by pair; prints the median ratio (uxm's time / nginx's time) of each
# case, and the socket reads the server made for one 64 MiB upload (strace). Needs wrk and
# nginx-light (Debian: apt-get install nginx-light), and strace for the read count.
#
#   bench/intake.sh [BUILD_DIR] [ROUNDS]      (WRK_SECONDS: each run's length, default 8)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
source "$root/bench/common.sh"
rounds=${2:-3}
for tool in wrk nginx; do
  command -v $tool >/dev/null || [ -x /usr/sbin/$tool ] || { echo "bench/intake.sh: $tool is not installed" >&2; exit 1; }
done
require_built intake.sh fake


cat >"$work/script.json" <<'JSON'
{"routes": [{"base": "api", "method": "GET", "path": "/config", "answers": [{"json": {"client_versions": {}}}]}]}
JSON
start_fake "$work/script.json"

uxm_port=$(free_port)
# Room for 64 uploads of 64 MiB at once, each counted three times.
"$uxm" server -p "$uxm_port" --api "$api" --api-key bench --document-memory 14G 2>"$work/server.log" &
server=$!
pids+=($server)
nginx_port=$(free_port)
mkdir -p "$work/nginx/body"
sed "s|PORT|$nginx_port|; s|PREFIX|$work/nginx|g" "$root/bench/intake-nginx.conf" >"$work/nginx/nginx.conf"
nginx=$(command -v nginx || echo /usr/sbin/nginx)
"$nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" &
pids+=($!)
for _ in $(seq 200); do curl -fs -o /dev/null "http://127.0.0.1:$uxm_port/openapi.yaml" && break; sleep 0.05; done
for _ in $(seq 200); do curl -fs -o /dev/null "http://127.0.0.1:$nginx_port/" && break; sleep 0.05; done

python3 "$root/bench/make_large_pdf.py" "$work/1m.pdf" 3
python3 "$root/bench/make_large_pdf.py" "$work/64m.pdf" 160
head -c $((1 << 20)) /dev/urandom >"$work/1m.bin"
head -c $((64 << 20)) /dev/urandom >"$work/64m.bin"
cat >"$work/post.lua" <<'LUA'
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/pdf"
wrk.body = io.open(os.getenv("BODY"), "rb"):read("*a")
LUA

# requests/s of one run
rps() {  # URL BODY CONNECTIONS
  BODY=$2 wrk -c "$3" -t "$(( $3 < 4 ? $3 : 4 ))" -d "${WRK_SECONDS:-8}s" -s "$work/post.lua" "$1" >"$work/wrk.txt"
  awk '/Requests\/sec/ { print $2 }' "$work/wrk.txt"
}

printf '%-28s %10s %10s %16s\n' "POST /verify" "uxm r/s" "nginx r/s" "time uxm/nginx"
for body in 1m.bin 64m.bin 1m.pdf 64m.pdf; do
  for conns in 1 8 64; do
    ratios=()
    for _ in $(seq "$rounds"); do
      a=$(rps "http://127.0.0.1:$uxm_port/verify" "$work/$body" "$conns")
      b=$(rps "http://127.0.0.1:$nginx_port/verify" "$work/$body" "$conns")
      ratios+=("$(python3 -c "print(f'{$b / $a:.2f}' if $a > 0 else 'inf')")")
      last_a=$a last_b=$b
    done
    median=$(printf '%s\n' "${ratios[@]}" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
    kind=$([ "${body##*.}" = pdf ] && echo PDF || echo "no PDF")
    printf '%-28s %10s %10s %16s   (pairs: %s)\n' "$(ls -l "$work/$body" | awk '{ printf "%.1f MB", $5 / 1e6 }') $kind, $conns conn." \
      "$last_a" "$last_b" "$median" "${ratios[*]}"
  done
done

if command -v strace >/dev/null; then
  strace -f -qq -c -e trace=recvfrom,recvmsg,read -p "$server" -o "$work/strace.txt" &
  tracer=$!
  sleep 1
  curl -s -o /dev/null -H 'Content-Type: application/pdf' --data-binary "@$work/64m.bin" "http://127.0.0.1:$uxm_port/verify"
  sleep 0.5
  kill -INT "$tracer"
  wait "$tracer" 2>/dev/null || true
  echo "socket reads of one 64 MiB upload (strace -c over the server):"
  grep -E 'recvfrom|recvmsg|read' "$work/strace.txt" || true
fi
peak=$(awk '/VmHWM/ { print $2, $3 }' "/proc/$server/status")
echo "server peak memory: $peak"
