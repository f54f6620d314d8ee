#!/bin/sh
# Checks the sources' format, builds everything and runs the whole test suite twice: a normal build
# and an AddressSanitizer + UndefinedBehaviorSanitizer build. Fails on any failure. It installs the
# packages scripts/setup.sh names when they are missing, and changes nothing else on the machine.
#   sh scripts/test.sh           the format, the normal and the sanitizer builds
#   sh scripts/test.sh --ports   also the builds for the appliance's word size and byte order (i386,
#                                and big-endian s390x under qemu; scripts/cross.sh). These change
#                                the machine: dpkg learns the i386 and s390x architectures, the
#                                cross compilers and qemu-user-static are installed, and qemu is
#                                registered with the kernel (binfmt_misc) to run foreign programs.
set -eu
cd "$(dirname "$0")/.."
ports=0
case "${1:-}" in
  "") ;;
  --ports) ports=1 ;;
  *) echo "usage: sh scripts/test.sh [--ports]" >&2; exit 2 ;;
esac
sh scripts/setup.sh test
jobs=$(nproc 2>/dev/null || echo 2)
# Through ccache the build without the simulator (below) takes the normal build's objects: the same
# flags, the paths taken relative to the tree and the build directory left out of the key. The cache
# stays inside the tree unless CCACHE_DIR names another.
launcher=""
if command -v ccache >/dev/null 2>&1; then
  launcher="-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
  CCACHE_DIR=${CCACHE_DIR:-$PWD/build/ccache}
  CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
  CCACHE_NOHASHDIR=1
  export CCACHE_DIR CCACHE_BASEDIR CCACHE_NOHASHDIR
fi
started=$(date +%s)

# The tests' simulated appliances live in memory when the machine has room for them (they take
# well under 1 GiB at a time): every change they make is synced, and on a disk the syncs, not the
# tests, would set the pace. A kill, unlike a power cut, loses nothing that was written, so the
# tests see the same either way. An explicit TMPDIR is kept.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] &&
  [ "$(df -Pk /dev/shm 2>/dev/null | awk 'NR == 2 { print $4 }')" -gt 2097152 ] 2>/dev/null; then
  TMPDIR=$(mktemp -d /dev/shm/orva-test.XXXXXX)
  export TMPDIR
  trap 'rm -rf "$TMPDIR"' EXIT
fi

# The sources keep the project's own format (.clang-format).
echo "=== format"
git ls-files -z '*.c' '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror

# Each tree is configured once and built once. As many tests as cores run at a time: most of their
# time goes to starting processes, which more tests at once only make dearer, not faster.
run_build() {
  name=$1
  shift
  echo "=== $name build"
  cmake -S . -B "build/$name" -G Ninja -DORVA_LINKER=gold -DORVA_WERROR=ON "$@" >/dev/null
  cmake --build "build/$name" -j "$jobs"
  (cd "build/$name" && ctest --output-on-failure -j "$jobs" --timeout 600)
  echo "=== $name build and tests passed; $(( ($(date +%s) - started) / 60 )) minutes so far"
}

# Line tables (-g1) are all a backtrace needs, and take half the compile time of full debug data.
# shellcheck disable=SC2086
run_build normal $launcher -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"

# An appliance build leaves the simulator out and must refuse ORVA_ROOT, never run against this
# machine's "/" in its place. Only the library and the updater are built, with the normal build's
# flags, so that with ccache every object but the root's is the normal build's.
echo "=== build without the simulator"
# shellcheck disable=SC2086
cmake -S . -B build/nosim -G Ninja -DORVA_LINKER=gold -DORVA_WERROR=ON -DORVA_SIMULATOR=OFF -DBUILD_TESTING=OFF \
  $launcher -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" >/dev/null
cmake --build build/nosim -j "$jobs" --target orva updater
nosim=$(mktemp -d "${TMPDIR:-/tmp}/orva-nosim.XXXXXX")
mkdir "$nosim/root" "$nosim/root/etc"
printf 'marker\nkey=value\n' >"$nosim/root/etc/orva-marker"
cc -std=c11 -Wall -Wextra -Werror -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64 -Iinclude -o "$nosim/no_simulator" \
  tests/c/no_simulator.c -Lbuild/nosim/lib -lorva -Wl,-rpath,"$PWD/build/nosim/lib"
refused() {
  if ! grep -qF "ORVA_ROOT \"$nosim/root\" refused: this build has no simulator" "$nosim/err"; then
    echo "$1 without the simulator did not say why it refused ORVA_ROOT:" >&2
    cat "$nosim/err" >&2
    exit 1
  fi
}
ORVA_ROOT="$nosim/root" "$nosim/no_simulator" 2>"$nosim/err" || {
  cat "$nosim/err" >&2
  exit 1
}
refused "the library"
# -h would print the usage and succeed in a build that took the root.
status=0
ORVA_ROOT="$nosim/root" build/nosim/updater/updater -h >"$nosim/out" 2>"$nosim/err" || status=$?
if [ "$status" != 255 ] || [ -s "$nosim/out" ]; then
  echo "the updater without the simulator ran with ORVA_ROOT set (exit status $status)" >&2
  exit 1
fi
refused "the updater"
rm -rf "$nosim"
echo "=== build without the simulator refuses ORVA_ROOT; $(( ($(date +%s) - started) / 60 )) minutes so far"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run_build sanitize -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 -DORVA_SANITIZE=ON
unset ASAN_OPTIONS UBSAN_OPTIONS
if [ "$ports" = 1 ]; then
  sh scripts/cross.sh all
fi
echo "all builds passed in $(( ($(date +%s) - started) / 60 )) minutes"
