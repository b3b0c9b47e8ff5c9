#!/usr/bin/env bash
# The console's database for a run folder (run.sh's .run/).
#
#   scripts/run_database.sh check RUN_DIR   prints "local" or "own"
#   scripts/run_database.sh start RUN_DIR   the same, and for "local" (re)starts
#                                           the local database first
#
# "own": RUN_DIR/database.ini is the operator's (a file run.sh did not write,
# or one it wrote and the operator has changed since); it is never touched.
# "local": there is no database.ini, or it is still the file run.sh last
# wrote for its local database. The start then (re)starts the private
# MariaDB under RUN_DIR/db (scripts/testdb.sh: a server of that folder still
# running is stopped first), loads tests/schema.sql and the sample
# installation tests/sample.sql into it, and writes database.ini (mode 0600)
# for it, with a copy in RUN_DIR/.database.ini.written by which the next
# run knows the file as its own, whatever happened to the database in
# between (killed, restarted by hand on another port, or its folder removed). A database.ini of
# earlier versions, which kept no copy, counts as run.sh's own when it names
# the local database's account in run.sh's layout, whatever its port.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cmd=${1:-}
run=${2:-}
if [ -z "$run" ] || { [ "$cmd" != check ] && [ "$cmd" != start ]; }; then
  echo "usage: run_database.sh check|start RUN_DIR" >&2
  exit 2
fi
dbdir="$run/db"
ini="$run/database.ini"
written="$run/.database.ini.written"

# The file run.sh writes for the local database described by $dbdir/env,
# with the port given as $1 (default: the env file's).
local_ini() {
  (
    # shellcheck disable=SC1091
    . "$dbdir/env"
    printf '[database]\nuser=%s\npassword=%s\nport=%s\n' "$KORVANE_TEST_DB_USER" \
      "$KORVANE_TEST_DB_PASSWORD" "${1:-$KORVANE_TEST_DB_PORT}"
  )
}

decide() {
  if [ ! -f "$ini" ]; then
    echo local
  elif [ -f "$written" ] && cmp -s "$written" "$ini"; then
    echo local
  elif [ ! -f "$written" ] && [ -f "$dbdir/env" ] &&
    port=$(sed -n '4s/^port=\([0-9][0-9]*\)$/\1/p' "$ini") && [ -n "$port" ] &&
    [ "$(local_ini "$port")" = "$(cat "$ini")" ]; then
    echo local
  else
    echo own
  fi
}

which=$(decide)
if [ "$cmd" = start ] && [ "$which" = local ]; then
  mkdir -p "$run"
  "$root/scripts/testdb.sh" start "$dbdir" "$root/tests/schema.sql" "$root/tests/sample.sql" >&2
  (
    umask 077
    rm -f "$ini" "$written"
    local_ini >"$ini.new"
    cp "$ini.new" "$written"
    mv -f "$ini.new" "$ini"
  )
elif [ "$cmd" = start ] && [ -f "$ini" ]; then
  chmod 600 "$ini"
fi
echo "$which"
