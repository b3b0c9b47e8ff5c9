#!/usr/bin/env bash
# Sets up, builds (with AddressSanitizer and UndefinedBehaviorSanitizer) and
# runs every test, then builds the core and encoder suites with
# ThreadSanitizer (build-tsan) and runs them. Starts its own MariaDB server
# for the database tests and stops it on every exit path. Extra arguments go
# to ctest (e.g. -R core_). Needs no particular account; run as root (as CI
# does), it first checks that the test database helper also works from an
# unprivileged account (tests/scripts/unprivileged_testdb.sh), so that a
# change that works only as root fails here.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KORVANE_TEST_BUILD:-$root/build-test}
jobs=$(nproc)

"$root/scripts/setup.sh"

bash "$root/tests/scripts/unprivileged_testdb.sh"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKORVANE_SANITIZE=ON >/dev/null
cmake --build "$build" -j "$jobs"

dbdir="$build/testdb"
cleanup() { "$root/scripts/testdb.sh" stop "$dbdir" || true; }
trap cleanup EXIT INT TERM
"$root/scripts/testdb.sh" start "$dbdir" "$root/tests/schema.sql"
set -a
# shellcheck disable=SC1091
. "$dbdir/env"
KORVANE_TEST_SCHEMA="$root/tests/schema.sql"
KORVANE_SOURCE_DIR="$root"
set +a
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tests/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=offscreen

cd "$build"
ctest --output-on-failure -j "$jobs" "$@"

# ThreadSanitizer pass: the core and encoder suites in their own build folder.
tsan=${KORVANE_TSAN_BUILD:-$root/build-tsan}
cmake -S "$root" -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKORVANE_TSAN=ON -DKORVANE_CONSOLE=OFF \
  -DKORVANE_BENCH=OFF >/dev/null
cmake --build "$tsan" -j "$jobs"
# Without address randomisation where allowed: ThreadSanitizer needs its fixed memory layout.
norand=(); if setarch "$(uname -m)" -R true 2>/dev/null; then norand=(setarch "$(uname -m)" -R); fi
(cd "$tsan" && TSAN_OPTIONS=${TSAN_OPTIONS:-suppressions=$root/tests/tsan.supp:second_deadlock_stack=1} \
  "${norand[@]}" ctest --output-on-failure -j "$jobs" -L 'core|encoder' "$@")

# The fuzz build (clang, libFuzzer): every target is built and run briefly over
# its seed corpus, so neither the build nor a target can rot. New inputs go to
# a scratch folder; a finding's input is kept under build-fuzz/artifacts.
# A fixed seed keeps the runs alike from one test run to the next.
# KORVANE_FUZZ_SECONDS sets the time per target (0 skips the step).
fuzz_seconds=${KORVANE_FUZZ_SECONDS:-5}
if [ "$fuzz_seconds" -gt 0 ]; then
  fuzzbuild=${KORVANE_FUZZ_BUILD:-$root/build-fuzz}
  cmake -S "$root" -B "$fuzzbuild" -G Ninja -DKORVANE_FUZZ=ON -DKORVANE_CONSOLE=OFF -DKORVANE_TESTS=OFF \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
  cmake --build "$fuzzbuild" -j "$jobs"
  mkdir -p "$fuzzbuild/artifacts"
  for target in "$fuzzbuild"/fuzz/fuzz_*; do
    [ -x "$target" ] || continue
    name=$(basename "$target")
    scratch=$(mktemp -d)
    if "$target" -max_total_time="$fuzz_seconds" -close_fd_mask=3 -seed=1 \
         -artifact_prefix="$fuzzbuild/artifacts/$name-" "$scratch" "$root/fuzz/corpus/$name" \
         >"$fuzzbuild/$name.log" 2>&1; then
      echo "fuzz $name: $(grep -o 'Done [0-9]* runs.*' "$fuzzbuild/$name.log" | tail -1)"
      rm -rf "$scratch"
    else
      tail -n 40 "$fuzzbuild/$name.log"
      rm -rf "$scratch"
      echo "fuzz $name: FAILED (log $fuzzbuild/$name.log)"
      exit 1
    fi
  done
fi
