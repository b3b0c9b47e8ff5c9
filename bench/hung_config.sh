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
set -euo pipefail
bench=${1:?path of bench_lists}
stall=${2:-25}
at=${3:-14}
shift $(( $# < 3 ? $# : 3 ))
here=$(cd "$(dirname "$0")" && pwd)
"$bench" --page sysinfo --duration 60 "$@" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' INT TERM
sleep "$at"
cwd=$(readlink "/proc/$pid/cwd")
python3 "$here/hungfile.py" "$cwd/config.ini" "$stall"
wait "$pid"
