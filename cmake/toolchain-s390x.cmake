# 64-bit big-endian s390x: Debian's cross compiler (crossbuild-essential-s390x) with its own C and
# C++ runtime, and the other s390x libraries (ICU, GoogleTest, Google Benchmark) unpacked into a
# sysroot by scripts/cross.sh. The programs run under qemu with QEMU_LD_PREFIX set to that sysroot.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(CMAKE_C_COMPILER s390x-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER s390x-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE s390x-linux-gnu)

# The sysroot's place is fixed relative to the source tree, so the nested try_compile projects
# (which read this file again from another binary directory) find it too.
set(ORVA_S390X_SYSROOT "${CMAKE_CURRENT_LIST_DIR}/../build/cross-s390x/sysroot")
cmake_path(NORMAL_PATH ORVA_S390X_SYSROOT)
if(NOT EXISTS "${ORVA_S390X_SYSROOT}/usr/lib/s390x-linux-gnu")
  message(FATAL_ERROR "no s390x sysroot at ${ORVA_S390X_SYSROOT}: scripts/cross.sh s390x makes it")
endif()

# Libraries, headers and package files come from the sysroot; programs (pkg-config) from the host.
set(CMAKE_FIND_ROOT_PATH "${ORVA_S390X_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${ORVA_S390X_SYSROOT}")
set(ENV{PKG_CONFIG_LIBDIR} "${ORVA_S390X_SYSROOT}/usr/lib/s390x-linux-gnu/pkgconfig:${ORVA_S390X_SYSROOT}/usr/share/pkgconfig")
unset(ENV{PKG_CONFIG_PATH})

# The linker resolves the libraries' own dependencies (ICU's data library) in the sysroot.
set(ORVA_S390X_RPATH_LINK
    "-Wl,-rpath-link,${ORVA_S390X_SYSROOT}/lib/s390x-linux-gnu:${ORVA_S390X_SYSROOT}/usr/lib/s390x-linux-gnu")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${ORVA_S390X_RPATH_LINK}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${ORVA_S390X_RPATH_LINK}")
