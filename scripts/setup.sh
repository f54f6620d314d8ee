#!/bin/sh
# Installs the Debian packages a command needs, when any is missing. Runs as root on a fresh Debian
# machine, and changes nothing else on it.
#   sh scripts/setup.sh demo    what the demo needs: the compiler, CMake and the libraries
#   sh scripts/setup.sh test    (the default) also the test suite's libraries, the tools the tests
#                               run and compare against, clang-format, the benchmark library and
#                               ccache (the test command builds through it)
#   sh scripts/setup.sh fuzz    also clang and its libFuzzer runtime
#   sh scripts/setup.sh ports   also the cross compilers and qemu for scripts/cross.sh; installing
#                               qemu-user-static registers it with the kernel (binfmt_misc)
set -eu
set_name=${1:-test}
build="cmake ninja-build g++ pkg-config libicu-dev nettle-dev libcrypt-dev"
test="$build libgtest-dev libgmock-dev libbenchmark-dev icu-devtools passwd openssl rsync samba-common-bin
e2fsprogs dosfstools util-linux fdisk iproute2 net-tools iputils-ping python3-croniter python3-aiosmtpd
clang-format git tzdata ccache"
case $set_name in
  demo) packages=$build ;;
  test) packages=$test ;;
  fuzz) packages="$test clang libclang-rt-dev" ;;
  ports) packages="$test crossbuild-essential-i386 crossbuild-essential-s390x qemu-user-static" ;;
  *) echo "usage: sh scripts/setup.sh [demo|test|fuzz|ports]" >&2; exit 2 ;;
esac
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  echo "installing:$missing"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  # shellcheck disable=SC2086
  apt-get install -y -q --no-install-recommends $missing
fi
