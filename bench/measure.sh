# Sourced by the benchmark scripts.
# Runs a command under /usr/bin/time -v and prints "seconds kib": its wall time and peak
# resident memory. Uses $work for the report.
measure() {
  local report="$work/time.txt"
  /usr/bin/time -v "$@" 2>"$report" >/dev/null || { cat "$report" >&2; return 1; }
  local wall rss
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {
    n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s }' "$report")
  rss=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$report")
  echo "$wall $rss"
}
