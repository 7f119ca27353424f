# Compiler settings shared by every target.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
  set(CMAKE_CXX_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
endif()

# Results must be bit-exact where arithmetic is stated: no implicit fusing.
add_compile_options(-ffp-contract=off -Wall -Wextra -Wno-unused-parameter)

# Source positions in check messages and log lines read "src/...", not the
# absolute path of the build machine.
add_compile_options("-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=")

if(VELTRIX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # GCC 12 reports false maybe-uninitialized warnings in std::function under ASan.
  add_compile_options(-Wno-maybe-uninitialized)
endif()
