# Cross build for aarch64 Linux with Debian's g++-aarch64-linux-gnu.
#
# Libraries and headers come from the arm64 sysroot that
# scripts/make-arm64-sysroot unpacks (default build/arm64-sysroot; override
# with -DVELTRIX_ARM64_SYSROOT=... or the environment variable of that name).
# The C library is the cross toolchain's own (/usr/aarch64-linux-gnu).
# Programs, including test discovery, run under qemu-aarch64, or under the
# qemu that the environment variable VELTRIX_QEMU names at run time
# (scripts/aarch64-emulator).
#
# Processor model: -DVELTRIX_QEMU_CPU=<model> (or that environment variable
# at configure time) fixes it for every run; left empty, qemu takes QEMU_CPU
# from the environment of each run and defaults to "max".

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(_veltrix_cross_libc /usr/aarch64-linux-gnu)

if(NOT VELTRIX_ARM64_SYSROOT)
  if(DEFINED ENV{VELTRIX_ARM64_SYSROOT} AND NOT "$ENV{VELTRIX_ARM64_SYSROOT}" STREQUAL "")
    set(VELTRIX_ARM64_SYSROOT "$ENV{VELTRIX_ARM64_SYSROOT}")
  else()
    set(VELTRIX_ARM64_SYSROOT "${CMAKE_CURRENT_LIST_DIR}/../build/arm64-sysroot")
  endif()
endif()
get_filename_component(VELTRIX_ARM64_SYSROOT "${VELTRIX_ARM64_SYSROOT}" ABSOLUTE)
set(VELTRIX_ARM64_SYSROOT "${VELTRIX_ARM64_SYSROOT}" CACHE PATH
    "Unpacked Debian arm64 packages (scripts/make-arm64-sysroot)")
if(NOT EXISTS "${VELTRIX_ARM64_SYSROOT}/usr/lib/aarch64-linux-gnu")
  message(FATAL_ERROR "No arm64 sysroot at ${VELTRIX_ARM64_SYSROOT}: run scripts/make-arm64-sysroot")
endif()

if(NOT DEFINED VELTRIX_QEMU_CPU)
  set(VELTRIX_QEMU_CPU "$ENV{VELTRIX_QEMU_CPU}")
endif()
set(VELTRIX_QEMU_CPU "${VELTRIX_QEMU_CPU}" CACHE STRING
    "qemu-aarch64 processor model for every run; empty: QEMU_CPU of each run, else max")

# try_compile projects re-read this file without the main project's cache.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELTRIX_ARM64_SYSROOT VELTRIX_QEMU_CPU)

set(_veltrix_arm64_libdir "${VELTRIX_ARM64_SYSROOT}/usr/lib/aarch64-linux-gnu")

set(CMAKE_FIND_ROOT_PATH "${VELTRIX_ARM64_SYSROOT}" "${_veltrix_cross_libc}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads only the sysroot's .pc files and prefixes their paths.
set(ENV{PKG_CONFIG_LIBDIR} "${_veltrix_arm64_libdir}/pkgconfig:${VELTRIX_ARM64_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${VELTRIX_ARM64_SYSROOT}")
set(ENV{PKG_CONFIG_PATH} "")

# The sysroot's shared libraries need each other (libjxl needs libhwy, ...),
# and some packages name theirs by bare name (litehtml's -lgumbo).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-L${_veltrix_arm64_libdir} -Wl,-rpath-link,${_veltrix_arm64_libdir}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-L${_veltrix_arm64_libdir} -Wl,-rpath-link,${_veltrix_arm64_libdir}")

get_filename_component(_veltrix_emulator_script "${CMAKE_CURRENT_LIST_DIR}/../scripts/aarch64-emulator"
                       ABSOLUTE)
set(_veltrix_emulator ${_veltrix_emulator_script} -L ${_veltrix_cross_libc}
    -E LD_LIBRARY_PATH=${_veltrix_arm64_libdir})
if(VELTRIX_QEMU_CPU)
  list(APPEND _veltrix_emulator -cpu ${VELTRIX_QEMU_CPU} -E VELTRIX_QEMU_CPU=${VELTRIX_QEMU_CPU})
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${_veltrix_emulator})
