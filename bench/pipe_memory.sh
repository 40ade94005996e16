#!/usr/bin/env bash
# What an input that never fits, or never ends, costs through a pipe: `uxm hash -` (one pass) and
# `uxm info -` (needs a PDF) given SIZE bytes of zeros through a pipe (default 1 GiB), and both
# given /dev/zero as a path under a time limit of LIMIT seconds (default 10); then, for scale, a
# PDF of PAGES pages (default 250, about 100 MB) through a pipe to `uxm info -`, which holds it
# whole. For each run: the exit status, the wall time, the peak resident memory (/usr/bin/time)
# and the peak of what the process held in memory files and unlinked files, read off its
# descriptors every millisecond (an unmapped memory file is in no resident figure), and the first
# line it wrote on each stream.
#
#   bench/pipe_memory.sh BUILD_DIR [SIZE] [LIMIT] [PAGES]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: $0 BUILD_DIR [SIZE] [LIMIT] [PAGES]}" && pwd)
size=${2:-1073741824}
limit=${3:-10}
pages=${4:-250}
source "$root/bench/common.sh"
require_built pipe_memory.sh fake
command -v /usr/bin/time >/dev/null || { echo "bench/pipe_memory.sh: /usr/bin/time is missing (apt-get install time)" >&2; exit 1; }
# The command fetches the service's configuration first, as every document command does.
echo '{"routes": [{"base": "api", "method": "GET", "path": "/config", "answers": [{"json": {"client_versions": {}}}]}]}' \
  >"$work/script.json"
start_fake "$work/script.json"

# Started before the command: waits for a process of "$uxm" to start, then samples every
# millisecond, until it ends, the sum of the sizes of the memory files and deleted files it holds
# open; writes the largest in KiB to $1 (after "ready" once it watches).
watch_held() {
  python3 - "$uxm" "$1" <<'PY' &
import os, sys, time
program, report = sys.argv[1], sys.argv[2]
open(report, "w").write("ready\n")
def find():
    for pid in os.listdir("/proc"):
        try:
            if pid.isdigit() and open(f"/proc/{pid}/cmdline", "rb").read().split(b"\0")[0] == program.encode():
                return pid
        except OSError:
            pass
pid = None
while pid is None:
    pid = find()
fds, peak = f"/proc/{pid}/fd", 0
while True:
    now = 0
    try:
        for fd in os.listdir(fds):
            try:
                target = os.readlink(f"{fds}/{fd}")
                if target.startswith("/memfd:") or target.endswith(" (deleted)"):
                    now += os.stat(f"{fds}/{fd}").st_size
            except OSError:
                pass
    except OSError:
        break
    peak = max(peak, now)
    time.sleep(0.001)
open(report, "w").write(f"{peak // 1024}\n")
PY
  watcher=$!
  until grep -q ready "$1" 2>/dev/null; do sleep 0.01; done
}

# run NAME SHELL-TEXT: runs the text ("$uxm" and "$api" are set) under /usr/bin/time and prints
# one line of figures and what the program said.
run() {
  local name=$1 text=$2
  watch_held "$work/held"
  /usr/bin/time -f '%e %M' -o "$work/time" bash -c "$text" >"$work/out" 2>"$work/err" || true
  wait "$watcher"
  local status held
  status=$(sed -n 's/^status //p' "$work/out" | tail -n 1)
  held=$(cat "$work/held")
  read -r wall rss < <(tail -n 1 "$work/time")
  printf '%-28s status %-4s %7.2f s  peak RSS %7d KiB  held in memory/unlinked files %9d KiB\n' \
    "$name" "$status" "$wall" "$rss" "$held"
  printf '    out: %s\n    err: %s\n' "$(grep -v '^status ' "$work/out" | head -c 200 | head -n 1)" \
    "$(head -c 300 "$work/err" | head -n 1)"
}

python3 "$root/bench/make_large_pdf.py" "$work/doc.pdf" "$pages"
pdf=$work/doc.pdf
export uxm api size limit pdf
echo "input: $size bytes of zeros through a pipe; /dev/zero for $limit s; MemAvailable $(awk '/MemAvailable/ {print $2}' /proc/meminfo) kB"
run "hash, pipe" 'head -c "$size" /dev/zero | { "$uxm" hash - --api "$api" --api-key bench; s=$?; echo; echo "status $s"; }'
run "info, pipe" 'head -c "$size" /dev/zero | { "$uxm" info - --api "$api" --api-key bench; echo "status $?"; }'
run "hash, /dev/zero" '{ timeout "$limit" "$uxm" hash /dev/zero --api "$api" --api-key bench; echo "status $?"; }'
run "info, /dev/zero" '{ timeout "$limit" "$uxm" info /dev/zero --api "$api" --api-key bench; echo "status $?"; }'
run "info, PDF through a pipe" 'cat "$pdf" | { "$uxm" info - --api "$api" --api-key bench >/dev/null; echo "status $?"; }'
echo "(the PDF: $(stat -c %s "$pdf") bytes)"
