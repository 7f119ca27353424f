// Names of the processor architectures a worker program can be built for.
#pragma once

#include <string>
#include <vector>

namespace launcher {

// Stable numbers; the names come from architecture_name.
enum Architecture : int {
  kArchitectureAarch64 = 1,
  kArchitectureX86_64 = 2,
  kArchitectureAvx2 = 3,
  kArchitectureRv64gc = 4,
  kArchitectureRv64gcbv = 5,
};

// The architecture this program was compiled for: aarch64, x86_64 or rv64gc.
Architecture default_architecture();

// The architectures a worker is built for: only default_architecture().
std::vector<Architecture> supported_architectures();

// "aarch64", "x86_64", "avx2", "rv64gc" or "rv64gcbv"; any other value fails
// the check "false" (base::CheckException).
std::string architecture_name(Architecture architecture);

}  // namespace launcher
