#!/usr/bin/env bash
# Whether a command in a memory group completes, or ends with status 1 and its memory message,
# and is never killed by the kernel: every command of COMMANDS on every document, each run alone in
# a memory control group of its own limited to each figure of LIMITS (MiB, no swap), against the
# service stand-in (bench/register_driver serve, which signs).
#
# Documents, made at run time for each size of SIZES (MB): "images-N", pages of one incompressible
# image of some 10 MB each (make_large_pdf.py --image-bytes), and "pages-N", pages of one image of
# 50 KB each; for each size of ONE_IMAGE (MB), "image-N", one page of one image of that size; and
# "bomb", the 26 KB form bomb of tests/support/form_bomb.py.
#
# Each run prints its limit, document, command, exit status, the kernel's kills in the group, the
# group's peak (MiB, the file cache of the input included) and its verdict:
#   done     status 0, its output whole (qpdf --check; a signed output also by pdfsig)
#   refused  status 1 with "not enough memory for the document", no output left
#   failed   status 1 for another reason, no output left (the message is printed)
#   KILLED   the kernel killed it (status 137 or an oom_kill in the group)
#   BROKEN   an output left that is not whole, or left by a command that failed
# and at the end the count of each verdict. Exits 1 when anything was KILLED or BROKEN. Needs root
# and a writable memory controller (version 1 or 2); each group is removed after its run.
#
#   bench/container_matrix.sh [BUILD_DIR]
#     UXM=path                the program to measure (default BUILD_DIR/uxm; e.g. an earlier build)
#     LIMITS="128 160 192 256 320 384 512"   SIZES="16 64 128 200"   ONE_IMAGE="64 96"
#     COMMANDS="prepare prepare-sign sign seal has-pades-signatures"
# BUILD_DIR must hold bench/register_driver (configure with -DNORVANTA_BENCH=ON -DNORVANTA_TESTS=ON).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
source "$root/bench/common.sh"
source "$root/bench/measure.sh"
require_built container_matrix.sh
require_tools qpdf pdfsig openssl python3
limits=(${LIMITS-128 160 192 256 320 384 512})
sizes=(${SIZES-16 64 128 200})
one_image=(${ONE_IMAGE-64 96})
commands=(${COMMANDS:-prepare prepare-sign sign seal has-pades-signatures})

start_stand_in "$build"
mkdir "$work/docs" "$work/run"
documents=()
for size in "${sizes[@]}"; do
  pages=$(((size + 9) / 10))
  python3 "$root/bench/make_large_pdf.py" --image-bytes $((size * 1000000 / pages)) "$work/docs/images-$size.pdf" "$pages"
  python3 "$root/bench/make_large_pdf.py" --image-bytes 50000 "$work/docs/pages-$size.pdf" $((size * 20))
  documents+=("images-$size" "pages-$size")
done
for size in "${one_image[@]}"; do
  python3 "$root/bench/make_large_pdf.py" --image-bytes $((size * 1000000)) "$work/docs/image-$size.pdf" 1
  documents+=("image-$size")
done
python3 "$root/tests/support/form_bomb.py" "$work/docs/bomb.pdf"
documents+=(bomb)

# The command line of each command, given its input and output.
command_line() {
  local in=$2 out=$3
  case $1 in
    prepare) echo prepare "$in" -o "$out" ;;
    prepare-sign) echo prepare --scope sign "$in" -o "$out" ;;
    sign) echo sign "$in" -o "$out" ;;
    seal) echo seal "$in" -o "$out" ;;
    has-pades-signatures) echo has-pades-signatures "$in" ;;
  esac
}

# A group for one run; `cleanup` removes it too should the script end during the run.
group_path run
declare -A verdicts
remove_run_group() {
  local pid
  for pid in $(cat "$group/cgroup.procs" 2>/dev/null); do kill -9 "$pid" 2>/dev/null || true; done
  for _ in $(seq 50); do
    [[ -d $group ]] || return 0
    rmdir "$group" 2>/dev/null && return 0
    sleep 0.1
  done
  return 0
}
trap 'remove_run_group || true; cleanup' EXIT

printf '%-6s %-10s %-22s %6s %5s %8s  %s\n' limit document command status kills peak verdict
for limit in "${limits[@]}"; do
  for document in "${documents[@]}"; do
    for name in "${commands[@]}"; do
      out="$work/run/out.pdf"
      rm -f "$out" "$work/run/out.txt"
      mkdir "$group"
      echo $((limit << 20)) >"$group/$limit_file"
      if [[ -f $group/$swap_file ]]; then
        if [[ $swap_file == memory.swap.max ]]; then echo 0 >"$group/$swap_file"; else echo $((limit << 20)) >"$group/$swap_file"; fi
      fi
      status=0
      # shellcheck disable=SC2046
      (cd "$work/run" && sh -c "$enter" "$group" "$uxm" $(command_line "$name" "$work/docs/$document.pdf" "$out") \
        --api "$api" --api-key bench >"$work/run/out.txt" 2>&1) || status=$?
      kills=$(awk '$1 == "oom_kill" { print $2 }' "$group/$events_file" 2>/dev/null | head -1)
      peak=$(($(cat "$group/$peak_file" 2>/dev/null || echo 0) >> 20))
      remove_run_group
      verdict=
      if ((status == 137)) || ((${kills:-0} > 0)); then
        verdict=KILLED
      elif [[ -e $out ]] && { ((status != 0)) || ! qpdf --check "$out" >/dev/null 2>&1; }; then
        verdict=BROKEN
      elif [[ -e $out && $name != prepare* ]] && ! pdfsig "$out" 2>/dev/null | grep -q 'Signature is Valid'; then
        verdict=BROKEN
      elif ((status == 0)); then
        verdict=done
      elif grep -q 'not enough memory for the document' "$work/run/out.txt"; then
        verdict=refused
      else
        verdict="failed: $(tr '\n' ' ' <"$work/run/out.txt" | cut -c1-100)"
      fi
      printf '%-6s %-10s %-22s %6s %5s %8s  %s\n' "$limit" "$document" "$name" "$status" "${kills:-?}" "$peak" "$verdict"
      key=${verdict%%:*}
      verdicts[$key]=$((${verdicts[$key]:-0} + 1))
    done
  done
done
echo
for key in done refused failed KILLED BROKEN; do echo "$key: ${verdicts[$key]:-0}"; done
if ((${verdicts[KILLED]:-0} > 0 || ${verdicts[BROKEN]:-0} > 0)); then exit 1; fi
