# Steps the bench scripts share; sourced after they set `build`. Gives a work folder removed at
# exit together with every process recorded in `pids`, a free loopback port, and the fake
# service started from a script.
uxm=$build/uxm
fake=$build/tests/fake/fake_norvanta
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# start_fake SCRIPT: the fake service on loopback, answering as the script says; sets `api` to
# its API base.
start_fake() {
  "$fake" "$1" >"$work/fake.txt" &
  pids+=($!)
  for _ in $(seq 100); do grep -q '^$' "$work/fake.txt" 2>/dev/null && break; sleep 0.05; done
  api=$(awk '$1 == "api" { print $2 }' "$work/fake.txt")
}
