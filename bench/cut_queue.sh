#!/usr/bin/env bash
# What a caller cut for its pace leaves on the server: a caller posts a PAGES-page PDF (default
# 30, about 12 MB) to POST /prepare with a 4 KiB receive buffer, reads the first 8 KiB of the
# answer and then nothing, so the server cuts it about one idle period (60 s) later. Three
# seconds after the cut, prints the server's sockets toward that caller as `ss` shows them
# (state, Send-Q, timers); the caller keeps its socket open until then. Goal: no socket left
# holding the answer's queue (FIN-WAIT-1 with megabytes queued).
#
#   bench/cut_queue.sh [BUILD_DIR]        (UXM=path: another build of the program)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
source "$root/bench/common.sh"
require_built cut_queue.sh fake

python3 "$root/bench/make_large_pdf.py" "$work/document.pdf" "${PAGES:-30}" >/dev/null
start_account_fake
port=$(free_port)
"$uxm" server -vv -p "$port" --api "$api" --api-key bench >"$work/server.log" 2>&1 &
pids+=($!)
for _ in $(seq 200); do curl -fs -o /dev/null "http://127.0.0.1:$port/openapi.yaml" && break; sleep 0.05; done

python3 - "$port" "$work/document.pdf" "$work/server.log" "$root/bench" <<'PY'
import subprocess, sys, time
port, pdf, log = int(sys.argv[1]), sys.argv[2], sys.argv[3]
sys.path.insert(0, sys.argv[4])
from held_caller import hold_answer
document = open(pdf, "rb").read()
caller, taken = hold_answer(port, document)
began = time.monotonic()
print(f"answer began {taken[:12].decode(errors='replace')!r}; the caller reads nothing more", flush=True)
while "Answer not completed" not in open(log, errors="replace").read():
    if time.monotonic() - began > 200:
        sys.exit("no cut within 200 s")
    time.sleep(0.1)
print(f"cut {time.monotonic() - began:.1f} s after the answer began", flush=True)
time.sleep(3)
peer = caller.getsockname()[1]
shown = subprocess.run(["ss", "-tnoi", "state", "all", f"( sport = :{port} and dport = :{peer} )"],
                       capture_output=True, text=True).stdout.strip()
print("3 s after the cut, the server's socket toward the caller:")
print(shown if shown.count("\n") > 0 else shown + "\n(none)")
caller.close()
PY
