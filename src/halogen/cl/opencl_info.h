// Typed information queries on platforms and devices. Each throws
// halogen::RuntimeError when a query fails. Call only after load_opencl()
// returned true.
#pragma once

#include <string>

#include "halogen/cl/opencl.h"

namespace halogen {

// A device's text property, up to its first NUL; "" when the driver reports
// a size of 0. The size query fails with the call text
// "clGetDeviceInfo(object_, info_name, 0, 0, &info_size)", the value query
// with "clGetDeviceInfo(object_, info_name, info_size, write_into(&info_value, info_size), 0)".
std::string device_info_string(cl_device_id device, cl_device_info name);

// A platform's text property: the reported size less its terminating NUL;
// "" when the driver reports a size of 0. Call texts as above, with
// clGetPlatformInfo.
std::string platform_info_string(cl_platform_id platform, cl_platform_info name);

// A device's 64-bit property, read with one query of 8 bytes. A failure has
// the call text "clGetDeviceInfo(object_, info_name, sizeof(T), &info_value, 0)".
cl_ulong device_info_ulong(cl_device_id device, cl_device_info name);

// A device's 32-bit property, read with one query of 4 bytes; failures as
// for device_info_ulong.
cl_uint device_info_uint(cl_device_id device, cl_device_info name);

}  // namespace halogen
