#!/usr/bin/env bash
# Checks that the test database helper works from an ordinary account, as it
# must for anyone who runs the README's commands as themselves.
#
#   tests/scripts/unprivileged_testdb.sh [TESTDB_SH [SCHEMA_SQL]]
#
# Run as root (as CI does), it starts and stops a database with TESTDB_SH
# (default: scripts/testdb.sh of this repository, loading tests/schema.sql) as
# the unprivileged account KORVANE_UNPRIVILEGED_USER (default
# "korvane-unpriv"; made, as a system account without a home or a login
# shell, when there is none). The two files are copied into a temporary
# folder the account owns, so a clone in a folder the account cannot enter
# does not matter. Passes when a start with a schema that does not load fails
# and leaves no server behind, the start with the schema succeeds, the server
# runs as that account and serves the loaded schema to the test account, and
# the stop ends it. Leaves no process and no file behind. Run as anyone else, it is
# skipped (that run's own database start is already an unprivileged one);
# so is it, with the reason, when the machine cannot make or switch to such
# an account. Exits non-zero when the check fails.
set -u
here=$(cd "$(dirname "$0")" && pwd)
testdb=${1:-$here/../../scripts/testdb.sh}
schema=${2:-$here/../schema.sql}
account=${KORVANE_UNPRIVILEGED_USER:-korvane-unpriv}
say() { echo "unprivileged testdb: $*"; }

if [ "$(id -u)" != 0 ]; then
  say "skipped: this run is not root; its own test database already starts from an ordinary account"
  exit 0
fi
if ! command -v runuser >/dev/null; then
  say "skipped: no runuser on this machine to switch to an unprivileged account"
  exit 0
fi
if ! id -u "$account" >/dev/null 2>&1; then
  nologin=$(command -v nologin || echo /usr/sbin/nologin)
  if ! useradd --system --no-create-home --home-dir /nonexistent --shell "$nologin" "$account" 2>/dev/null &&
     ! id -u "$account" >/dev/null 2>&1; then
    say "skipped: no account $account and none could be made (useradd)"
    exit 0
  fi
fi
if [ "$(id -u "$account")" = 0 ]; then
  say "FAILED: account $account is root"
  exit 1
fi

tmp=$(mktemp -d)
db="$tmp/db"
# The processes of this check: the server the helper starts (its pid file),
# and whatever of the account still runs from the temporary folder; all are
# stopped on exit.
cleanup() {
  local pids pid
  pids="$(cat "$db/mysqld.pid" 2>/dev/null) $(pgrep -u "$account" -f -- "$tmp/")"
  for pid in $pids; do kill -9 "$pid" 2>/dev/null; done
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

cp "$testdb" "$tmp/testdb.sh" && cp "$schema" "$tmp/schema.sql" || { say "FAILED: cannot copy $testdb and $schema"; exit 1; }
chmod 755 "$tmp"
chown -R "$account:" "$tmp"

as_account() { (cd "$tmp" && runuser -u "$account" -- timeout 180 bash "$tmp/testdb.sh" "$@"); }

start=$SECONDS
# A start that fails after the server is up (a schema that does not load)
# must stop that server before it reports the failure.
echo 'this is no SQL;' >"$tmp/broken.sql"
chown "$account:" "$tmp/broken.sql"
if as_account start "$db" "$tmp/broken.sql" >"$tmp/broken.log" 2>&1; then
  say "FAILED: testdb.sh start as $account took a schema that does not load"
  exit 1
fi
if left=$(pgrep -u "$account" -f -- "$tmp/"); then
  say "FAILED: testdb.sh start as $account gave up and left its server running (pid $(echo $left))"
  exit 1
fi
if ! out=$(as_account start "$db" "$tmp/schema.sql" 2>&1); then
  echo "the start with a schema that does not load said:"
  tail -n 15 "$tmp/broken.log"
  echo "the start said:"
  echo "$out" | tail -n 15
  say "FAILED: testdb.sh start as $account (after $((SECONDS - start)) s)"
  exit 1
fi
pid=$(cat "$db/mysqld.pid" 2>/dev/null)
owner=$(stat -c %U "/proc/${pid:-none}" 2>/dev/null)
if [ "$owner" != "$account" ]; then
  say "FAILED: no server of $account after the start (pid ${pid:-none}, owner ${owner:-none})"
  exit 1
fi
# The test account of the env file reaches the loaded schema over TCP.
tables=$(
  # shellcheck disable=SC1091
  . "$db/env"
  MYSQL_PWD="$KORVANE_TEST_DB_PASSWORD" mariadb --no-defaults -h "$KORVANE_TEST_DB_HOST" -P "$KORVANE_TEST_DB_PORT" \
    -u "$KORVANE_TEST_DB_USER" -N -e "select count(*) from information_schema.tables where table_schema='audioserver'" 2>&1
)
case $tables in
'' | *[!0-9]* | 0)
  say "FAILED: the test account does not see the loaded schema: $tables"
  exit 1
  ;;
esac
if ! out=$(as_account stop "$db" 2>&1) || kill -0 "$pid" 2>/dev/null; then
  echo "$out" | tail -n 5
  say "FAILED: testdb.sh stop as $account left the server $pid running"
  exit 1
fi
say "ok: start ($tables tables) and stop as $account in $((SECONDS - start)) s"
