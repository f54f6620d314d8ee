#!/bin/sh
# Installs the Debian packages the build, the tests, the fuzzers and the benchmarks need, when any
# is missing. Runs as root on a fresh Debian machine. The cross builds' target libraries come with
# scripts/cross.sh, which adds the foreign architectures they need; qemu-user-static runs both
# targets' programs (qemu-user's dynamic build is not needed).
set -eu
packages="cmake ninja-build g++ clang libclang-rt-dev pkg-config libicu-dev icu-devtools libgtest-dev
libgmock-dev libbenchmark-dev nettle-dev libcrypt-dev passwd openssl rsync samba-common-bin e2fsprogs dosfstools
util-linux fdisk iproute2 net-tools iputils-ping python3-croniter python3-aiosmtpd clang-format git tzdata
crossbuild-essential-i386 crossbuild-essential-s390x qemu-user-static"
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
