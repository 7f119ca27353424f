// Test double: a libOpenCL.so that forwards every entry point to the real
// OpenCL loader while a test counts the calls, changes two device answers
// and makes one chosen call fail. Loaded by path through the halogen
// loader's test hook; never shipped.
#pragma once

#include <CL/cl.h>

#include <map>
#include <string>

namespace scripted_opencl {

struct State {
  long calls = 0;                             // every entry point
  std::map<std::string, long> calls_of;       // by name
  long live_events = 0;                       // events handed out, not yet released
  int unified_memory = -1;                    // CL_DEVICE_HOST_UNIFIED_MEMORY; -1: the device's
  bool vendor_set = false;                    // answer CL_DEVICE_VENDOR with `vendor`
  std::string vendor;
  // The call of `fail_name` after `fail_skip` more calls of it fails once
  // with `fail_code` (its handle null).
  std::string fail_name;
  long fail_skip = 0;
  cl_int fail_code = 0;
};

}  // namespace scripted_opencl

// The state of the loaded double; look it up with dlsym.
extern "C" scripted_opencl::State* scripted_opencl_state();
