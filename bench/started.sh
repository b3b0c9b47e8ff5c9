# Sourced by the bench scripts: whatever a script starts (its pid added to
# `started`) is ended and waited for on every exit of the script (an error,
# Ctrl-C or a TERM).
started=()   # pids started here and not yet waited for
# Waits for pid $1 and forgets it (its number may be reused once reaped);
# returns its status.
reap() {
  local rc=0 p keep=()
  wait "$1" || rc=$?
  for p in "${started[@]}"; do [ "$p" = "$1" ] || keep+=("$p"); done
  started=("${keep[@]}")
  return "$rc"
}
end_started() {
  local p
  for p in "${started[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${started[@]}"; do wait "$p" 2>/dev/null || true; done
  started=()
}
trap end_started EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
