#!/bin/sh
# Installs a build into a scratch prefix and builds and runs the C interface test against it as a
# user would: plain pkg-config (orva.pc finds its prefix from its own place) and the run-time library
# path. ICU_DATA is unset, so the code-page table must come from the installed tree, found beside
# the library; ICU's own data comes from the system.
set -eu
build=$1
src=$2
extra=${3:-}
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cmake --install "$build" --prefix "$stage/usr" >/dev/null
export PKG_CONFIG_PATH="$stage/usr/lib/pkgconfig:$stage/usr/lib/x86_64-linux-gnu/pkgconfig:$stage/usr/lib64/pkgconfig"
flags=$(pkg-config --cflags --libs orva)
libdir=$(pkg-config --variable=libdir orva)
case $libdir in
  "$stage"/*) ;;
  *) echo "orva.pc names $libdir, outside the installed tree $stage" >&2; exit 1 ;;
esac
# shellcheck disable=SC2086
"${CC:-cc}" -std=c11 -Wall -Wextra -Werror $extra -o "$stage/api_test" "$src/tests/c/api_test.c" $flags
unset ICU_DATA
LD_LIBRARY_PATH="$libdir" "$stage/api_test"
