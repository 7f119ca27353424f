// Test double: a scripted OpenCL library. It answers the platform and device
// queries of discovery from a script, creates and releases contexts, and
// fails every other entry point with CL_INVALID_OPERATION. Tests load it
// through the halogen loader and script it through fake_opencl_run().
#pragma once

#include <CL/cl.h>

#include <optional>
#include <string>
#include <vector>

namespace fake_opencl {

struct Device {
  std::string vendor = "Fake Vendor";
  std::string name = "Fake GPU";
  // Answer to CL_DEVICE_BOARD_NAME_AMD; none: the query fails (CL_INVALID_VALUE).
  std::optional<std::string> board_name;
  std::string version = "OpenCL 3.0 fake";
  cl_ulong max_alloc = 256ull << 20;
  cl_ulong local_memory = 64ull << 10;
  cl_uint clock = 1000;
  cl_uint compute_units = 8;
  cl_device_type type = CL_DEVICE_TYPE_GPU;
  // The clock query fails with CL_INVALID_DEVICE.
  bool clock_fails = false;
};

struct Platform {
  std::string name = "Fake Platform";
  std::vector<Device> devices;
  // The name query reports a size of 0 (not even room for the NUL).
  bool name_size_zero = false;
};

struct Script {
  std::vector<Platform> platforms;
  // Added to every clock answer once per clock query made before it: a
  // driver that reports a live clock, which reads differently every time.
  int clock_drift = 0;
  // clCreateContext's error code; the context is returned all the same.
  cl_int context_error = CL_SUCCESS;
};

// What the library saw.
struct Record {
  int contexts_created = 0;
  int contexts_released = 0;
  // The property list of the last clCreateContext, up to its 0; empty for none.
  std::vector<cl_context_properties> context_properties;
  int clock_queries = 0;
};

}  // namespace fake_opencl

// Replaces the script and clears the record. Handles of the previous script
// become invalid.
extern "C" void fake_opencl_run(const fake_opencl::Script* script);
extern "C" const fake_opencl::Record* fake_opencl_record();
