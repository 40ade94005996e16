#!/usr/bin/env bash
# Sealing XML whose elements carry many attributes, as a command (`uxm seal`) and through the
# Local API (POST /seal), against the fake service. The parser compares an element's attributes
# pairwise, so the time once grew with their square (200,000 attributes on the root, 2.3 MB:
# 5 min 23 s). Rows: the root with 10,000 to 200,000 attributes (refused before parsing), then
# documents of 2.3 MB at the bounds: elements of 4096 attributes (the most one may carry), of
# 300, 1,000 namespace declarations in scope of every element, and plain elements for
# comparison. The fake service refuses to sign, so a document that is read ends at that
# refusal: the time is that of reading, normalising and canonicalising it. Prints the wall time
# of each (median of RUNS, default 3) and how the seal ended.
#
#   bench/xml_attributes.sh [BUILD_DIR]        (UXM=path: another build of the program)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
source "$root/bench/common.sh"
require_built xml_attributes.sh fake

cat >"$work/script.json" <<'JSON'
{"routes": [{"base": "api", "method": "GET", "path": "/config", "answers": [{"json": {"client_versions": {}}}]},
            {"base": "api", "method": "POST", "path": "/file/sign",
             "answers": [{"status": 503, "json": {"message": "not signing in the bench"}}]}]}
JSON
start_fake "$work/script.json"
port=$(free_port)
"$uxm" server -p "$port" --api "$api" --api-key bench 2>"$work/server.log" &
pids+=($!)
for _ in $(seq 200); do curl -fs -o /dev/null "http://127.0.0.1:$port/openapi.yaml" && break; sleep 0.05; done

python3 - "$uxm" "$api" "$port" "$work" "${RUNS:-3}" <<'PY'
import statistics, subprocess, sys, time, urllib.error, urllib.request
uxm, api, port, work, runs = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], int(sys.argv[5])
SIZE = 2_300_000

def root(n):
    return "<root " + " ".join(f'a{i}="v"' for i in range(n)) + "/>"

def filled(element, head="<r>", tail="</r>"):
    return head + element * max(1, (SIZE - len(head)) // len(element)) + tail

def attrs(n):
    return "<e " + " ".join(f'a{i}="v"' for i in reversed(range(n))) + "/>"

declarations = "<r " + " ".join(f'xmlns:p{i}="urn:p{i}"' for i in range(1000)) + ">"
docs = [
    ("root, 10,000 attributes", root(10_000)),
    ("root, 20,000 attributes", root(20_000)),
    ("root, 40,000 attributes", root(40_000)),
    ("root, 200,000 attributes", root(200_000)),
    ("elements of 4096 attributes", filled(attrs(4096))),
    ("elements of 300 attributes", filled(attrs(300))),
    ("1000 declarations in scope", filled("<e/>", declarations)),
    ("plain elements", filled("<e/>")),
]

def ending(text):
    for mark, name in (("more than 4096 attributes", "refused: attributes"),
                       ("too many attributes, namespace", "refused: budget"),
                       ("not signing in the bench", "read, then the service")):
        if mark in text:
            return name
    return text.strip()[:60]

print(f"{'document':32} {'size':>9}  {'command':>9}  {'Local API':>9}  ending")
for name, text in docs:
    path = f"{work}/doc.xml"
    with open(path, "w") as f:
        f.write(text)
    command, local = [], []
    for _ in range(runs):
        began = time.monotonic()
        ran = subprocess.run([uxm, "seal", path, "-o", f"{work}/out.xml", "--api", api, "--api-key", "bench"],
                             capture_output=True, text=True)
        command.append(time.monotonic() - began)
        request = urllib.request.Request(f"http://127.0.0.1:{port}/seal", data=text.encode(),
                                         headers={"Content-Type": "application/xml"})
        began = time.monotonic()
        try:
            answer = urllib.request.urlopen(request, timeout=900).read().decode(errors="replace")
        except urllib.error.HTTPError as e:
            answer = e.read().decode(errors="replace")
        local.append(time.monotonic() - began)
    print(f"{name:32} {len(text):>9}  {statistics.median(command):>8.3f}s  {statistics.median(local):>8.3f}s  "
          f"{ending(ran.stdout + ran.stderr)} / {ending(answer)}", flush=True)
PY
