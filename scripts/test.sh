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

# Each tree is configured once and built once. Twice as many tests as cores run at a time: many of
# them spend seconds waiting for a lock that another process holds, or for a child to finish.
run_build() {
  name=$1
  shift
  echo "=== $name build"
  cmake -S . -B "build/$name" -G Ninja -DORVA_LINKER=gold -DORVA_WERROR=ON "$@" >/dev/null
  cmake --build "build/$name" -j "$jobs"
  (cd "build/$name" && ctest --output-on-failure -j "$((jobs * 2))" --timeout 600)
  echo "=== $name build and tests passed; $(( ($(date +%s) - started) / 60 )) minutes so far"
}

# Line tables (-g1) are all a backtrace needs, and take half the compile time of full debug data.
run_build normal -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run_build sanitize -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 -DORVA_SANITIZE=ON
unset ASAN_OPTIONS UBSAN_OPTIONS
if [ "$ports" = 1 ]; then
  sh scripts/cross.sh all
fi
echo "all builds passed in $(( ($(date +%s) - started) / 60 )) minutes"
