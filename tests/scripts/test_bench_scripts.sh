#!/usr/bin/env bash
# Checks that the bench scripts (bench/*.sh) end what they started on every
# exit: each runs with a stand-in for bench_lists (a sleep that writes its
# pid), and the case checks that the script returned within a bound and
# that the stand-in (and strace) no longer run.
#
#   tests/scripts/test_bench_scripts.sh
#
# Cases: hung_config.sh whose hung mount cannot be made (no config.ini in
# the stand-in's folder; without root /dev/fuse cannot be opened either);
# hung_config.sh and gui_config_calls.sh sent a TERM while they run.
# Prints one line per case; exits non-zero when any case fails.
set -u
here=$(cd "$(dirname "$0")" && pwd)
bench=$here/../../bench

tmp=$(mktemp -d)
script_pid=""
cleanup() {
  # Whatever a failing case left behind.
  [ -n "$script_pid" ] && kill "$script_pid" 2>/dev/null
  [ -f "$tmp/bench.pid" ] && kill "$(cat "$tmp/bench.pid")" 2>/dev/null
  [ -n "$script_pid" ] && wait "$script_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The stand-in: records its pid, then sleeps as long as a bench run.
cat >"$tmp/fake_bench" <<FAKE
#!/bin/sh
echo \$\$ >"$tmp/bench.pid.new" && mv "$tmp/bench.pid.new" "$tmp/bench.pid"
exec sleep 120
FAKE
chmod 755 "$tmp/fake_bench"
mkdir "$tmp/run"   # the folder it runs in: no config.ini

failures=0
# Runs bench script $1 with arguments from $3 on; $2: "term" sends it a TERM
# once the stand-in runs, "none" lets it end by itself. Checks that it
# returned within 15 s and that the stand-in is gone.
run_case() {
  local name=$1 how=$2
  shift 2
  rm -f "$tmp/bench.pid"
  (cd "$tmp/run" && exec bash "$@") >"$tmp/out" 2>&1 &
  script_pid=$!
  local i=0
  while [ ! -f "$tmp/bench.pid" ] && [ $i -lt 150 ]; do sleep 0.1; i=$((i + 1)); done
  local bench_pid
  bench_pid=$(cat "$tmp/bench.pid" 2>/dev/null)
  if [ -z "$bench_pid" ]; then
    echo "FAIL $name: the stand-in never started"; cat "$tmp/out"
    failures=$((failures + 1)); return
  fi
  [ "$how" = term ] && sleep 0.5 && kill -TERM "$script_pid"
  i=0
  while kill -0 "$script_pid" 2>/dev/null && [ $i -lt 150 ]; do sleep 0.1; i=$((i + 1)); done
  if kill -0 "$script_pid" 2>/dev/null; then
    echo "FAIL $name: the script still runs 15 s later"
    kill "$script_pid" "$bench_pid" 2>/dev/null
    wait "$script_pid" 2>/dev/null
    script_pid=""
    failures=$((failures + 1)); return
  fi
  wait "$script_pid" 2>/dev/null
  script_pid=""
  if kill -0 "$bench_pid" 2>/dev/null; then
    echo "FAIL $name: the script returned, bench_lists (pid $bench_pid) still runs"
    kill "$bench_pid" 2>/dev/null
    failures=$((failures + 1)); return
  fi
  if pgrep -f "strace -p $bench_pid" >/dev/null 2>&1; then
    echo "FAIL $name: strace of pid $bench_pid still runs"
    failures=$((failures + 1)); return
  fi
  echo "ok   $name"
}

run_case "hung_config.sh, no mount made" none "$bench/hung_config.sh" "$tmp/fake_bench" 1 1
run_case "hung_config.sh, TERM while it waits" term "$bench/hung_config.sh" "$tmp/fake_bench" 1 60
if command -v strace >/dev/null 2>&1; then
  run_case "gui_config_calls.sh, TERM" term "$bench/gui_config_calls.sh" "$tmp/fake_bench"
else
  echo "skip gui_config_calls.sh, TERM: no strace"
fi

[ "$failures" -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }
echo "all cases passed"
