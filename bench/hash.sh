#!/usr/bin/env bash
# `uxm hash` of a 200 MB PDF against one raw Keccak-256 pass over the same file through OpenSSL's
# assembler (bench/keccak_pass.c, built here against the same absorption object the program
# links). The two run in turn, ROUNDS pairs (default 7); prints each side's median wall and CPU
# seconds and the median of the pairs' ratios (uxm / peer). Both print the same digest.
#
#   bench/hash.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
source "$root/bench/common.sh"
rounds=${2:-7}
object=$build/openssl-keccak/libcrypto-lib-keccak1600-x86_64.o
[ -x "$uxm" ] && [ -f "$object" ] || { echo "bench/hash.sh: build uxm first (on x86_64 with libssl-dev)" >&2; exit 1; }
# The command fetches the service's configuration first, as every document command does.
echo '{"routes": [{"base": "api", "method": "GET", "path": "/config", "answers": [{"json": {"client_versions": {}}}]}]}' \
  >"$work/script.json"
start_fake "$work/script.json"
cc -O2 -o "$work/keccak_pass" "$root/bench/keccak_pass.c" "$object"
python3 "$root/bench/make_large_pdf.py" "$work/doc.pdf" 500
[ "$("$uxm" hash "$work/doc.pdf" --api "$api" --api-key bench)" = "$("$work/keccak_pass" "$work/doc.pdf")" ] || { echo "digests differ" >&2; exit 1; }
cat "$work/doc.pdf" >/dev/null  # in the page cache for both

# "wall cpu" seconds of one run, to the microsecond (the kernel's own accounting of the process)
run() {
  python3 -c 'import os, subprocess, sys, time
t = time.perf_counter()
child = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
_, status, use = os.wait4(child.pid, 0)
print(f"{time.perf_counter() - t:.6f} {use.ru_utime + use.ru_stime:.6f}")
sys.exit(os.waitstatus_to_exitcode(status))' "$@"
}
: >"$work/pairs"
for _ in $(seq "$rounds"); do
  read -r aw ac < <(run "$uxm" hash "$work/doc.pdf" --api "$api" --api-key bench)
  read -r bw bc < <(run "$work/keccak_pass" "$work/doc.pdf")
  echo "$aw $ac $bw $bc" >>"$work/pairs"
done
python3 - "$work/pairs" <<'PY'
import statistics, sys
rows = [list(map(float, l.split())) for l in open(sys.argv[1])]
med = lambda xs: statistics.median(xs)
ratio = lambda a, b: med([r[a] / r[b] for r in rows if r[b] > 0])
print(f"uxm hash      wall {med([r[0] for r in rows]):.3f} s  cpu {med([r[1] for r in rows]):.3f} s")
print(f"keccak pass   wall {med([r[2] for r in rows]):.3f} s  cpu {med([r[3] for r in rows]):.3f} s")
print(f"ratio (median of {len(rows)} pairs): wall {ratio(0, 2):.2f}  cpu {ratio(1, 3):.2f}")
PY
