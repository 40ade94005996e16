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
from held_caller import hold_answer

def start(script):
    """The fake service with `script` and `uxm server` against it; their processes and the port."""
    service = subprocess.Popen([fake, os.path.join(work, script)], stdout=subprocess.PIPE, text=True)
    api = next(line.split()[1] for line in service.stdout if line.startswith("api "))
    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    log = open(os.path.join(work, "server.log"), "wb")
    server = subprocess.Popen([uxm, "server", "-vv", "-p", str(port), "--api", api, "--api-key", "bench"],
                              stdout=log, stderr=log)
    for _ in range(400):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            break
        except OSError:
            time.sleep(0.05)
    return service, server, port

def log_text():
    return open(os.path.join(work, "server.log"), errors="replace").read()

def show(port, caller, when):
    peer = caller.getsockname()[1]
    shown = subprocess.run(["ss", "-tnoi", "state", "all", f"( sport = :{port} and dport = :{peer} )"],
                           capture_output=True, text=True).stdout.strip()
    print(f"  {when}, the server's socket toward the caller:")
    print("    " + (shown.replace("\n", "\n    ") if shown.count("\n") > 0 else "(none)"), flush=True)

def request(document):
    return (b"POST /prepare HTTP/1.1\r\nHost: bench\r\nContent-Type: application/pdf\r\n"
            b"Content-Length: %d\r\n\r\n" % len(document)) + document

def connect(port):
    caller = socket.socket()
    caller.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    caller.connect(("127.0.0.1", port))
    return caller

def ending(caller):
    """What the caller gets from now on: the answer's first line and how the connection ended."""
    caller.settimeout(30)
    got = b""
    try:
        while chunk := caller.recv(65536):
            got += chunk
        end = "closed in order"
    except ConnectionResetError:
        end = "reset"
    except socket.timeout:
        end = "still open after 30 s"
    first = got.split(b"\r\n", 1)[0].decode(errors="replace") if got else "no answer"
    return f"{first!r}, {len(got)} bytes, then {end}"

def held(port):
    caller, taken = hold_answer(port, open(os.path.join(work, "30.pdf"), "rb").read())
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
    caller = connect(port)
    caller.sendall(request(open(os.path.join(work, "2.pdf"), "rb").read()))
    sent = time.monotonic()
    for moment in (3, 61):
        time.sleep(max(0, sent + moment - time.monotonic()))
        show(port, caller, f"{moment} s after the request")
    caller.close()

def half_closed(port):
    caller, taken = hold_answer(port, open(os.path.join(work, "25.pdf"), "rb").read())
    caller.shutdown(socket.SHUT_WR)
    print(f"  answer began {taken[:12].decode(errors='replace')!r}; the caller shut down its sending side",
          flush=True)
    time.sleep(3)
    show(port, caller, "3 s after the half close")
    caller.close()

def early(port):
    caller = connect(port)
    caller.sendall(request(open(os.path.join(work, "2.pdf"), "rb").read()))
    caller.shutdown(socket.SHUT_WR)
    time.sleep(3)
    show(port, caller, "3 s after the half close")
    print(f"  the caller got {ending(caller)}")
    caller.close()

runs = {"held": (held, "quick.json"), "fits": (fits, "quick.json"), "half-closed": (half_closed, "quick.json"),
        "early": (early, "slow.json")}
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
