#!/usr/bin/env bash
# Calls on config.ini from the console's GUI thread while the System
# Information page is shown for 60 s (with nothing changing, or with
# --presses N the operator's volume presses): runs bench_lists
# --page sysinfo with strace attached to its GUI thread only (the process's
# first thread, whose id is the process id; the console's settings thread
# and the bench's own watcher of config.ini run on others) and counts the file calls (open, stat,
# inotify watch, rename, ...) naming config.ini inside the measured span that
# bench_lists prints. Needs strace and ptrace rights (root, or
# kernel.yama.ptrace_scope 0); the leak checker cannot run under ptrace, so
# it is switched off for this run.
#   bench/gui_config_calls.sh BENCH_LISTS [bench_lists options...]
#   e.g. bench/gui_config_calls.sh build-rel/bench/bench_lists --presses 3
# Run it with the test database's environment, as bench_lists itself.
# bench_lists and strace are ended and waited for on every exit (an error,
# Ctrl-C or a TERM).
set -euo pipefail
bench=${1:?path of bench_lists}
shift
out=$(mktemp -d)

# shellcheck source=bench/started.sh
. "$(dirname "$0")/started.sh"

ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
  "$bench" --page sysinfo --duration 60 "$@" >"$out/bench.txt" 2>&1 &
pid=$!
started+=("$pid")
strace -p "$pid" -tt -e trace=%file -o "$out/gui.trace" 2>/dev/null &
tracer=$!
started+=("$tracer")
reap "$pid" || true
reap "$tracer" || true
grep -E '^(measured span|config.ini|boxes)' "$out/bench.txt" || { cat "$out/bench.txt"; exit 1; }
span=$(grep '^measured span' "$out/bench.txt")
from=$(echo "$span" | awk '{print $3}')
to=$(echo "$span" | awk '{print $5}')
calls=$(awk -v from="$from" -v to="$to" '/config\.ini/ && substr($1, 1, 12) >= from && substr($1, 1, 12) <= to' \
  "$out/gui.trace")
all=$(grep -c 'config\.ini' "$out/gui.trace" || true)
echo "GUI thread: $(printf '%s' "$calls" | grep -c . || true) calls on config.ini from $from to $to" \
  "($all over the whole run, start-up and clean-up included)"
[ -z "$calls" ] || echo "$calls"
echo "trace: $out/gui.trace"
