#!/usr/bin/env bash
# Sets up, builds and starts the console.
#
#   scripts/run.sh [console arguments]
#
# Working directory of the console: .run/ in the repository (its
# "config.ini", "database.ini" and "serverlog.log" live there).
#
# Database (scripts/run_database.sh): unless a real one is configured, a
# private MariaDB is started under .run/db at every start, loaded afresh with
# tests/schema.sql and the sample installation tests/sample.sql (operator
# "operator", password "Korvane#2024"), and .run/database.ini (the console's
# database account, mode 0600) is written for it; the database is stopped
# when the console exits. A real database is configured by writing
# .run/database.ini yourself (group "database": user, password, port; each
# value as written after its "=", blanks at its ends aside) and typing the
# server's address at the login; run.sh then leaves it alone. A database.ini
# counts as run.sh's own only while it is still the file run.sh last wrote
# (a copy is kept in .run/.database.ini.written), whatever happened to the
# database since; any other is yours and is never rewritten.
#
# Server address: .run/config.ini gets ipaddr 127.0.0.1 (the local database)
# unless the file already exists. The stand-in broadcast server
# (korvane_peer) is started only together with the local database, and only
# when config.ini's ipaddr is 127.0.0.1; the console's core then binds its
# control port on 127.0.0.2, unless KORVANE_BIND_ADDRESS is already set.
# The stand-in works in .run/ and its number is kept in .run/peer.pid, so
# that one left behind by a run.sh that was killed is stopped by the next.
#
# A second run.sh while a console runs from .run/ (started by run.sh or by
# hand) starts no database and no stand-in server and writes no file: it only
# starts the console, which finds the first one running and ends. The
# running console is found by its working directory and the name of its
# program file (scripts/console_running.sh), even after the build here has
# relinked that file or the build folder was removed.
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

# --- a console already running from .run/ --------------------------------------
# run.sh holds .run/.run.lock for as long as it runs, and so does the console
# it starts (the database and the stand-in server do not inherit it). A
# console started by hand in .run/ holds no lock; console_running.sh finds it
# as a process of a program named korvane working in .run/, also when the
# build above (or one by hand) has relinked or removed its program file.
exec 9>>"$run/.run.lock"
running=0
if ! flock -n 9; then
  running=1
else
  found=0
  "$root/scripts/console_running.sh" "$run" || found=$?
  case $found in
    0) running=1 ;;
    1) ;;
    *) echo "run: cannot tell whether a console runs from $run" >&2; exit 1 ;;
  esac
fi
if [ "$running" = 1 ]; then
  echo "run: a console is already running from $run; its database, files and stand-in server are left alone" >&2
  exec 9>&-
  cd "$run"
  exec "$build/console/korvane" "$@"
fi

# --- database ----------------------------------------------------------------
# scripts/run_database.sh decides whose database.ini this is and, for run.sh's
# own (or none), restarts the local sample database and writes the file.
dbdir="$run/db"
rm -f "$run/database.ini.local"   # the marker of earlier versions
peer_pid=""
local_db=0
cleanup() {
  # --- stop the broadcast-server test peer ---
  if [ -n "$peer_pid" ]; then
    kill "$peer_pid" 2>/dev/null || true
    wait "$peer_pid" 2>/dev/null || true
    rm -f "$run/peer.pid"
  fi
  if [ "$local_db" = 1 ]; then
    "$root/scripts/testdb.sh" stop "$dbdir" 9>&- || true
  fi
}
trap cleanup EXIT INT TERM

# A stand-in server left running by a run.sh that was killed: a process of a
# program named korvane_peer working in .run/, whose number run.sh noted.
if [ -f "$run/peer.pid" ]; then
  old=$(cat "$run/peer.pid" 2>/dev/null || true)
  case $old in
    '' | *[!0-9]*) ;;
    *)
      exe=$(readlink "/proc/$old/exe" 2>/dev/null || true)
      cwd=$(readlink "/proc/$old/cwd" 2>/dev/null || true)
      if [ "${exe##*/}" = korvane_peer ] || [ "${exe##*/}" = "korvane_peer (deleted)" ]; then
        if [ "$cwd" = "$(cd -P "$run" && pwd -P)" ] && kill "$old" 2>/dev/null; then
          # Its ports are free once it has ended.
          for _ in $(seq 1 50); do
            [ -e "/proc/$old/exe" ] && readlink "/proc/$old/exe" >/dev/null 2>&1 || break
            sleep 0.1
          done
        fi
      fi
      ;;
  esac
  rm -f "$run/peer.pid"
fi

if ! which=$("$root/scripts/run_database.sh" start "$run" 9>&-); then
  echo "run: the local database did not start (see above)" >&2
  exit 1
fi
if [ "$which" = local ]; then
  local_db=1
  # shellcheck disable=SC1091
  db_port=$(. "$dbdir/env"; echo "$KORVANE_TEST_DB_PORT")
  db_user=$(. "$dbdir/env"; echo "$KORVANE_TEST_DB_USER")
  db_password=$(. "$dbdir/env"; echo "$KORVANE_TEST_DB_PASSWORD")
else
  echo "run: using the database account in $run/database.ini (yours: run.sh starts no database and no stand-in server; remove the file to go back to the sample database)"
fi

if [ ! -f "$run/config.ini" ]; then
  printf '[config]\nipaddr=127.0.0.1\n' >"$run/config.ini"
fi

# --- broadcast-server test peer (korvane_peer) ----------------------------------
# With the local sample database and config.ini's ipaddr the local 127.0.0.1,
# start the test peer here in the background and set peer_pid to its pid;
# cleanup stops it when the console exits. With a database of your own, or
# another server address, no stand-in server runs.
server_ip=$(sed -n 's/^[[:space:]]*ipaddr[[:space:]]*=[[:space:]]*\([^[:space:]]*\).*$/\1/p' "$run/config.ini" | head -n 1)
if [ "$local_db" = 1 ] && [ "$server_ip" = "127.0.0.1" ]; then
  # The peer listens on 127.0.0.1 (where the console sends to), so the
  # console's core binds its control port on 127.0.0.2, unless you chose
  # another address.
  cmake --build "$build" --target korvane_peer >/dev/null
  export KORVANE_BIND_ADDRESS=${KORVANE_BIND_ADDRESS:-127.0.0.2}
  # The peer serves the sample installation's terminals and tasks.
  (cd "$run" && KORVANE_PEER_DB_PASSWORD="$db_password" exec "$build/tests/korvane_peer" --ip 127.0.0.1 \
    --db-host 127.0.0.1 --db-port "$db_port" --db-user "$db_user") 9>&- &
  peer_pid=$!
  echo "$peer_pid" >"$run/peer.pid"
fi
# ---------------------------------------------------------------------------------

cd "$run"
status=0
"$build/console/korvane" "$@" || status=$?
exit "$status"
