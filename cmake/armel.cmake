# Cross build for Debian's armel (ARMv5TE, soft-float EABI), tuned for the
# handset's ARM926EJ-S, and run under qemu-user's ARM926: plain char is
# unsigned, long is 32 bits, there is no hardware division and atomics go
# through the kernel's helpers, as on the handset.
#
#   cmake -S . -B build-arm -DCMAKE_TOOLCHAIN_FILE=cmake/armel.cmake
#
# The libraries come from the armel root that `scripts/setup armel` unpacks
# (PLINKOR_ARMEL_ROOT in the environment, default /opt/plinkor/armel). The
# window tests need an X server and stay out (PLINKOR_WINDOW_TESTS).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabi)

if(DEFINED ENV{PLINKOR_ARMEL_ROOT})
  set(PLINKOR_ARMEL_ROOT $ENV{PLINKOR_ARMEL_ROOT})
else()
  set(PLINKOR_ARMEL_ROOT /opt/plinkor/armel)
endif()
if(NOT EXISTS ${PLINKOR_ARMEL_ROOT}/.packages)
  message(FATAL_ERROR "no armel root at ${PLINKOR_ARMEL_ROOT}: run scripts/setup armel")
endif()

set(CMAKE_C_COMPILER arm-linux-gnueabi-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabi-g++)
set(CMAKE_SYSROOT ${PLINKOR_ARMEL_ROOT})
# -Wno-psabi: GCC notes where passing a type changed with GCC 7.1, which
# matters only when linking against code built before it; none is.
set(CMAKE_C_FLAGS_INIT "-marm -mcpu=arm926ej-s -mfloat-abi=soft -Wno-psabi")
set(CMAKE_CXX_FLAGS_INIT "-marm -mcpu=arm926ej-s -mfloat-abi=soft -Wno-psabi")

# Libraries, headers and CMake packages from the root only; programs (lame,
# ffmpeg, pkg-config) from this machine.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${PLINKOR_ARMEL_ROOT})
set(ENV{PKG_CONFIG_LIBDIR}
    "${PLINKOR_ARMEL_ROOT}/usr/lib/arm-linux-gnueabi/pkgconfig:${PLINKOR_ARMEL_ROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# ctest, test discovery and the tests' own runs of plinkor go through it.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -cpu arm926 -L ${PLINKOR_ARMEL_ROOT})
