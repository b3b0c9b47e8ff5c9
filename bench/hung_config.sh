#!/usr/bin/env bash
# The System Information page while config.ini sits on a hung mount: runs
# bench_lists on that page for 60 s and, AT seconds in, hangs its config.ini
# for STALL seconds with bench/hungfile.py (root and /dev/fuse needed).
# bench_lists then prints how long the window did not answer.
#   bench/hung_config.sh BENCH_LISTS [STALL=25] [AT=14] [bench_lists options...]
# e.g. bench/hung_config.sh build-rel/bench/bench_lists 8 7 --presses 3: the
# mount hangs just after the first volume press (5 s into the measured span,
# which begins about 2 s after the start) and the window's next refresh
# falls inside the hang.
# Run it with the test database's environment, as bench_lists itself.
# Whatever it started (bench_lists, the hung mount, its own sleep) is ended
# and waited for on every exit: a mount that cannot be made (no root), an
# error, Ctrl-C or a TERM.
set -euo pipefail
bench=${1:?path of bench_lists}
stall=${2:-25}
at=${3:-14}
shift $(( $# < 3 ? $# : 3 ))
here=$(cd "$(dirname "$0")" && pwd)

# shellcheck source=bench/started.sh
. "$(dirname "$0")/started.sh"

"$bench" --page sysinfo --duration 60 "$@" &
pid=$!
started+=("$pid")
# In the background, so that a signal is acted on at once.
sleep "$at" &
started+=("$!")
reap "$!"
cwd=$(readlink "/proc/$pid/cwd")
python3 "$here/hungfile.py" "$cwd/config.ini" "$stall" &
started+=("$!")
reap "$!"
reap "$pid"
