# Compiler settings shared by every target.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
  set(CMAKE_CXX_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
endif()

# Results must be bit-exact where arithmetic is stated: no implicit fusing.
add_compile_options(-ffp-contract=off -Wall -Wextra -Wno-unused-parameter)

# x86 builds assume AVX2, FMA and F16C: std::fma is one instruction and the
# scalar image bodies vectorise. Contraction stays off, so this changes no
# result.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
  add_compile_options(-march=x86-64-v3)
endif()

# Source positions in check messages and log lines read "src/...", not the
# absolute path of the build machine.
add_compile_options("-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=")
# A compiler launcher may hand the compiler relative paths (ccache with a
# base_dir does), which the absolute mapping above does not cover.
file(RELATIVE_PATH VELTRIX_SOURCE_FROM_BUILD "${CMAKE_BINARY_DIR}" "${CMAKE_SOURCE_DIR}")
string(REGEX REPLACE "/+$" "" VELTRIX_SOURCE_FROM_BUILD "${VELTRIX_SOURCE_FROM_BUILD}")
if(VELTRIX_SOURCE_FROM_BUILD)
  add_compile_options("-ffile-prefix-map=${VELTRIX_SOURCE_FROM_BUILD}/=")
endif()

# Sanitizer builds keep line tables only: their reports need file and line,
# and full debug info made each test binary ~330 MB (the lanes ran a CI disk
# out of space).
if(VELTRIX_TSAN OR VELTRIX_SANITIZE)
  add_compile_options(-g1)
endif()

if(VELTRIX_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

if(VELTRIX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # GCC 12 reports false maybe-uninitialized warnings in std::function under ASan.
  add_compile_options(-Wno-maybe-uninitialized)
endif()
