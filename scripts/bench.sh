#!/bin/sh
# Builds the benchmarks in an optimised build and runs them; each prints the ratio of this library's
# time to its peer's and how the time per item grows with the input. Every benchmark is repeated, the
# repetitions of all of them mixed in a random order, and the medians compared: times that depend on
# the disk swing widely on a shared machine.
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup.sh
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DORVA_BENCH=ON \
  -DORVA_WERROR=ON >/dev/null
cmake --build build/bench
for b in build/bench/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "=== $(basename "$b")"
  "$b" --benchmark_min_time=0.2 --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
done
