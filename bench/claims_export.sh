#!/usr/bin/env bash
# Peak memory of `uxm export claims` with 10,000 claims of about 10 kB each (100 MB of claims)
# from the fake service: the archive goes to disk claim by claim, so the peak stays near the
# program's own size however many claims there are. Prints the claims' total size, the archive's
# size and the peak resident memory (/usr/bin/time).
#
#   bench/claims_export.sh [BUILD_DIR] [CLAIMS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
source "$root/bench/common.sh"
claims=${2:-10000}
require_built claims_export.sh fake
[ -x /usr/bin/time ] || { echo "bench/claims_export.sh: /usr/bin/time is not installed (Debian: time)" >&2; exit 1; }


python3 - "$work" "$claims" <<'PY'
import json, os, sys
work, count = sys.argv[1], int(sys.argv[2])
listing = [{"claim_hash": "0xclaim%05d" % i, "file_hash": "0x1", "scope": "register"} for i in range(count)]
claim = {"hash": "0xclaim", "scope": "register", "padding": os.urandom(3800).hex()[:10000]}
with open(os.path.join(work, "claim.json"), "w") as f:
    json.dump(claim, f)
script = {"routes": [
    {"base": "api", "method": "GET", "path": "/config", "answers": [{"json": {"client_versions": {}}}]},
    {"base": "api", "method": "GET", "path": "/claim", "answers": [{"json": listing}]},
    {"base": "api", "method": "GET", "path": "/claim/*",
     "answers": [{"body_file": "claim.json", "headers": {"Content-Type": "application/json"}}]}]}
with open(os.path.join(work, "script.json"), "w") as f:
    json.dump(script, f)
PY
start_fake "$work/script.json"

cd "$work"
/usr/bin/time -v "$uxm" export claims --api "$api" --api-key bench 2>"$work/time.txt" </dev/null >/dev/null
size=$(stat -c %s "$work/claims.zip")
peak=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.txt")
wall=$(awk -F': ' '/Elapsed \(wall clock\)/ { print $2 }' "$work/time.txt")
echo "claims: $claims of $(stat -c %s "$work/claim.json") bytes each ($(( claims * $(stat -c %s "$work/claim.json") / 1000000 )) MB)"
echo "archive: $size bytes; wall $wall"
echo "peak resident memory: ${peak} kB"
