#!/usr/bin/env bash
# Sets up, builds and starts the console.
#
#   scripts/run.sh [console arguments]
#
# Working directory of the console: .run/ in the repository (its
# "config.ini", "database.ini" and "serverlog.log" live there).
#
# Database: unless a real one is configured, a private MariaDB is started
# under .run/db, loaded with tests/schema.sql and the sample installation
# tests/sample.sql (operator "operator", password "Korvane#2024"), and
# .run/database.ini (the console's database account, mode 0600) is written
# for it; the database is stopped when the console exits. A real database is
# configured by writing .run/database.ini yourself (group "database": user,
# password, port; each value as written after its "=") and typing the server's address at the login; run.sh then
# leaves it alone. ("database.ini.local" marks a file run.sh wrote.)
#
# Server address: .run/config.ini gets ipaddr 127.0.0.1 (the local database)
# unless the file already exists.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KORVANE_RUN_BUILD:-$root/build}
run="$root/.run"

"$root/scripts/setup.sh"

cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target korvane ${KORVANE_RUN_EXTRA_TARGETS:-} -j "$(nproc)"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "run: no display (DISPLAY is not set); for a virtual one: xvfb-run -a scripts/run.sh" >&2
  exit 1
fi

mkdir -p "$run"
chmod 700 "$run"

# --- database ----------------------------------------------------------------
local_db=0
if [ ! -f "$run/database.ini" ] || [ -f "$run/database.ini.local" ]; then
  local_db=1
fi
dbdir="$run/db"
peer_pid=""
cleanup() {
  # --- stop the broadcast-server test peer ---
  if [ -n "$peer_pid" ]; then
    kill "$peer_pid" 2>/dev/null || true
    wait "$peer_pid" 2>/dev/null || true
  fi
  if [ "$local_db" = 1 ]; then
    "$root/scripts/testdb.sh" stop "$dbdir" || true
  fi
}
trap cleanup EXIT INT TERM

if [ "$local_db" = 1 ]; then
  "$root/scripts/testdb.sh" start "$dbdir" "$root/tests/schema.sql" "$root/tests/sample.sql"
  # shellcheck disable=SC1091
  db_port=$(. "$dbdir/env"; echo "$KORVANE_TEST_DB_PORT")
  db_user=$(. "$dbdir/env"; echo "$KORVANE_TEST_DB_USER")
  db_password=$(. "$dbdir/env"; echo "$KORVANE_TEST_DB_PASSWORD")
  (
    umask 077
    rm -f "$run/database.ini"
    printf '[database]\nuser=%s\npassword=%s\nport=%s\n' "$db_user" "$db_password" "$db_port" \
      >"$run/database.ini"
  )
  chmod 600 "$run/database.ini"
  : >"$run/database.ini.local"
else
  chmod 600 "$run/database.ini"
  echo "run: using the database account in $run/database.ini"
fi

if [ ! -f "$run/config.ini" ]; then
  printf '[config]\nipaddr=127.0.0.1\n' >"$run/config.ini"
fi

# --- broadcast-server test peer (korvane_peer) ----------------------------------
# When no real broadcast server is configured (config.ini's ipaddr is the
# local 127.0.0.1), start the test peer here in the background and set
# peer_pid to its pid; cleanup stops it when the console exits.
server_ip=$(sed -n 's/^ipaddr=\(.*\)$/\1/p' "$run/config.ini" | head -n 1)
if [ "$server_ip" = "127.0.0.1" ]; then
  # The peer listens on 127.0.0.1 (where the console sends to), so the
  # console's core binds its control port on 127.0.0.2.
  cmake --build "$build" --target korvane_peer >/dev/null
  export KORVANE_BIND_ADDRESS=127.0.0.2
  if [ "$local_db" = 1 ]; then
    # The peer serves the sample installation's terminals and tasks.
    KORVANE_PEER_DB_PASSWORD="$db_password" "$build/tests/korvane_peer" --ip 127.0.0.1 \
      --db-host 127.0.0.1 --db-port "$db_port" --db-user "$db_user" &
  else
    "$build/tests/korvane_peer" --ip 127.0.0.1 &
  fi
  peer_pid=$!
fi
# ---------------------------------------------------------------------------------

cd "$run"
status=0
"$build/console/korvane" "$@" || status=$?
exit "$status"
