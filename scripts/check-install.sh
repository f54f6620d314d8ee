#!/bin/sh
# Installs a build into a scratch prefix and builds and runs the C interface test against it as a
# user would: plain pkg-config (orva.pc finds its prefix from its own place) and the run-time library
# path. ICU_DATA is unset, so the code-page table must come from the installed tree, found beside
# the library; ICU's own data comes from the system.
# A cross build sets CC to its compiler and PKG_CONFIG_LIBDIR (and PKG_CONFIG_SYSROOT_DIR for a
# sysroot) to the target's package files; the test program then runs under the target's emulation.
set -eu
build=$1
src=$2
extra=${3:-}
cc=${CC:-cc}
# pkg-config puts its sysroot before every path it prints, unless the path is inside it already:
# so the scratch prefix goes inside the sysroot when there is one.
stage=$(mktemp -d "${PKG_CONFIG_SYSROOT_DIR:-${TMPDIR:-/tmp}}/orva-install.XXXXXX")
trap 'rm -rf "$stage"' EXIT
cmake --install "$build" --prefix "$stage/usr" >/dev/null
pcdir=$(dirname "$(find "$stage" -name orva.pc)")
export PKG_CONFIG_PATH="$pcdir"
flags=$(pkg-config --cflags --libs orva)
libdir=$(pkg-config --variable=libdir orva)
case $libdir in
  "$stage"/*) ;;
  *) echo "orva.pc names $libdir, outside the installed tree $stage" >&2; exit 1 ;;
esac
# The linker looks for the library's own dependencies (ICU) itself; a cross linker does not know
# where the target's packages keep them.
icudir=$(pkg-config --variable=libdir icu-uc)
# shellcheck disable=SC2086
$cc -std=c11 -Wall -Wextra -Werror $extra -o "$stage/api_test" "$src/tests/c/api_test.c" $flags \
  -Wl,-rpath-link,"$icudir"
unset ICU_DATA
LD_LIBRARY_PATH="$libdir" "$stage/api_test"
