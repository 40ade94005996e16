#!/usr/bin/env bash
# Ordinary documents beside document bombs (bench/bomb_soak.py): the 26 KB bomb of
# bench/document_bomb.sh to POST /prepare of the Local API with --document-memory ROOM (default
# 512M), and an ordinary one-page document sent as soon as the bomb's refusal is in, three rounds;
# then a soak of SOAK_SECONDS (default 600) in which 4 callers loop on the ordinary document, each
# coming back once when refused (after its Retry-After, or with RETRY=at-once at once), while the
# bomb is sent every 5 s. Prints
# each round's statuses, and for the soak the bombs' answers, the ordinary requests served,
# refused once and refused twice, and whether a bomb was under way when each 503 came. Goal: the
# ordinary document is served in each round; no ordinary request is told 503 while no bomb is
# under way, and none is refused twice for that.
#
#   bench/bomb_soak.sh [BUILD_DIR]        SOAK_SECONDS, ROOM, RETRY, UXM=path (another build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
source "$root/bench/common.sh"
require_built bomb_soak.sh fake
start_account_fake
python3 "$root/tests/support/form_bomb.py" "$work/bomb.pdf"
python3 "$root/bench/make_large_pdf.py" "$work/ordinary.pdf" 1 >/dev/null
start_local_api --document-memory "${ROOM:-512M}"
echo "bomb: $(stat -c %s "$work/bomb.pdf") bytes, ordinary: $(stat -c %s "$work/ordinary.pdf") bytes," \
  "--document-memory ${ROOM:-512M}, load $(cut -d' ' -f1 /proc/loadavg)"
python3 "$root/bench/bomb_soak.py" "${url##*:}" "${SOAK_SECONDS:-600}" "$work/bomb.pdf" "$work/ordinary.pdf" 4 5 \
  "${RETRY:-after}"
echo "server's ERROR records: $(grep -c 'level=ERROR' "$work/server.log" || true)"
grep 'level=ERROR' "$work/server.log" | sed 's/.*msg=//' | cut -c1-160 | sort | uniq -c | sort -rn | head -5 || true
