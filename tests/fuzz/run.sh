#!/usr/bin/env bash
# Builds the fuzz targets with clang in a build folder of their own and runs each for a
# while, starting from the inputs kept in tests/fuzz/starting/. Fails when a target finds a fault;
# the input that did it is left in the build folder (artifacts/).
#
#   tests/fuzz/run.sh [build folder] [seconds per target]    (build-fuzz, 30)
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${1:-build-fuzz}
seconds=${2:-30}
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DVERBMILL_FUZZ=ON -DVERBMILL_GUI=OFF -DBUILD_TESTING=OFF -DVERBMILL_BENCH=OFF
cmake --build "$build" -j"$jobs" --target fuzz_inifile fuzz_pagelist fuzz_pairfile fuzz_textreplace \
  fuzz_searchpattern fuzz_pairsearch

# The targets' scratch files, on a memory file system where there is one; removed at the end
# even when a target aborts.
shm=/dev/shm
[ -d "$shm" ] && [ -w "$shm" ] || shm=${TMPDIR:-/tmp}
scratch=$(mktemp -d "$shm/verbmill-fuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export VERBMILL_FUZZ_SCRATCH="$scratch"

status=0
for name in inifile pagelist pairfile textreplace searchpattern pairsearch; do
  # Inputs the fuzzer finds go to a folder in the build folder; the starting inputs in the tree
  # are only read.
  work="$build/inputs/$name"
  mkdir -p "$work" "$build/artifacts"
  log="$build/fuzz_$name.log"
  echo "Fuzzing $name for $seconds s"
  if "$build/tests/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=20 -print_final_stats=1 \
      -artifact_prefix="$build/artifacts/$name-" "$work" "tests/fuzz/starting/$name" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "  $name: ${runs:-?} inputs, no fault"
  else
    echo "  $name: FAULT FOUND (log: $log)"
    tail -n 40 "$log"
    status=1
  fi
done
exit $status
