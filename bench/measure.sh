# Sourced by the benchmark scripts: what they all need to check their tools, make their input,
# time a command and keep every run of each side. The sides of a comparison run in turn within
# each round, and a comparison is the median of the rounds' ratios (paired medians), so that a
# change of the machine's load hits both sides of a pair alike.
bench_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# require_driver PATH: stops when the benchmark's driver was not built.
require_driver() {
  [[ -x $1 ]] || { echo "missing $1 (configure with -DNORVANTA_BENCH=ON; drivers using the fake service also need -DNORVANTA_TESTS=ON)" >&2; exit 2; }
}

# require_tools TOOL...: stops when one of them is missing.
require_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "missing $tool (scripts/setup installs it)" >&2; exit 2; }
  done
}

# Processes started in the background (the service stand-in, a Local API), ended on exit.
bench_pids=()

# make_input PAGES [OPTIONS_JSON]: a PDF written by make_large_pdf.py into a fresh folder that
# is removed on exit. Sets work (the folder), input (the PDF) and size (its bytes).
make_input() {
  work=$(mktemp -d)
  trap 'for p in "${bench_pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$work"' EXIT
  input="$work/input.pdf"
  python3 "$bench_dir/make_large_pdf.py" "$input" "$@"
  size=$(stat -c %s "$input")
}

# measure CMD...: runs the command under /usr/bin/time -v and prints "seconds kib": its wall
# time and peak resident memory. Uses $work for the report.
measure() {
  local report="$work/time.txt"
  /usr/bin/time -v "$@" 2>"$report" >/dev/null || { cat "$report" >&2; return 1; }
  local wall rss
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {
    n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s }' "$report")
  rss=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$report")
  echo "$wall $rss"
}

# measure_cpu CMD...: as measure, but prints "cpu_seconds kib": the command's user and system
# time together, and its peak resident memory.
measure_cpu() {
  local report="$work/time.txt"
  /usr/bin/time -f '%U %S %M' -o "$report" "$@" >/dev/null 2>"$work/stderr.txt" ||
    { cat "$work/stderr.txt" "$report" >&2; return 1; }
  awk '{ print $1 + $2, $3 }' "$report"
}

# record NAME SECONDS KIB: prints one run of NAME ($run is its number) and keeps its time (wall
# time, or CPU time where a script compares that) in walls[NAME] (one per round, in order) and
# NAME's highest peak memory in peak[NAME].
declare -A walls peak
record() {
  local name=$1 wall=$2 kib=$3
  echo "run $run  $name: ${wall} s, ${kib} KiB"
  walls[$name]="${walls[$name]:-} $wall"
  ((kib > ${peak[$name]:-0})) && peak[$name]=$kib
  return 0
}

# median NAME: the median of NAME's recorded times.
median() {
  tr ' ' '\n' <<<"${walls[$1]:-}" | awk 'NF' | sort -g | awk '{ v[NR] = $1 } END {
    if (NR == 0) { print 0; exit }
    print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# paired A B: the median over the rounds of A's recorded time divided by B's in the same round.
paired() {
  paste <(tr ' ' '\n' <<<"${walls[$1]:-}" | awk 'NF') <(tr ' ' '\n' <<<"${walls[$2]:-}" | awk 'NF') |
    awk 'NF == 2 && $2 > 0 { print $1 / $2 }' | sort -g | awk '{ v[NR] = $1 } END {
    if (NR == 0) { print 0; exit }
    print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# check_signed NAME PDF: stops unless pdfsig finds a valid signature over the whole file.
check_signed() {
  local report
  report=$(pdfsig "$2" 2>&1 || true)
  if ! grep -q "Signature is Valid" <<<"$report" || ! grep -q "Total document signed" <<<"$report"; then
    echo "$1: the output does not carry a valid signature over the whole file" >&2
    echo "$report" >&2
    exit 1
  fi
}

# make_signer: one RSA key and certificate for every signer, $work/key.pem and $work/cert.pem.
make_signer() {
  [[ -f $work/cert.pem ]] && return 0
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" \
    -subj "/CN=Benchmark Signer" -days 2 2>/dev/null
}

# start_stand_in BUILD_DIR: the service stand-in (bench/register_driver serve) on loopback,
# answering every call of preparing, registering and signing at once, signing with the key of
# make_signer. Sets api (its API base) for whole commands: `uxm ... --api "$api" --api-key bench`.
start_stand_in() {
  local driver="$1/bench/register_driver"
  require_driver "$driver"
  make_signer
  "$driver" serve "$work/cert.pem" "$work/key.pem" >"$work/stand-in.txt" &
  bench_pids+=($!)
  local _
  for _ in $(seq 200); do [[ -s $work/stand-in.txt ]] && break; sleep 0.05; done
  api=$(head -n 1 "$work/stand-in.txt")
  [[ -n $api ]] || { echo "the service stand-in did not start" >&2; exit 1; }
}

# start_local_api UXM [FLAG...]: `uxm server FLAG...` on a free loopback port against the
# stand-in, its log in $work/server.log; sets local_api (its base URL), local_api_port and
# local_api_pid.
start_local_api() {
  local program=$1
  shift
  local_api_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  "$program" server "$@" -p "$local_api_port" --api "$api" --api-key bench 2>"$work/server.log" &
  local_api_pid=$!
  bench_pids+=("$local_api_pid")
  local_api=http://127.0.0.1:$local_api_port
  local _
  for _ in $(seq 200); do curl -fs -o /dev/null "$local_api/openapi.yaml" && return 0; sleep 0.05; done
  echo "the Local API did not start" >&2
  cat "$work/server.log" >&2
  exit 1
}

# post_document PATH URL OUT: sets `post` to the curl command that uploads the file (streamed,
# as a client would) and saves the answer, failing on an error status: measure "${post[@]}".
post_document() {
  post=(curl -sS -f -X POST -H 'Content-Type: application/pdf' -H 'Authorization: Bearer bench' -T "$1" -o "$3" "$2")
}
