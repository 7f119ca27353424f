// Hooks for tests of the halogen layer: its process-wide state is otherwise
// fixed for the life of the process. Never called by the program.
#pragma once

#include <string>

namespace halogen::testing {

// Forgets every loader outcome and unbinds every entry point; the next
// load_opencl() opens `primary`, else `fallback` (names or paths, as dlopen
// takes them).
void reset_opencl_loader(const std::string& primary, const std::string& fallback);

// The library names the program itself uses.
inline void reset_opencl_loader() { reset_opencl_loader("libOpenCL.so", "libOpenCL.so.1"); }

// True when the entry point `name` is bound to the loaded library.
bool entry_point_bound(const std::string& name);

// Forgets the discovered device list; the next gpu_devices() discovers again.
void reset_device_cache();

}  // namespace halogen::testing
