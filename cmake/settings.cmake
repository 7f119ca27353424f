# Built-in constants of the build, as cache settings with fixed defaults.

# The result checksum key. It is an integrity constant, never the git commit:
# results saved by one build must validate in every other build.
set(VELTRIX_BUILD_COMMIT "3c5e9a1f7b2d4086e1c9f3a5b7d2e4f6a8c0b1d3" CACHE STRING
    "40 lower-case hexadecimal digits used as the result checksum key")
set(VELTRIX_BUILD_NUMBER "1000" CACHE STRING "Build number reported by the program")

if(NOT VELTRIX_BUILD_COMMIT MATCHES "^[0-9a-f]+$")
  message(FATAL_ERROR "VELTRIX_BUILD_COMMIT must be lower-case hexadecimal")
endif()
string(LENGTH "${VELTRIX_BUILD_COMMIT}" _len)
if(NOT _len EQUAL 40)
  message(FATAL_ERROR "VELTRIX_BUILD_COMMIT must have 40 digits")
endif()
if(NOT VELTRIX_BUILD_NUMBER MATCHES "^[0-9]+$")
  message(FATAL_ERROR "VELTRIX_BUILD_NUMBER must be a decimal number")
endif()

# The result service's host name. The default lies under ".invalid", which
# never resolves: a build uploads nowhere until it is given a real host.
set(VELTRIX_RESULT_HOST "results.veltrix.invalid" CACHE STRING
    "Host name of the result service that uploads go to")
if(NOT VELTRIX_RESULT_HOST MATCHES "^[A-Za-z0-9.-]+(:[0-9]+)?$")
  message(FATAL_ERROR "VELTRIX_RESULT_HOST must be a host name, optionally with :port")
endif()

# The architecture name the worker is built for (veltrix_<arch>).
set(VELTRIX_ARCH "${CMAKE_SYSTEM_PROCESSOR}")

# The salt hashed in front of the network hardware address to form the
# machine identifier. Changing it changes every machine's identifier.
set(VELTRIX_MACHINE_ID_SALT "5a1c7e2f6b3d8a0c4e9f1b7d2c6a8e3f" CACHE STRING
    "32 lower-case hexadecimal digits hashed with the hardware address into the machine identifier")
if(NOT VELTRIX_MACHINE_ID_SALT MATCHES "^[0-9a-f]+$")
  message(FATAL_ERROR "VELTRIX_MACHINE_ID_SALT must be lower-case hexadecimal")
endif()

# The default key of the encrypted sector storage under the in-memory FAT
# volumes (64 hexadecimal digits, byte 0 first). It models the cost of disk
# encryption, not confidentiality; volumes are readable only with the same key.
set(VELTRIX_FAT_VOLUME_KEY "3e71c0a95d28f64b1a7e3c90d5f28b64e1a93c7d05b2f8e46a1c3d9e7f0b5a28" CACHE STRING
    "Default AES-256 key of the encrypted FAT volume storage")
if(NOT VELTRIX_FAT_VOLUME_KEY MATCHES "^[0-9a-fA-F]+$")
  message(FATAL_ERROR "VELTRIX_FAT_VOLUME_KEY must be hexadecimal")
endif()
string(LENGTH "${VELTRIX_FAT_VOLUME_KEY}" _len)
if(NOT _len EQUAL 64)
  message(FATAL_ERROR "VELTRIX_FAT_VOLUME_KEY must have 64 digits")
endif()

# The integrity constant hashed in front of an uploaded result (8 characters).
# The result service must use the same one; it proves nothing on its own.
set(VELTRIX_UPLOAD_SALT "q7Vx2mLr" CACHE STRING
    "8-character constant hashed with uploaded results")
if(NOT VELTRIX_UPLOAD_SALT MATCHES "^[A-Za-z0-9]+$")
  message(FATAL_ERROR "VELTRIX_UPLOAD_SALT must be letters and digits")
endif()
string(LENGTH "${VELTRIX_UPLOAD_SALT}" _len)
if(NOT _len EQUAL 8)
  message(FATAL_ERROR "VELTRIX_UPLOAD_SALT must have 8 characters")
endif()

# The address the banner names after the product. The default lies under
# ".invalid" until the project has a real home.
set(VELTRIX_BANNER_ADDRESS "veltrix.invalid" CACHE STRING
    "Web address shown in the worker's banner")

# Libraries that only the workloads use: required by native and cross builds
# alike (scripts/make-arm64-sysroot unpacks every one the worker links), so
# no build makes a worker that silently lacks a workload.
set(VELTRIX_WORKLOAD_LIBRARY REQUIRED)
