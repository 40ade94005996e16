#!/usr/bin/env bash
# What the server's sockets keep of answers their callers did not take: each case below leaves
# an answer of POST /prepare untaken in its own way, and the server's sockets toward that caller
# are printed as `ss` shows them (state, Send-Q, timers) at the moments the case names. CASES
# (default "held fits half-closed early") chooses among:
#   held         a 30-page PDF (about 12 MB), a 4 KiB receive buffer, the first 8 KiB of the
#                answer read and then nothing: the server cuts the caller for its pace about one
#                idle period (60 s) later; shown 3 s after the cut ("Answer not completed");
#   fits         a 2-page PDF (about 1 MB) so, nothing of the answer read and the connection kept
#                open: the whole answer fits the sockets' buffers; shown 3 s and 61 s after the
#                request was sent;
#   half-closed  a 25-page PDF (about 10 MB), 8 KiB of the answer read, then the caller shuts
#                down its sending side and reads nothing more; shown 3 s after the half close;
#   early        the 2-page PDF while the service takes 10 s over the account's call; the caller
#                shuts down its sending side once the request is sent; shown 3 s after the half
#                close, with what the caller got and the server's ERROR records.
# Goal: no socket holds what its caller did not take once the server could know it will not be
# taken (a caller that left at once, one below the pace one idle period later).
#
#   bench/cut_queue.sh [BUILD_DIR]        (UXM=path: another build of the program)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
source "$root/bench/common.sh"
require_built cut_queue.sh fake

for pages in 2 25 30; do python3 "$root/bench/make_large_pdf.py" "$work/$pages.pdf" "$pages" >/dev/null; done
account='{"base": "api", "method": "GET", "path": "/config", "answers": [{"json": {"client_versions": {}}}]},
         {"base": "api", "method": "GET", "path": "/user/identity", "answers": [{"json": []}]}'
cat >"$work/quick.json" <<JSON
{"routes": [$account, {"base": "api", "method": "GET", "path": "/user", "answers": [{"json": {"email": "b@example.com"}}]}]}
JSON
cat >"$work/slow.json" <<JSON
{"routes": [$account, {"base": "api", "method": "GET", "path": "/user",
                       "answers": [{"json": {"email": "b@example.com"}, "delay_ms": 10000}]}]}
JSON

python3 - "$uxm" "$fake" "$work" "${CASES:-held fits half-closed early}" "$root/bench" <<'PY'
import os, socket, subprocess, sys, time
uxm, fake, work, cases = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4].split()
sys.path.insert(0, sys.argv[5])
from held_caller import ending, hold_answer, prepare_request, small_buffer_caller, start_server

def start(script):
    """The fake service with `script` and `uxm server` against it: their processes and the port."""
    service = subprocess.Popen([fake, os.path.join(work, script)], stdout=subprocess.PIPE, text=True)
    api = next(line.split()[1] for line in service.stdout if line.startswith("api "))
    log = open(os.path.join(work, "server.log"), "wb")
    server, port = start_server(uxm, ["-vv", "--api", api, "--api-key", "bench"], log)
    return service, server, port

def log_text():
    return open(os.path.join(work, "server.log"), errors="replace").read()

def document(pages):
    return open(os.path.join(work, f"{pages}.pdf"), "rb").read()

def show(port, caller, when):
    peer = caller.getsockname()[1]
    shown = subprocess.run(["ss", "-tnoi", "state", "all", f"( sport = :{port} and dport = :{peer} )"],
                           capture_output=True, text=True).stdout.strip()
    print(f"  {when}, the server's socket toward the caller:")
    print("    " + (shown.replace("\n", "\n    ") if shown.count("\n") > 0 else "(none)"), flush=True)

def held(port):
    caller, taken = hold_answer(port, document(30))
    began = time.monotonic()
    print(f"  answer began {taken[:12].decode(errors='replace')!r}; the caller reads nothing more", flush=True)
    while "Answer not completed" not in log_text():
        if time.monotonic() - began > 200:
            print("  no cut within 200 s")
            break
        time.sleep(0.1)
    print(f"  cut {time.monotonic() - began:.1f} s after the answer began", flush=True)
    time.sleep(3)
    show(port, caller, "3 s after the cut")
    caller.close()

def fits(port):
    caller = small_buffer_caller(port)
    caller.sendall(prepare_request(document(2)))
    sent = time.monotonic()
    for moment in (3, 61):
        time.sleep(max(0, sent + moment - time.monotonic()))
        show(port, caller, f"{moment} s after the request")
    caller.close()

def half_close(pages, taken_bytes):
    """A caller that takes `taken_bytes` of the answer (0: none, at once) and half-closes."""
    def run(port):
        caller, _ = hold_answer(port, document(pages), taken_bytes)
        caller.shutdown(socket.SHUT_WR)
        time.sleep(3)
        show(port, caller, "3 s after the half close")
        first, size, end = ending(caller)
        got = repr(first) if taken_bytes == 0 else f"{size} more bytes of the answer"
        print(f"  the caller got {got}, then the connection was {end}")
        caller.close()
    return run

runs = {"held": (held, "quick.json"), "fits": (fits, "quick.json"), "half-closed": (half_close(25, 8192), "quick.json"),
        "early": (half_close(2, 0), "slow.json")}
for case in cases:
    run, script = runs[case]
    print(f"{case}:", flush=True)
    service, server, port = start(script)
    try:
        run(port)
        time.sleep(0.5)
        errors = [line for line in log_text().splitlines() if "level=ERROR" in line]
        print(f"  ERROR records: {len(errors)}" + "".join("\n    " + line[:200] for line in errors))
    finally:
        server.terminate()
        server.wait()
        service.terminate()
        service.wait()
PY
