// Benchmarks of OpenCL code on PoCL behind the tests' GPU shim. The OpenCL
// loader reads LD_LIBRARY_PATH only at start-up, so the program runs itself
// again with the shim's directory in front when it is not there yet.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace bench {

// Returns only when the shim already leads the search path (or execv failed).
inline void run_again_with_gpu_shim(const char* shim_dir, char** argv) {
  const char* current = std::getenv("LD_LIBRARY_PATH");
  const std::string path = current ? current : "";
  if (path.rfind(shim_dir, 0) == 0) return;
  const std::string value = path.empty() ? std::string(shim_dir) : std::string(shim_dir) + ":" + path;
  setenv("LD_LIBRARY_PATH", value.c_str(), 1);
  execv("/proc/self/exe", argv);
}

}  // namespace bench
