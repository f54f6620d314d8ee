#!/bin/sh
# Builds the fuzz targets with clang, libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer, and
# runs each for the given number of seconds (default 60) on a copy of its seed corpus.
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-60}
sh scripts/setup.sh fuzz
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DORVA_FUZZ=ON -DBUILD_TESTING=OFF -DORVA_BENCH=OFF -DORVA_WERROR=ON >/dev/null
cmake --build build/fuzz
status=0
for target in build/fuzz/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target" | sed 's/^fuzz_//')
  work=$(mktemp -d)
  cp -r "fuzz/corpus/$name/." "$work/" 2>/dev/null || true
  echo "=== $name for ${seconds}s"
  if ! "$target" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="build/fuzz/$name-" "$work" \
      > "build/fuzz/$name.log" 2>&1; then
    echo "$name FAILED; see build/fuzz/$name.log"
    status=1
  fi
  grep -E 'stat::number_of_executed_units|Done' "build/fuzz/$name.log" | tail -2
  rm -rf "$work"
done
exit $status
