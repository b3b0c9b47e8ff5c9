#!/usr/bin/env bash
# Tells whether a console runs with RUN_DIR as its working directory.
#
#   scripts/console_running.sh RUN_DIR
#
# Exits 0 when one does, 1 when none does, 2 when RUN_DIR is no folder.
#
# A console is a process started from a program file named "korvane" whose
# working directory is RUN_DIR (compared as canonical paths), whoever started
# it. It is still found after its program file was relinked, replaced or
# removed by a build: the kernel then names the file with " (deleted)" after
# its path. Processes that cannot be read (another user's, or gone in the
# meantime) and kernel threads (no program file) are skipped.
set -u
unset CDPATH
if [ $# -ne 1 ] || [ ! -d "$1" ]; then
  echo "usage: console_running.sh RUN_DIR (an existing folder)" >&2
  exit 2
fi
run_dir=$(cd -P -- "$1" && pwd -P) || exit 2

# The working directory of each process is entered with the shell's own cd
# (no program started per process: a busy machine runs thousands of them).
for proc in /proc/[0-9]*; do
  cd -P -- "$proc/cwd" 2>/dev/null && [ "$PWD" = "$run_dir" ] || continue
  exe=$(readlink "$proc/exe" 2>/dev/null) || continue
  exe=${exe% (deleted)}
  if [ "${exe##*/}" = korvane ]; then
    exit 0
  fi
done
exit 1
