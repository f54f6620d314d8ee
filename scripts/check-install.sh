#!/bin/sh
# Installs a build into a scratch prefix and builds the C interface test against it with pkg-config.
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
# The .pc file names the configured prefix; point pkg-config at the scratch one.
flags=$(pkg-config --define-prefix --cflags --libs orva 2>/dev/null || pkg-config --cflags --libs orva)
libdir=$(pkg-config --define-prefix --variable=libdir orva 2>/dev/null || pkg-config --variable=libdir orva)
# The linker looks for the library's own dependencies (ICU) itself; a cross linker does not know
# where the target's packages keep them.
icudir=$(pkg-config --variable=libdir icu-uc)
# shellcheck disable=SC2086
$cc -std=c11 -Wall -Wextra -Werror $extra -o "$stage/api_test" "$src/tests/c/api_test.c" $flags \
  -Wl,-rpath-link,"$icudir"
ICU_DATA="$src/data" LD_LIBRARY_PATH="$libdir" "$stage/api_test"
