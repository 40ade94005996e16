# Steps the bench scripts share; sourced after they set `build`. Gives the program (`UXM=path`
# measures another build of it), a work folder removed at exit together with every process
# recorded in `pids` (and in measure.sh's `bench_pids`, when a script sources both), a free
# loopback port, and the fake service started from a script.
uxm=${UXM:-$build/uxm}
fake=$build/tests/fake/fake_norvanta
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}" "${bench_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# require_built NAME [fake]: stops the script NAME unless uxm (and the fake service) are built.
require_built() {
  [ -x "$uxm" ] && { [ "${2:-}" != fake ] || [ -x "$fake" ]; } && return
  echo "bench/$1: build uxm${2:+ and fake_norvanta} first" >&2
  exit 1
}

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# start_fake SCRIPT: the fake service on loopback, answering as the script says; sets `api` to
# its API base.
start_fake() {
  "$fake" "$1" >"$work/fake.txt" &
  pids+=($!)
  for _ in $(seq 100); do grep -q '^$' "$work/fake.txt" 2>/dev/null && break; sleep 0.05; done
  api=$(awk '$1 == "api" { print $2 }' "$work/fake.txt")
}

# The fake service answering what a document route asks first (the configuration, the account and
# its identities) for an account of no features; sets `api` as start_fake does.
start_account_fake() {
  cat >"$work/script.json" <<'JSON'
{"routes": [{"base": "api", "method": "GET", "path": "/config", "answers": [{"json": {"client_versions": {}}}]},
            {"base": "api", "method": "GET", "path": "/user", "answers": [{"json": {"email": "bench@example.com"}}]},
            {"base": "api", "method": "GET", "path": "/user/identity", "answers": [{"json": []}]}]}
JSON
  start_fake "$work/script.json"
}

# start_local_api [FLAG...]: `uxm server` on a free loopback port against the fake service, with
# the flags, its standard error in $work/server.log (the environment of the call reaches it); sets
# `url` once it answers.
start_local_api() {
  local port
  port=$(free_port)
  "$uxm" server -p "$port" --api "$api" --api-key bench "$@" 2>"$work/server.log" &
  pids+=($!)
  url=http://127.0.0.1:$port
  for _ in $(seq 200); do curl -fs -o /dev/null "$url/openapi.yaml" && break; sleep 0.05; done
}

# group_path NAME: where a memory control group of its own below the process's own goes (in the
# hierarchy that holds the memory controller, version 1 or 2). Sets `group`, `limit_file`,
# `swap_file` (the limit of memory and swap together, or of swap, where the group has one),
# `peak_file` (the group's peak usage), `events_file` (whose "oom_kill N" line counts the kernel's
# kills in it) and `enter`: the shell that enters the group and becomes CMD, `sh -c "$enter"
# "$group" CMD...` (started directly, so that $! is CMD's own process).
group_path() {
  local v1 v2
  v1=$(awk -F: '$2 ~ /(^|,)memory(,|$)/ { print $3 }' /proc/self/cgroup)
  if [[ -n $v1 && -d /sys/fs/cgroup/memory ]]; then
    group=/sys/fs/cgroup/memory${v1%/}/bench-$1-$$
    limit_file=memory.limit_in_bytes swap_file=memory.memsw.limit_in_bytes
    peak_file=memory.max_usage_in_bytes events_file=memory.oom_control
  else
    v2=$(awk -F: '$1 == 0 { print $3 }' /proc/self/cgroup)
    group=/sys/fs/cgroup${v2%/}/bench-$1-$$
    limit_file=memory.max swap_file=memory.swap.max peak_file=memory.peak events_file=memory.events
  fi
  enter='echo $$ >"$0/cgroup.procs" && exec "$@"'
}

# memory_group NAME LIMIT: the group of group_path, limited to LIMIT bytes and removed at exit
# with what runs in it. Needs root.
memory_group() {
  group_path "$1"
  mkdir "$group"
  trap remove_group EXIT
  echo "$2" >"$group/$limit_file"
}
# Ends what the script started in the group, then the group.
remove_group() {
  cleanup
  local pid
  for pid in $(cat "$group/cgroup.procs" 2>/dev/null); do kill "$pid" 2>/dev/null || true; done
  for _ in $(seq 50); do rmdir "$group" 2>/dev/null && return; sleep 0.1; done
}
