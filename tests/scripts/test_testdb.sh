#!/usr/bin/env bash
# Checks that "scripts/testdb.sh stop" ends only the database server of its
# folder: a pid file left behind by a server that died may name any process
# by then, and that process must survive the stop.
#
#   tests/scripts/test_testdb.sh [TESTDB_SH]
#
# Each case writes a pid file into a fresh data folder naming a process this
# test started (or none), runs TESTDB_SH stop on that folder, and checks
# whether the process still runs and that the pid file is gone. The last cases
# start a real server with TESTDB_SH start, check that it left another
# server's temporary file alone and that the stop ends it.
# Prints one line per case; exits non-zero when any case fails.
set -u
here=$(cd "$(dirname "$0")" && pwd)
testdb=${1:-$here/../../scripts/testdb.sh}
sleeper=$(command -v sleep)

tmp=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  [ -f "$tmp/real/mysqld.pid" ] && "$testdb" stop "$tmp/real" >/dev/null 2>&1
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Starts "$@" in the background with its output discarded; sets pid.
start() {
  "$@" >/dev/null 2>&1 &
  pid=$!
  pids+=("$pid")
}

failed=0
n=0
check() { # name, condition...
  local name=$1
  shift
  n=$((n + 1))
  if "$@"; then echo "ok   - $name"; else echo "FAIL - $name"; failed=$((failed + 1)); fi
}
alive() { kill -0 "$1" 2>/dev/null; }
# Ended: no such process, or one that has ended and waits to be reaped.
gone() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  stat=${stat##*) }
  [ "${stat%% *}" = Z ]
}

# Columns: name | what the pid file names
#   sleep: a sleep of this test's own;
#   foreign-mariadbd: a program named mariadbd that is not this folder's server;
#   garbage: no number at all.
cases=(
  "stale pid file naming a sleep of the tester's own|sleep"
  "stale pid file naming a mariadbd of no such folder|foreign-mariadbd"
  "pid file with no number in it|garbage"
)
k=0
for row in "${cases[@]}"; do
  IFS='|' read -r name what <<<"$row"
  k=$((k + 1))
  dir="$tmp/case$k"
  mkdir -p "$dir/data" "$tmp/bin$k"
  pid=""
  case $what in
  sleep) start "$sleeper" 300 ;;
  foreign-mariadbd)
    cp "$sleeper" "$tmp/bin$k/mariadbd"
    start "$tmp/bin$k/mariadbd" 300
    ;;
  esac
  if [ -n "$pid" ]; then echo "$pid" >"$dir/mysqld.pid"; else echo "not a number" >"$dir/mysqld.pid"; fi
  status=0
  out=$("$testdb" stop "$dir" 2>&1) || status=$?
  ok=1
  [ "$status" = 0 ] || ok=0
  [ ! -e "$dir/mysqld.pid" ] || ok=0
  if [ -n "$pid" ]; then
    sleep 0.2
    alive "$pid" || ok=0
  fi
  check "$name: stop exits 0 ($status), removes the pid file, leaves the process running${out:+ (it wrote: $out)}" [ "$ok" = 1 ]
done

# The real server of a folder is still stopped, and its start leaves alone
# the temporary files of other servers on the machine: a starting server
# removes the "#sql" files of its temporary folder, and the test run starts
# several servers at once.
if command -v mariadbd >/dev/null || [ -x /usr/sbin/mariadbd ]; then
  mkdir -p "$tmp/shared"
  other="$tmp/shared/#sql-temptable-of-another-server"
  touch "$other"
  if out=$(TMPDIR="$tmp/shared" "$testdb" start "$tmp/real" 2>&1); then
    server=$(cat "$tmp/real/mysqld.pid")
    check "another server's temporary file in the shared temporary folder survives the start" [ -e "$other" ]
    "$testdb" stop "$tmp/real" >/dev/null 2>&1
    check "the folder's own server is stopped" gone "$server"
  else
    echo "$out"
    check "the folder's own server starts" false
  fi
else
  echo "skip - the folder's own server: no mariadbd on this machine"
fi

if [ "$failed" -gt 0 ]; then
  echo "$failed of $n cases failed"
  exit 1
fi
echo "all $n cases passed"
