#!/bin/sh
# Builds the benchmarks in an optimised build and runs them; each prints the ratio of this library's
# time to its peer's and how the time per item grows with the input.
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup.sh
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVA_TESTS=OFF >/dev/null
cmake --build build/bench
for b in build/bench/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "=== $(basename "$b")"
  "$b" --benchmark_min_time=0.2
done
