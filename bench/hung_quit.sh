#!/usr/bin/env bash
# The console's end while config.ini sits on a hung mount: bench_settings_quit
# reads config.ini, then the file is hung for STALL seconds with
# bench/hungfile.py (root and /dev/fuse needed), a volume is handed in and
# the end starts. Printed: when the values not stored were named, and how
# long the end took until the process was gone.
#   bench/hung_quit.sh BENCH_SETTINGS_QUIT [STALL=20]
set -euo pipefail
bench=${1:?path of bench_settings_quit}
stall=${2:-20}
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d)
mount_pid=
bench_pid=
# Whatever it started ends with it, on every exit.
cleanup() {
    for p in $bench_pid $mount_pid; do
        kill "$p" 2>/dev/null || true
        wait "$p" 2>/dev/null || true
    done
    rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
printf '[config]\nipaddr=10.0.0.7\nvolume=35\n' > "$dir/config.ini"
coproc BENCH { "$bench" "$dir"; }
bench_pid=$BENCH_PID
read -r ready <&"${BENCH[0]}"
echo "$ready"
python3 "$here/hungfile.py" "$dir/config.ini" "$stall" &
mount_pid=$!
sleep 1
start=$(date +%s.%N)
echo go >&"${BENCH[1]}"
while IFS= read -r line <&"${BENCH[0]}"; do
    echo "$line (at $(echo "$(date +%s.%N) - $start" | bc) s)"
done
wait "$bench_pid" || true
bench_pid=
end=$(date +%s.%N)
echo "process gone after $(echo "$end - $start" | bc) s (the mount hung for ${stall} s from 1 s before)"
