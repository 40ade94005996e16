#!/usr/bin/env bash
# Callers of one `uxm server` against a service stand-in that sends bytes no request asked for,
# over plain HTTP and TLS (bench/caller_connections.py says what it measures):
#   answers      caller B's answers in 10 rounds after caller A, per fault, wire and route;
#   connections  the connections 50 requests of one caller open, and 50 callers with 50 keys;
#   idle         the sockets the server holds to the service after 1,000 callers have gone;
#   flood        the server's RSS over time around 500 TLS callers with keys of their own, 50 at a
#                time, two requests each (start, peak, 70 s after the last);
#   authorities  a new caller 65 s after the stand-in's authority left the system's file, and 65 s
#                after it came back.
# The program trusts the stand-in's certificate through the tests' rerouting shim, so the tests
# must be built (the shim of BUILD_DIR serves another build's program too).
#
#   bench/caller_connections.sh [BUILD_DIR] [answers [MODE,...]|connections|idle|flood [CALLERS [ROUNDS [tls|plain]]]|authorities [WAIT]]
#   UXM=path (another build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
source "$root/bench/common.sh"
require_built caller_connections.sh
shim=$build/tests/e2e/libe2e_reroute_origin.so
[ -f "$shim" ] || { echo "bench/caller_connections.sh: build the tests first ($shim)" >&2; exit 1; }
PYTHONPATH="$root/bench" python3 "$root/bench/caller_connections.py" "$uxm" "$shim" "$work" "${2:-answers}" "${@:3}"
