#!/bin/sh
# Installs a build into a scratch prefix and builds and runs the C interface test against it as a
# user would: plain pkg-config (orva.pc finds its prefix from its own place) and the run-time library
# path. ICU_DATA is unset, so the code-page table must come from the installed tree, found beside
# the library; ICU's own data comes from the system.
# Then it follows the README's first program: an appliance made by the installed orva-sim, the
# program (the one the README shows, byte for byte) built and run on it, and what it leaves checked.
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

# The README's program is the one kept here.
awk '/^```c$/ { inside = 1; next } /^```$/ { inside = 0 } inside' "$src/README.md" >"$stage/readme_program.c"
if ! cmp -s "$stage/readme_program.c" "$src/tests/c/first_program.c"; then
  echo "the README's first program differs from tests/c/first_program.c:" >&2
  diff "$stage/readme_program.c" "$src/tests/c/first_program.c" >&2 || true
  exit 1
fi
sim=$(find "$stage" -name orva-sim -type f)
appliance="$stage/appliance"
"$sim" --root "$appliance" create appliance
# shellcheck disable=SC2086
$cc -std=c11 -Wall -Wextra -Werror $extra -o "$stage/first_program" "$src/tests/c/first_program.c" $flags \
  -Wl,-rpath-link,"$icudir"
ORVA_ROOT="$appliance" LD_LIBRARY_PATH="$libdir" "$stage/first_program"
expect() {
  if ! grep -q "$2" "$appliance$1"; then
    echo "the first program left no \"$2\" in $1" >&2
    exit 1
  fi
}
expect /etc/passwd '^alice:x:1026:100:Alice:'
# A LAN Manager hash, not the 32 X of a password whose code page could not be converted.
expect /usr/orva/etc/private/smbpasswd '^alice:1026:[0-9A-F]\{32\}:'
expect /usr/orva/etc/smb.conf '^\[photo\]$'
expect /etc/orvainfo.conf '^workgroup="HOME"$'
expect /tmp/events.txt '	Share photo was created$'
[ "$(head -c 4 "$appliance/tmp/configbackup.qbk")" = ORVA ] || {
  echo "the first program's configuration backup is no backup file" >&2
  exit 1
}
