#!/usr/bin/env bash
# Checks scripts/console_running.sh, the check run.sh makes before it starts
# a database: is a console running from a given run folder?
#
#   tests/scripts/test_console_running.sh [CHECKER]
#
# Each case lays out a fake build folder and run folder under a temporary
# folder, starts a copy of sleep under a chosen name with a chosen working
# directory, may then relink, replace or remove its program file as a build
# would, and asks CHECKER (default: scripts/console_running.sh of this
# repository) about the run folder. Prints one line per case; exits non-zero
# when any case fails.
set -u
umask 022
here=$(cd "$(dirname "$0")" && pwd)
checker=${1:-$here/../../scripts/console_running.sh}
sleeper=$(command -v sleep)
nobody=65534   # the unprivileged user (and group) of the "nobody" cases

tmp=$(mktemp -d)
chmod 755 "$tmp"   # the "nobody" cases start programs from here
# The one program running at a time; stopped at the end of its case and on
# every exit path.
pid=""
stop_program() {
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    pid=""
  fi
}
cleanup() {
  stop_program
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Waits (up to 30 s) until process $1 runs a program file named $2.
wait_for_program() {
  local deadline=$((SECONDS + 30)) exe
  while [ "$SECONDS" -lt "$deadline" ]; do
    exe=$(readlink "/proc/$1/exe" 2>/dev/null) && [ "${exe##*/}" = "$2" ] && return 0
    sleep 0.05
  done
  return 1
}

# Columns:
#   name | layout | program | cwd | after start | user | expected answer
# layout: plain; spaces (all paths contain spaces); symlink (the run folder
#   is named to the checker through a symlink); missing (the run folder
#   named to the checker does not exist).
# program: the name of the copy of sleep started, "-" for none.
# cwd: run (the run folder), sub (a folder inside it), other (beside it).
# after start: keep; relink (file removed, a new copy written, as a linker
#   does); rename (a new copy renamed over it); rmbuild (build folder removed).
# user: self, or nobody (program and checker run as an unprivileged user, to
#   whom every other process is unreadable; needs root).
cases=(
  "console running, program file untouched|plain|korvane|run|keep|self|found"
  "program file relinked|plain|korvane|run|relink|self|found"
  "program file replaced by rename|plain|korvane|run|rename|self|found"
  "build folder removed|plain|korvane|run|rmbuild|self|found"
  "paths with spaces, program file relinked|spaces|korvane|run|relink|self|found"
  "run folder named through a symlink|symlink|korvane|run|keep|self|found"
  "as an unprivileged user, other processes unreadable|plain|korvane|run|keep|nobody|found"
  "korvane working in another folder|plain|korvane|other|keep|self|not found"
  "korvane working in a folder inside the run folder|plain|korvane|sub|keep|self|not found"
  "korvane_peer working in the run folder|plain|korvane_peer|run|keep|self|not found"
  "korvane_peer relinked, working in the run folder|plain|korvane_peer|run|relink|self|not found"
  "sleep working in the run folder|plain|sleep|run|keep|self|not found"
  "nothing running|plain|-|run|keep|self|not found"
  "no such run folder|missing|-|run|keep|self|error"
)

# The checker as the unprivileged user runs it: a copy in the temporary
# folder, as the repository may lie in a folder closed to that user.
cp "$checker" "$tmp/checker"

failed=0
n=0
for row in "${cases[@]}"; do
  IFS='|' read -r name layout program cwd after user expect <<<"$row"
  n=$((n + 1))
  as=()
  if [ "$user" = nobody ]; then
    if [ "$(id -u)" != 0 ] || ! command -v setpriv >/dev/null; then
      echo "skip - $name: needs root and setpriv to start a process as another user"
      continue
    fi
    as=(setpriv --reuid="$nobody" --regid="$nobody" --clear-groups --)
    if ! "${as[@]}" test -x "$tmp/checker"; then
      echo "skip - $name: $tmp is closed to an unprivileged user"
      continue
    fi
    if "${as[@]}" readlink "/proc/$$/cwd" >/dev/null 2>&1; then
      echo "FAIL - $name: setup: this test's own process is readable to an unprivileged user"
      failed=$((failed + 1))
      continue
    fi
  fi

  base="$tmp/case$n"
  [ "$layout" = spaces ] && base="$tmp/case $n/a folder  with spaces"
  build="$base/build"
  run="$base/.run"
  mkdir -p "$build/console" "$run/sub" "$base/other"
  ask=$run
  case $layout in
    symlink) ln -s "$run" "$base/link"; ask=$base/link ;;
    missing) ask=$base/gone ;;
  esac

  if [ "$program" != - ]; then
    exe="$build/console/$program"
    cp "$sleeper" "$exe"
    case $cwd in
      run) wd=$run ;;
      sub) wd=$run/sub ;;
      other) wd=$base/other ;;
    esac
    (cd "$wd" && exec "${as[@]}" "$exe" 300) &
    pid=$!
    if ! wait_for_program "$pid" "$program"; then
      echo "FAIL - $name: $program did not start within 30 s"
      failed=$((failed + 1))
      stop_program
      continue
    fi
    case $after in
      relink) rm -f "$exe"; cp "$sleeper" "$exe" ;;
      rename) cp "$sleeper" "$exe.new"; mv -f "$exe.new" "$exe" ;;
      rmbuild) rm -rf "$build" ;;
    esac
    if [ "$after" != keep ]; then
      link=$(readlink "/proc/$pid/exe")
      if [ "${link% (deleted)}" = "$link" ]; then
        echo "FAIL - $name: setup: the kernel still names the program $link"
        failed=$((failed + 1))
        stop_program
        continue
      fi
    fi
  fi

  run_checker=$checker
  [ "$user" = nobody ] && run_checker=$tmp/checker
  status=0
  err=$("${as[@]}" "$run_checker" "$ask" 2>&1 >/dev/null) || status=$?
  case $status in
    0) got=found ;;
    1) got="not found" ;;
    *) got=error ;;
  esac
  if [ "$got" = "$expect" ]; then
    echo "ok   - $name: $got"
  else
    echo "FAIL - $name: expected $expect, got $got (exit status $status)${err:+; it wrote: $err}"
    failed=$((failed + 1))
  fi

  stop_program
done

if [ "$failed" -gt 0 ]; then
  echo "$failed of $n cases failed"
  exit 1
fi
echo "all $n cases passed"
