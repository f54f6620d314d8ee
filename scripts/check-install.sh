#!/bin/sh
# Installs a build into a scratch prefix and builds the C interface test against it with pkg-config.
set -eu
build=$1
src=$2
extra=${3:-}
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cmake --install "$build" --prefix "$stage/usr" >/dev/null
export PKG_CONFIG_PATH="$stage/usr/lib/pkgconfig:$stage/usr/lib/x86_64-linux-gnu/pkgconfig:$stage/usr/lib64/pkgconfig"
# The .pc file names the configured prefix; point pkg-config at the scratch one.
flags=$(pkg-config --define-prefix --cflags --libs orva 2>/dev/null || pkg-config --cflags --libs orva)
libdir=$(pkg-config --define-prefix --variable=libdir orva 2>/dev/null || pkg-config --variable=libdir orva)
cc -std=c11 -Wall -Wextra -Werror $extra -o "$stage/api_test" "$src/tests/c/api_test.c" $flags
ICU_DATA="$src/data" LD_LIBRARY_PATH="$libdir" "$stage/api_test"
