#!/usr/bin/env bash
# Checks scripts/run_database.sh, the part of run.sh that decides whose
# database.ini a run folder holds and, for run.sh's own, restarts the local
# sample database.
#
#   tests/scripts/test_run_database.sh [RUN_DATABASE_SH]
#
# First a table of run folders laid out by hand, asked with "check" (no
# database is started). Then one run folder taken through what happens to
# run.sh's database: a start; the server killed; the server restarted by
# hand with the test database helper (on another port); an operator's own
# database.ini. After each start the console's account in database.ini must
# log in to the sample installation. Prints one line per case; exits
# non-zero when any case fails.
set -u
here=$(cd "$(dirname "$0")" && pwd)
subject=${1:-$here/../../scripts/run_database.sh}
testdb=$here/../../scripts/testdb.sh

tmp=$(mktemp -d)
cleanup() {
  "$testdb" stop "$tmp/e2e/.run/db" >/dev/null 2>&1
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

failed=0
n=0
result() { # ok?, text
  n=$((n + 1))
  if [ "$1" = 1 ]; then echo "ok   - $2"; else echo "FAIL - $2"; failed=$((failed + 1)); fi
}

env_file() { # port
  printf 'KORVANE_TEST_DB_HOST=127.0.0.1\nKORVANE_TEST_DB_PORT=%s\nKORVANE_TEST_DB_SOCKET=/x\nKORVANE_TEST_DB_USER=korvane\nKORVANE_TEST_DB_PASSWORD=korvane-test\n' "$1"
}
ini() { # user, password, port
  printf '[database]\nuser=%s\npassword=%s\nport=%s\n' "$1" "$2" "$3"
}

# Columns: name | env port (- for no db/env) | database.ini | copy run.sh kept | expected
# database.ini / copy: - (none), local:PORT (run.sh's layout for the local
# account), or other (an operator's file).
cases=(
  "no database.ini|-|-|-|local"
  "database.ini as run.sh last wrote it|4001|local:4001|local:4001|local"
  "database.ini as run.sh wrote it, the database since restarted by hand on another port|4002|local:4001|local:4001|local"
  "run.sh's file changed by the operator|4001|local:5000|local:4001|own"
  "an operator's database.ini|-|other|-|own"
  "an operator's database.ini beside a local database|4001|other|-|own"
  "an earlier version's file, the database since restarted on another port|4002|local:4001|-|local"
)
k=0
for row in "${cases[@]}"; do
  IFS='|' read -r name port file copy expect <<<"$row"
  k=$((k + 1))
  run="$tmp/case$k/.run"
  mkdir -p "$run"
  if [ "$port" != - ]; then mkdir -p "$run/db" && env_file "$port" >"$run/db/env"; fi
  for pair in "database.ini:$file" ".database.ini.written:$copy"; do
    target=$run/${pair%%:*}
    what=${pair#*:}
    case $what in
      -) ;;
      local:*) ini korvane korvane-test "${what#local:}" >"$target" ;;
      other) ini broadcast 'Secret#1' 3306 >"$target" ;;
    esac
  done
  before=$(cat "$run/database.ini" 2>/dev/null)
  got=$("$subject" check "$run" 2>&1)
  ok=0
  [ "$got" = "$expect" ] && [ "$(cat "$run/database.ini" 2>/dev/null)" = "$before" ] && ok=1
  result "$ok" "$name: expected $expect, got $got"
done

# --- a run folder through the life of run.sh's database -------------------------
if ! command -v mariadbd >/dev/null && [ ! -x /usr/sbin/mariadbd ]; then
  echo "skip - the local database's life: no mariadbd on this machine"
else
  run="$tmp/e2e/.run"
  mkdir -p "$run"
  # Logs in with the account of database.ini; prints the sample's operators.
  login() {
    local user password port
    user=$(sed -n 's/^user=//p' "$run/database.ini")
    password=$(sed -n 's/^password=//p' "$run/database.ini")
    port=$(sed -n 's/^port=//p' "$run/database.ini")
    MYSQL_PWD="$password" mariadb --no-defaults -h 127.0.0.1 -P "$port" -u "$user" -N \
      -e 'select username from audioserver.book_admin' 2>&1
  }
  server() { cat "$run/db/mysqld.pid" 2>/dev/null; }
  # start, then expect: the decision, and whether the sample's operator logs in
  step() { # name, expected decision
    local got who
    got=$("$subject" start "$run" 2>"$tmp/e2e.err" | tail -n 1)
    who=$(login)
    if [ "$got" = "$2" ] && [ "$who" = operator ]; then
      result 1 "$1: $got, the console's account logs in"
    else
      tail -n 5 "$tmp/e2e.err"
      result 0 "$1: expected $2 and a login, got ${got:-nothing}; the login said: $who"
    fi
  }
  step "first start" local
  kill -9 "$(server)" 2>/dev/null
  step "start after the database was killed" local
  kill -9 "$(server)" 2>/dev/null
  "$testdb" start "$run/db" "$here/../schema.sql" "$here/../sample.sql" >/dev/null 2>&1
  step "start after the database was restarted by hand on another port" local
  # An operator's database.ini is left alone and no database is started.
  mine=$(ini broadcast 'Secret#1' 3306)
  printf '%s\n' "$mine" >"$run/database.ini"
  before=$(server)
  got=$("$subject" start "$run" 2>/dev/null | tail -n 1)
  ok=0
  [ "$got" = own ] && [ "$(cat "$run/database.ini")" = "$mine" ] && [ "$(server)" = "$before" ] && ok=1
  result "$ok" "start with an operator's database.ini: expected own and the file untouched, got $got"
fi

if [ "$failed" -gt 0 ]; then
  echo "$failed of $n cases failed"
  exit 1
fi
echo "all $n cases passed"
