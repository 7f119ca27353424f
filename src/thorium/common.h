// What every part of the GPU compute layer shares: its one exception type,
// its check, the interface numbering and the memory and image codes.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace thorium {

// The programming interface of a device or kernel. Only OpenCL is built;
// the other values keep the optimizer cache's file format.
enum GPUAPI : int32_t {
  Vulkan = 0,
  OpenCL = 1,
  Metal = 2,
  CUDA = 3,
};

// How kernels use a buffer or image, as a bit set. kMemoryReadWrite (and any
// set without bits 2 and 4) gives an ordinary read-write object.
enum MemoryFlags : uint32_t {
  kMemoryReadWrite = 1,
  kMemoryReadOnly = 2,   // kernels only read it
  kMemoryWriteOnly = 4,  // kernels only write it
};

// Pixel formats of device images: 8-bit unsigned channels.
enum DeviceImageFormat : int32_t {
  kDeviceImageRGBA8 = 1,  // four channels (CL_RGBA, CL_UNSIGNED_INT8)
  kDeviceImageR8 = 2,     // one channel (CL_R, CL_UNSIGNED_INT8)
};

// The exception of the thorium layer. what() is the message.
class ThoriumException : public std::exception {
 public:
  // A failure with its own message (every failed OpenCL call); logs nothing.
  explicit ThoriumException(const std::string& message);
  // The form behind THORIUM_CHECK: "<file>:<line> <condition> check failed",
  // written as an ERROR record before the constructor returns, so a caught
  // check still leaves its line in the log.
  ThoriumException(const char* condition, const char* file, int line);

  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// Throws ThoriumException "<call> returned <code>" for a failed OpenCL call.
[[noreturn]] void throw_call_failure(const char* call, int code);

// Throws ThoriumException "<call> returned <code>" when `status` is not 0.
inline void check_call(int status, const char* call) {
  if (status != 0) throw_call_failure(call, status);
}

}  // namespace thorium

// THORIUM_CHECK(cond): throws thorium::ThoriumException when cond is false.
#define THORIUM_CHECK(condition)                                          \
  do {                                                                    \
    if (!(condition))                                                     \
      throw ::thorium::ThoriumException(#condition, __FILE__, __LINE__);  \
  } while (0)
