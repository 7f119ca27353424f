// The scripted OpenCL library; see fake_opencl.h. Platform and device
// handles point at the script's own entries.
#include "halogen/cl/doubles/fake_opencl.h"

#include <CL/cl_ext.h>

#include <algorithm>
#include <cstring>

namespace {

// Shared by the entry points below, without locking. Handles point into the vectors of g_script,
// so nothing may resize or replace those while a test still holds a handle.
fake_opencl::Script g_script;
fake_opencl::Record g_record;
// Only the address matters: it gives clCreateContext a non-null handle, the same one for each
// context, so contexts can be counted but not told apart.
int g_context_token = 0;

// Takes a reference to the script's own entry, because the query functions cast the handle
// straight back to a pointer. The handle of a temporary copy would dangle.
cl_platform_id platform_handle(fake_opencl::Platform& platform) {
  return reinterpret_cast<cl_platform_id>(&platform);
}

cl_device_id device_handle(fake_opencl::Device& device) {
  return reinterpret_cast<cl_device_id>(&device);
}

// Follows the OpenCL convention for info queries: a null value asks for the size alone, and a
// buffer that is too small fails before anything is written, size_ret included. The text \"Fake
// GPU\" needs 9 bytes with its NUL, so a buffer of 8 fails and one of 9 or more succeeds.
cl_int answer(const void* data, size_t size, size_t value_size, void* value, size_t* size_ret) {
  if (value != nullptr) {
    if (value_size < size) return CL_INVALID_VALUE;
    std::memcpy(value, data, size);
  }
  if (size_ret != nullptr) *size_ret = size;
  return CL_SUCCESS;
}

// OpenCL string sizes include the terminating NUL, hence the extra byte.
cl_int answer_text(const std::string& text, size_t value_size, void* value, size_t* size_ret) {
  return answer(text.c_str(), text.size() + 1, value_size, value, size_ret);
}

// Stricter than answer(): a number needs a buffer of exactly its own size. A caller that reads a
// 4-byte cl_uint into an 8-byte variable gets an error here, where a looser check would leave half
// of the variable unset.
template <typename T>
cl_int answer_value(T number, size_t value_size, void* value, size_t* size_ret) {
  if (value != nullptr && value_size != sizeof(T)) return CL_INVALID_VALUE;
  return answer(&number, sizeof(T), value_size, value, size_ret);
}

}  // namespace

// The script is copied, so the caller's object may go away afterwards. Clearing the record also
// sets clock_queries back to 0, which restarts the clock drift.
extern "C" void fake_opencl_run(const fake_opencl::Script* script) {
  g_script = *script;
  g_record = fake_opencl::Record{};
}

// Points at the live record, so counts read through it go on changing with later calls.
extern "C" const fake_opencl::Record* fake_opencl_record() { return &g_record; }

extern "C" cl_int clGetPlatformIDs(cl_uint num_entries, cl_platform_id* platforms,
                                   cl_uint* num_platforms) {
  // Without an output array the caller must at least ask for the count; with one, it must have
  // room for an entry.
  if (platforms == nullptr ? num_platforms == nullptr : num_entries == 0) return CL_INVALID_VALUE;
  const cl_uint count = static_cast<cl_uint>(g_script.platforms.size());
  // This is the full count even if the array is shorter: with three platforms and num_entries 2,
  // the count is 3 and two handles are written. An empty script succeeds with a count of 0.
  if (num_platforms != nullptr) *num_platforms = count;
  if (platforms != nullptr) {
    for (cl_uint i = 0; i < std::min(num_entries, count); ++i)
      platforms[i] = platform_handle(g_script.platforms[i]);
  }
  return CL_SUCCESS;
}

extern "C" cl_int clGetPlatformInfo(cl_platform_id platform, cl_platform_info param_name,
                                    size_t param_value_size, void* param_value,
                                    size_t* param_value_size_ret) {
  const auto* entry = reinterpret_cast<const fake_opencl::Platform*>(platform);
  if (param_name != CL_PLATFORM_NAME) return CL_INVALID_VALUE;
  if (entry->name_size_zero) {
    // Reports a size of 0 and leaves the caller's buffer untouched, since no bytes are copied.
    return answer("", 0, param_value_size, param_value, param_value_size_ret);
  }
  return answer_text(entry->name, param_value_size, param_value, param_value_size_ret);
}

extern "C" cl_int clGetDeviceIDs(cl_platform_id platform, cl_device_type device_type,
                                 cl_uint num_entries, cl_device_id* devices,
                                 cl_uint* num_devices) {
  if (devices == nullptr ? num_devices == nullptr : num_entries == 0) return CL_INVALID_VALUE;
  auto* entry = reinterpret_cast<fake_opencl::Platform*>(platform);
  // Filtering comes before counting and copying, so positions in the result count matching devices
  // only. For a script of a CPU and then a GPU, a GPU query returns the GPU at position 0.
  std::vector<cl_device_id> matching;
  for (fake_opencl::Device& device : entry->devices) {
    // Device types are bit masks, so one request can match several types.
    if (device.type & device_type) matching.push_back(device_handle(device));
  }
  // As in OpenCL, finding no device is an error and not a count of 0; num_devices is left
  // unwritten.
  if (matching.empty()) return CL_DEVICE_NOT_FOUND;
  if (num_devices != nullptr) *num_devices = static_cast<cl_uint>(matching.size());
  if (devices != nullptr) {
    for (cl_uint i = 0; i < std::min<size_t>(num_entries, matching.size()); ++i)
      devices[i] = matching[i];
  }
  return CL_SUCCESS;
}

extern "C" cl_int clGetDeviceInfo(cl_device_id device, cl_device_info param_name,
                                  size_t param_value_size, void* param_value,
                                  size_t* param_value_size_ret) {
  const auto* entry = reinterpret_cast<const fake_opencl::Device*>(device);
  switch (param_name) {
    case CL_DEVICE_VENDOR:
      return answer_text(entry->vendor, param_value_size, param_value, param_value_size_ret);
    case CL_DEVICE_NAME:
      return answer_text(entry->name, param_value_size, param_value, param_value_size_ret);
    case CL_DEVICE_BOARD_NAME_AMD:
      if (!entry->board_name) return CL_INVALID_VALUE;
      return answer_text(*entry->board_name, param_value_size, param_value, param_value_size_ret);
    case CL_DEVICE_VERSION:
      return answer_text(entry->version, param_value_size, param_value, param_value_size_ret);
    case CL_DEVICE_MAX_MEM_ALLOC_SIZE:
      return answer_value(entry->max_alloc, param_value_size, param_value, param_value_size_ret);
    case CL_DEVICE_LOCAL_MEM_SIZE:
      return answer_value(entry->local_memory, param_value_size, param_value,
                          param_value_size_ret);
    case CL_DEVICE_MAX_COMPUTE_UNITS:
      return answer_value(entry->compute_units, param_value_size, param_value,
                          param_value_size_ret);
    case CL_DEVICE_MAX_CLOCK_FREQUENCY: {
      if (entry->clock_fails) return CL_INVALID_DEVICE;
      // The counter is shared by all devices and goes up after use. With a clock of 1000 and a
      // drift of -1, successive queries answer 1000, 999, 998. Queries that fail through
      // clock_fails are not counted.
      const cl_uint clock = entry->clock + g_script.clock_drift * g_record.clock_queries++;
      return answer_value(clock, param_value_size, param_value, param_value_size_ret);
    }
    case CL_DEVICE_TYPE:
      return answer_value(entry->type, param_value_size, param_value, param_value_size_ret);
    default:
      return CL_INVALID_VALUE;
  }
}

extern "C" cl_context clCreateContext(const cl_context_properties* properties, cl_uint num_devices,
                                      const cl_device_id* devices,
                                      void(CL_CALLBACK* pfn_notify)(const char*, const void*,
                                                                    size_t, void*),
                                      void* user_data, cl_int* errcode_ret) {
  g_record.context_properties.clear();
  // A property list ends at a 0 entry, and a null list is allowed and records nothing. Clearing
  // first keeps the properties of an earlier context out of the record.
  for (const cl_context_properties* p = properties; p != nullptr && *p != 0; ++p)
    g_record.context_properties.push_back(*p);
  // Counted before the scripted error is looked at, so a creation that reports an error is in the
  // count too.
  ++g_record.contexts_created;
  if (errcode_ret != nullptr) *errcode_ret = g_script.context_error;
  return reinterpret_cast<cl_context>(&g_context_token);
}

extern "C" cl_int clReleaseContext(cl_context context) {
  // Counts the call without looking at the handle, so tests can compare releases with creations.
  ++g_record.contexts_released;
  return CL_SUCCESS;
}
