#!/usr/bin/env bash
# Takes screenshots of the console as an operator sees it: the login dialog
# and every page of the main window, on a virtual X display.
#
#   scripts/screenshots.sh [OUTDIR]
#
# Starts Xvfb (on a display number it finds free), a private MariaDB loaded with tests/schema.sql and the sample
# installation tests/sample.sql, and (when built) the stand-in broadcast
# server build/tests/korvane_peer; runs build/console/korvane, logs in as the
# sample operator by typing into the login dialog (xdotool) and writes PNG
# files to OUTDIR (default build/screenshots): login.png, then
# page0-filebroadcast.png ... page5-systeminfo.png. Everything it starts is
# stopped on exit. Build directory: KORVANE_SHOT_BUILD (default build/).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KORVANE_SHOT_BUILD:-$root/build}
out=${1:-$build/screenshots}
work="$build/screenshots-run"

"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target korvane -j "$(nproc)"
cmake --build "$build" --target korvane_peer -j "$(nproc)" >/dev/null 2>&1 || true

mkdir -p "$out" "$work"
chmod 700 "$work"

xvfb_pid="" peer_pid="" console_pid=""
cleanup() {
  for pid in "$console_pid" "$peer_pid" "$xvfb_pid"; do
    if [ -n "$pid" ]; then
      kill "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
  done
  "$root/scripts/testdb.sh" stop "$work/db" || true
}
trap cleanup EXIT INT TERM

# --- database ------------------------------------------------------------------
"$root/scripts/testdb.sh" start "$work/db" "$root/tests/schema.sql" "$root/tests/sample.sql"
db_port=$(. "$work/db/env"; echo "$KORVANE_TEST_DB_PORT")
db_user=$(. "$work/db/env"; echo "$KORVANE_TEST_DB_USER")
db_password=$(. "$work/db/env"; echo "$KORVANE_TEST_DB_PASSWORD")
(
  umask 077
  rm -f "$work/database.ini"
  printf '[database]\nuser=%s\npassword=%s\nport=%s\n' "$db_user" "$db_password" "$db_port" >"$work/database.ini"
)
# The server (database and stand-in) answers on 127.0.0.1; the console's
# core binds 127.0.0.2 so both can use the control port, a free one so that
# another console run on this machine does not get in the way.
ctl_port=$(python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
printf '[config]\nipaddr=127.0.0.1\nbindaddr=127.0.0.2\nport=%s\n' "$ctl_port" >"$work/config.ini"

# --- stand-in broadcast server ---------------------------------------------------
if [ -x "$build/tests/korvane_peer" ]; then
  KORVANE_PEER_DB_PASSWORD="$db_password" "$build/tests/korvane_peer" --ip 127.0.0.1 \
    --port "$ctl_port" --task-port -1 --db-host 127.0.0.1 --db-port "$db_port" --db-user "$db_user" >"$work/peer.log" 2>&1 &
  peer_pid=$!
fi

# --- virtual display ---------------------------------------------------------------
# Xvfb picks a display number nobody uses and writes it to the file given
# as its descriptor 3, so this run never types into someone else's display.
rm -f "$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
display=""
for _ in $(seq 1 300); do
  display=$(head -n 1 "$work/display" 2>/dev/null || true)
  [ -n "$display" ] && break
  if ! kill -0 "$xvfb_pid" 2>/dev/null; then break; fi
  sleep 0.1
done
if [ -z "$display" ]; then
  cat "$work/xvfb.log" >&2
  echo "screenshots: Xvfb did not start" >&2
  exit 1
fi
export DISPLAY=":$display"
for _ in $(seq 1 100); do
  xdotool getdisplaygeometry >/dev/null 2>&1 && break
  sleep 0.1
done

shot() { import -window root "$out/$1.png"; echo "screenshots: $out/$1.png"; }

# Waits until a visible window named like $1 is at least $2 pixels wide;
# prints its id.
wait_window() {
  for _ in $(seq 1 150); do
    for id in $(xdotool search --onlyvisible --name "$1" 2>/dev/null); do
      width=$(xdotool getwindowgeometry --shell "$id" | sed -n 's/^WIDTH=//p')
      if [ "${width:-0}" -ge "$2" ]; then
        echo "$id"
        return 0
      fi
    done
    sleep 0.2
  done
  echo "screenshots: no window \"$1\" of width $2" >&2
  return 1
}

# --- console -------------------------------------------------------------------------
# The single-instance guard lives in the user's fixed folder /tmp/korvane-<uid>,
# whatever the environment. So that a console already running for this user
# (or another run of this script) does not refuse this one, the console runs,
# where the machine allows it (root), in a mount namespace of its own in which
# that folder is this run's private one; elsewhere it shares the user's guard.
guard="$work/guard"
mkdir -p "$guard"
chmod 700 "$guard"
own="/tmp/korvane-$(id -u)"
launch=("$build/console/korvane")
if [ "$(id -u)" = 0 ] && unshare --mount --propagation private true 2>/dev/null; then
  [ -e "$own" ] || mkdir -m 700 "$own"
  launch=(unshare --mount --propagation private sh -c 'mount --bind "$1" "$2" && shift 2 && exec "$@"' \
    sh "$guard" "$own" "$build/console/korvane")
else
  echo "screenshots: the console shares this user's single-instance guard ($own)" >&2
fi
(cd "$work" && exec "${launch[@]}") >"$work/console.log" 2>&1 &
console_pid=$!

login=$(wait_window Korvane 50)
sleep 1
shot login
xdotool windowactivate --sync "$login" 2>/dev/null || xdotool windowfocus --sync "$login"
xdotool type --delay 30 "operator"
xdotool key Tab
xdotool type --delay 30 'Korvane#2024'
xdotool key Return

main=$(wait_window Korvane 1000)
eval "$(xdotool getwindowgeometry --shell "$main")"
sleep 2

# Icon list of the main page: its rectangle in the window is the "pages"
# rectangle (23,88) plus "mainlist" (6,9), 173 x 627 pixels. Clicking the
# first icon and moving with the arrow keys goes through the pages in order.
names=(filebroadcast seekcall emgbroadcast tasklist terminalinfo systeminfo)
xdotool mousemove --sync $((X + 29 + 86)) $((Y + 97 + 60)) click 1
sleep 1.5
shot "page0-${names[0]}"
for i in 1 2 3 4 5; do
  xdotool key Down
  # The task list and terminal pages fill on the 10-second refresh, which
  # may hold the window for up to 5 seconds while it waits for the server.
  if [ "$i" = 3 ] || [ "$i" = 4 ]; then sleep 11; else sleep 6; fi
  shot "page$i-${names[$i]}"
done
