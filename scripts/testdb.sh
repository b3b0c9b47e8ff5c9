#!/usr/bin/env bash
# A private MariaDB server for tests and for the local run.
#   testdb.sh start DIR [SCHEMA.sql...]  starts mariadbd with its data under DIR on
#                                        127.0.0.1 (a free port) and DIR/mysqld.sock,
#                                        creates the "audioserver" database and the
#                                        account below, loads the given SQL files, and
#                                        writes DIR/env with the connection settings.
#   testdb.sh stop DIR                   stops it (only a server of DIR: a stale
#                                        pid file naming another process is removed).
# Never touches a system service or the system's data directory.
# The test account may grant (tests make short-lived accounts of their own).
# Needs no particular account: the data folder is made by, and the server
# runs as, whoever calls it; the helper logs in to it over the socket as that
# same account (mariadb-install-db gives the account that makes the data
# folder a login of its own, authenticated by the socket). When the server it
# started cannot be used, the helper stops it before it reports the failure.
set -euo pipefail

cmd=${1:?start or stop}
dir=$(mkdir -p "${2:?data folder}" && cd "$2" && pwd)
shift 2

sock="$dir/mysqld.sock"
pidfile="$dir/mysqld.pid"
user=korvane
password=${KORVANE_TEST_DB_PASSWORD:-korvane-test}

# The account that made the data folder logs in over the socket: "root" when
# that is the system's root, the caller's own account otherwise.
owner=$(id -un)
client() { mariadb --no-defaults --protocol=socket -S "$sock" -u"$owner" "$@"; }

# Tells whether process $1 is the database server of this folder: a
# mariadbd (or mysqld) started with this folder's data and pid file. A pid
# file left behind by a server that died may name any process by now (the
# numbers wrap quickly on a busy machine); such a process is left alone.
is_our_server() {
  local exe args
  case $1 in '' | *[!0-9]*) return 1 ;; esac
  exe=$(readlink "/proc/$1/exe" 2>/dev/null) || return 1
  exe=${exe% (deleted)}
  case ${exe##*/} in mariadbd | mysqld) ;; *) return 1 ;; esac
  args=$(tr '\0' '\n' <"/proc/$1/cmdline" 2>/dev/null) || return 1
  grep -qxF -- "--datadir=$dir/data" <<<"$args" && grep -qxF -- "--pid-file=$pidfile" <<<"$args"
}

# Prints the state letter and the start time of process $1 ("S 12345"), or
# nothing when there is no such process. The same start time before and
# after tells it is still the same process; "Z" is one that has ended and
# waits to be reaped.
proc_stat() {
  local stat fields
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  read -r -a fields <<<"${stat##*) }"
  echo "${fields[0]} ${fields[19]}"
}

# Stops the server process $1 (up to ten seconds, then kills it), only when
# it is this folder's server; returns once it has ended and (within a few
# seconds) been reaped.
stop_pid() {
  local started now
  started=$(proc_stat "$1")
  case $started in '' | Z\ *) return 0 ;; esac
  started=${started#* }
  is_our_server "$1" || return 0
  running() { now=$(proc_stat "$1"); [ "${now#* }" = "$started" ] && [ "${now%% *}" != Z ]; }
  if kill "$1" 2>/dev/null; then
    for _ in $(seq 1 100); do
      running "$1" || break
      sleep 0.1
    done
    running "$1" && kill -9 "$1" 2>/dev/null
  fi
  for _ in $(seq 1 50); do
    now=$(proc_stat "$1")
    [ "${now#* }" = "$started" ] || break
    sleep 0.1
  done
  return 0
}

stop() {
  if [ -f "$pidfile" ]; then
    stop_pid "$(cat "$pidfile" 2>/dev/null)"
    rm -f "$pidfile"
  fi
}

case "$cmd" in
stop)
  stop
  ;;
start)
  stop
  mariadbd_bin=$(command -v mariadbd || echo /usr/sbin/mariadbd)
  [ -x "$mariadbd_bin" ] || { echo "testdb: mariadbd not found (run scripts/setup.sh)" >&2; exit 1; }
  # Each server keeps its temporary files in a folder of its own: a server
  # that starts removes every "#sql" file of its temporary folder, so servers
  # sharing /tmp would delete each other's temporary tables (a parallel test
  # run starts several).
  tmpdir="$dir/tmp"
  mkdir -p -m 700 "$tmpdir"
  # The data folder is made aside and moved into place only once the
  # install has succeeded: an install that failed half-way is never taken
  # for a data folder by a later start.
  if [ ! -d "$dir/data/mysql" ]; then
    rm -rf "$dir/data" "$dir/data.new"
    if ! TMPDIR="$tmpdir" mariadb-install-db --no-defaults --datadir="$dir/data.new" --user="$(id -un)" \
      --auth-root-authentication-method=socket --skip-test-db >"$dir/install.log" 2>&1; then
      rm -rf "$dir/data.new"
      cat "$dir/install.log" >&2
      echo "testdb: mariadb-install-db failed" >&2
      exit 1
    fi
    mv "$dir/data.new" "$dir/data"
  fi
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  "$mariadbd_bin" --no-defaults --datadir="$dir/data" --socket="$sock" --pid-file="$pidfile" \
    --tmpdir="$tmpdir" --bind-address=127.0.0.1 --port="$port" --user="$(id -un)" --skip-name-resolve \
    --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci \
    --innodb-buffer-pool-size=64M --innodb-log-file-size=16M --skip-log-bin \
    --log-error="$dir/mysqld.err" >/dev/null 2>&1 &
  server=$!
  # Whatever makes the rest of the start fail, the server started above is
  # stopped before the helper reports it.
  give_up() {
    status=$?
    if [ "$status" -ne 0 ]; then
      stop_pid "$server"
      rm -f "$pidfile"
    fi
    exit "$status"
  }
  trap give_up EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  # Up to two minutes: a first start on a busy machine with two cores is slow.
  # A server that answers but refuses the login will not change its mind.
  ready=0
  for _ in $(seq 1 1200); do
    if answer=$(client -e 'select 1' 2>&1 >/dev/null); then ready=1; break; fi
    case $answer in *"Access denied"*) break ;; esac
    if ! kill -0 "$server" 2>/dev/null; then break; fi
    sleep 0.1
  done
  if [ "$ready" != 1 ]; then
    cat "$dir/mysqld.err" >&2 || true
    if [ -n "${answer:-}" ]; then echo "$answer" >&2; fi
    case ${answer:-} in
    *"Access denied"*) echo "testdb: mariadbd started but refuses the login of account $owner over its socket" >&2 ;;
    *) echo "testdb: mariadbd did not start" >&2 ;;
    esac
    exit 1
  fi
  client <<SQL
CREATE DATABASE IF NOT EXISTS audioserver CHARACTER SET utf8mb4;
CREATE USER IF NOT EXISTS '$user'@'127.0.0.1' IDENTIFIED BY '$password';
CREATE USER IF NOT EXISTS '$user'@'localhost' IDENTIFIED BY '$password';
GRANT ALL PRIVILEGES ON *.* TO '$user'@'127.0.0.1' WITH GRANT OPTION;
GRANT ALL PRIVILEGES ON *.* TO '$user'@'localhost' WITH GRANT OPTION;
FLUSH PRIVILEGES;
SQL
  for f in "$@"; do
    client audioserver <"$f"
  done
  umask 077
  cat >"$dir/env" <<ENV
KORVANE_TEST_DB_HOST=127.0.0.1
KORVANE_TEST_DB_PORT=$port
KORVANE_TEST_DB_SOCKET=$sock
KORVANE_TEST_DB_USER=$user
KORVANE_TEST_DB_PASSWORD=$password
ENV
  trap - EXIT INT TERM
  echo "testdb: mariadbd on 127.0.0.1:$port ($sock)"
  ;;
*)
  echo "usage: testdb.sh start|stop DIR [SQL...]" >&2
  exit 2
  ;;
esac
