// The answers the GPU shim changes: a request for GPU devices is answered
// with every device, and every device says it is a GPU.
#include "halogen/cl/doubles/gpu_shim.h"

extern "C" cl_int clGetDeviceIDs(cl_platform_id platform, cl_device_type device_type,
                                 cl_uint num_entries, cl_device_id* devices,
                                 cl_uint* num_devices) {
  // The type is a bit mask, so a request that merely includes GPU is widened as well. A request
  // for CPU devices alone passes through unchanged.
  if (device_type & CL_DEVICE_TYPE_GPU) device_type = CL_DEVICE_TYPE_ALL;
  return gpu_shim::real_opencl().clGetDeviceIDs(platform, device_type, num_entries, devices,
                                                num_devices);
}

extern "C" cl_int clGetDeviceInfo(cl_device_id device, cl_device_info param_name,
                                  size_t param_value_size, void* param_value,
                                  size_t* param_value_size_ret) {
  // Answered here without asking the real library, under the usual rules: a null buffer asks for
  // the size, a short one fails and a longer one is accepted. Other queries are forwarded, so
  // name, memory and clock stay those of the real device.
  if (param_name == CL_DEVICE_TYPE) {
    if (param_value != nullptr) {
      if (param_value_size < sizeof(cl_device_type)) return CL_INVALID_VALUE;
      *static_cast<cl_device_type*>(param_value) = CL_DEVICE_TYPE_GPU;
    }
    if (param_value_size_ret != nullptr) *param_value_size_ret = sizeof(cl_device_type);
    return CL_SUCCESS;
  }
  return gpu_shim::real_opencl().clGetDeviceInfo(device, param_name, param_value_size, param_value,
                                                 param_value_size_ret);
}
