#!/bin/sh
# Builds the test suite for two foreign targets and runs it, so that word size and byte order
# assumptions show up before the appliance (32-bit big-endian) meets them:
#   i386   32-bit little-endian: Debian's i386 packages through multiarch; the tests run natively
#          (under qemu where the kernel runs no 32-bit programs).
#   s390x  64-bit big-endian: the s390x libraries unpacked into a sysroot in the build directory
#          (not installed: that architecture's index can lag the host's and multiarch installs then
#          conflict); the tests run under qemu user emulation through binfmt_misc, so the programs
#          they start (the updater, the simulator tools, shell scripts calling them) run too.
# Benchmarks are left out: they run in the native build only.
# Usage: sh scripts/cross.sh [i386|s390x|all]   (CROSS_BUILD_JOBS caps the compile jobs)
set -eu
cd "$(dirname "$0")/.."
target=${1:-all}
case $target in
  i386 | s390x | all) ;;
  *) echo "usage: sh scripts/cross.sh [i386|s390x|all]" >&2; exit 2 ;;
esac
jobs=$(nproc 2>/dev/null || echo 2)
build_jobs=${CROSS_BUILD_JOBS:-$jobs}
export DEBIAN_FRONTEND=noninteractive
updated=""

# Fetches the package lists once per run, and only when something has to be fetched; a list that
# cannot be fetched is an error, not a warning.
apt_update() {
  [ -n "$updated" ] && return 0
  apt-get update -q --error-on=any
  updated=1
}

# apt sees a foreign architecture's packages only after dpkg knows it and the lists are fetched.
add_arch() {
  dpkg --print-foreign-architectures | grep -qx "$1" && return 0
  dpkg --add-architecture "$1"
  updated=""
}

# Installs those of the given packages that are not installed yet.
install_missing() {
  missing=""
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
  done
  [ -z "$missing" ] && return 0
  echo "installing:$missing"
  apt_update
  # shellcheck disable=SC2086
  apt-get install -y -q --no-install-recommends $missing
}

# Lets the kernel start a foreign architecture's programs through qemu (as qemu's binfmt
# configuration does), so that the programs the tests start run too. The P flag keeps argv[0] as
# the caller gave it. A registration that exists already (binfmt-support, systemd) is kept.
register_qemu() {
  arch=$1
  line=$2
  binfmt=/proc/sys/fs/binfmt_misc
  if [ ! -e "$binfmt/register" ]; then
    mount -t binfmt_misc binfmt_misc "$binfmt"
  fi
  if grep -qs "^interpreter .*$arch" "$binfmt"/*; then
    return 0
  fi
  echo "registering qemu for $arch programs"
  printf '%s\n' "$line" >"$binfmt/register"
}

# The host tools, the cross compilers and qemu.
sh scripts/setup.sh ports

# Configures, builds and tests one target, once. Only what the tests need is built, without debug
# data and at -O1: these builds look for word-size and byte-order faults, and compile in a third of
# the time. A target whose tests run under qemu (sweep_share set) takes one step in that many of the
# kill sweeps, which cost several times their native time there (the native builds take every step),
# and the share each sweep took is printed after the tests.
run_target() {
  arch=$1
  dir=build/cross-$arch
  echo "=== $arch build"
  cmake -S . -B "$dir" -G Ninja --toolchain "$PWD/cmake/toolchain-$arch.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -DNDEBUG" \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -DNDEBUG" -DORVA_LINKER=gold -DORVA_WERROR=ON -DORVA_FUZZ=OFF \
    -DORVA_SANITIZE=OFF -DORVA_BENCH=OFF >/dev/null
  cmake --build "$dir" -j "$build_jobs"
  if [ -n "${sweep_share:-}" ]; then
    echo "=== $arch tests (under qemu: one step in $sweep_share of each kill and fault sweep)"
  else
    echo "=== $arch tests"
  fi
  # Under qemu a test runs many times slower, and a test whose processes wait for each other in real
  # time (a lock file another process holds, the USB-backup record's semaphore) can run out of its
  # waits when the machine is busy: there a failed test runs once more, and fails the build only when
  # it fails again.
  retry=""
  if [ -n "${sweep_share:-}" ]; then
    retry="--repeat until-pass:2"
  fi
  # shellcheck disable=SC2086
  (cd "$dir" && ORVA_SWEEP_SHARE=${sweep_share:-} ctest --output-on-failure -j "$((jobs * 2))" --timeout 1200 $retry)
  if [ -n "${sweep_share:-}" ]; then
    grep -h '^\[ sweep \]' "$dir/Testing/Temporary/LastTest.log" || true
  fi
}

run_i386() {
  add_arch i386
  install_missing libicu-dev:i386 libgtest-dev:i386 libgmock-dev:i386 \
    libbenchmark-dev:i386 nettle-dev:i386 libcrypt-dev:i386
  # Some kernels start no 32-bit x86 programs (no IA-32 emulation, as in some virtual machines):
  # there the tests run under qemu too. Debian's qemu has no binfmt entry for i386 on amd64, so
  # this one is qemu's own (scripts/qemu-binfmt-conf.sh).
  mkdir -p build/cross-i386
  echo 'int main(void) { return 0; }' | i686-linux-gnu-gcc -x c -o build/cross-i386/probe -
  if ! build/cross-i386/probe 2>/dev/null; then
    sweep_share=4
    register_qemu i386 ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:POF'
    build/cross-i386/probe
  fi
  # check-install.sh builds its C program with the cross compiler against the i386 libraries.
  export CC=i686-linux-gnu-gcc
  export PKG_CONFIG_LIBDIR=/usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig
  run_target i386
}

# The s390x libraries the build links and the tests load, with what they need at run time.
s390x_packages="libc6 libgcc-s1 libstdc++6 libicu72 libicu-dev libgtest-dev libgmock-dev
libbenchmark1debian libbenchmark-dev libnettle8 nettle-dev libcrypt1 libcrypt-dev"

# Unpacks the s390x packages into the sysroot, unless the same list is unpacked there already.
make_sysroot() {
  sysroot=$1
  stamp=$sysroot/.packages
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$s390x_packages" ]; then
    return 0
  fi
  rm -rf "$sysroot" "$sysroot.debs"
  mkdir -p "$sysroot" "$sysroot.debs"
  apt_update
  names=""
  for p in $s390x_packages; do names="$names $p:s390x"; done
  # shellcheck disable=SC2086
  (cd "$sysroot.debs" && apt-get download -q -o APT::Sandbox::User=root $names)
  for deb in "$sysroot.debs"/*.deb; do
    dpkg-deb -x "$deb" "$sysroot"
  done
  rm -rf "$sysroot.debs"
  printf '%s' "$s390x_packages" >"$stamp"
}

run_s390x() {
  add_arch s390x
  make_sysroot "$PWD/build/cross-s390x/sysroot"
  register_qemu s390x "$(cat /usr/lib/binfmt.d/qemu-s390x.conf)"
  # qemu finds the s390x loader and libraries here (qemu-s390x -L), for every program it starts.
  export QEMU_LD_PREFIX="$PWD/build/cross-s390x/sysroot"
  sweep_share=4
  # check-install.sh builds its C program with the cross compiler against the sysroot.
  export CC=s390x-linux-gnu-gcc
  export PKG_CONFIG_SYSROOT_DIR="$QEMU_LD_PREFIX"
  export PKG_CONFIG_LIBDIR="$QEMU_LD_PREFIX/usr/lib/s390x-linux-gnu/pkgconfig:$QEMU_LD_PREFIX/usr/share/pkgconfig"
  run_target s390x
}

case $target in
  i386) run_i386 ;;
  s390x) run_s390x ;;
  all)
    # Subshells, so that one target's exports do not reach the other.
    (run_i386)
    (run_s390x)
    ;;
esac
echo "cross builds passed: $target"
