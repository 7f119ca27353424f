#include "launcher/architecture.h"

#include "base/check_exception.h"

namespace launcher {

// Chosen at compile time rather than asked of the kernel: the worker beside
// the launcher is built for the launcher's own target.
Architecture default_architecture() {
#if defined(__aarch64__)
  return kArchitectureAarch64;
#elif defined(__x86_64__)
  return kArchitectureX86_64;
#elif defined(__riscv) && __riscv_xlen == 64
  return kArchitectureRv64gc;
#else
#error "no worker architecture is known for this target"
#endif
}

std::vector<Architecture> supported_architectures() {
  return {default_architecture()};
}

std::string architecture_name(Architecture architecture) {
  switch (architecture) {
    case kArchitectureAarch64:
      return "aarch64";
    case kArchitectureX86_64:
      return "x86_64";
    case kArchitectureAvx2:
      return "avx2";
    case kArchitectureRv64gc:
      return "rv64gc";
    case kArchitectureRv64gcbv:
      return "rv64gcbv";
  }
  BASE_CHECK(false);
  return {};
}

}  // namespace launcher
