#include "halogen/cl/opencl_info.h"

#include <cstring>
#include <vector>

#include "halogen/cl/exception.h"

namespace halogen {
namespace {

// Size first, then the value into a buffer of that size. The size includes
// the terminating NUL, so a size of 0 can only come from a driver that
// answers oddly: it reads as an empty text rather than underflowing.
template <typename Handle, typename Info, typename Query>
std::vector<char> query_text(Query query, Handle object, Info name, const char* size_call,
                             const char* value_call) {
  size_t size = 0;
  cl_int status = query(object, name, 0, nullptr, &size);
  if (status != CL_SUCCESS) throw RuntimeError(status, size_call);
  std::vector<char> text(size);
  if (size == 0) return text;
  status = query(object, name, size, text.data(), nullptr);
  if (status != CL_SUCCESS) throw RuntimeError(status, value_call);
  return text;
}

template <typename T>
T device_info_value(cl_device_id device, cl_device_info name) {
  T value{};
  cl_int status = clGetDeviceInfo(device, name, sizeof(T), &value, nullptr);
  if (status != CL_SUCCESS)
    throw RuntimeError(status, "clGetDeviceInfo(object_, info_name, sizeof(T), &info_value, 0)");
  return value;
}

}  // namespace

std::string device_info_string(cl_device_id device, cl_device_info name) {
  std::vector<char> text = query_text(
      clGetDeviceInfo, device, name, "clGetDeviceInfo(object_, info_name, 0, 0, &info_size)",
      "clGetDeviceInfo(object_, info_name, info_size, write_into(&info_value, info_size), 0)");
  // Bounded by the buffer: a driver that leaves out the NUL is not read past.
  return std::string(text.data(), strnlen(text.data(), text.size()));
}

std::string platform_info_string(cl_platform_id platform, cl_platform_info name) {
  std::vector<char> text = query_text(
      clGetPlatformInfo, platform, name, "clGetPlatformInfo(object_, info_name, 0, 0, &info_size)",
      "clGetPlatformInfo(object_, info_name, info_size, write_into(&info_value, info_size), 0)");
  if (text.empty()) return std::string();
  return std::string(text.data(), text.size() - 1);
}

cl_ulong device_info_ulong(cl_device_id device, cl_device_info name) {
  return device_info_value<cl_ulong>(device, name);
}

cl_uint device_info_uint(cl_device_id device, cl_device_info name) {
  return device_info_value<cl_uint>(device, name);
}

}  // namespace halogen
