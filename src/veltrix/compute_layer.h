// What the harness asks of the GPU compute layer: which device a GPU run
// uses, and the device and buffer transfers of one GPU workload.
//
// The harness reaches the layer only through ComputeLayer, so it builds and
// runs without OpenCL: the built-in layer answers as a machine without an
// OpenCL library does (no API, no devices, no handles) and refuses to open a
// device. The GPU compute layer installs its own with set_compute_layer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

// The OpenCL handle types, declared exactly as the OpenCL headers declare
// them, so that this header needs none of them.
typedef struct _cl_platform_id* cl_platform_id;
typedef struct _cl_device_id* cl_device_id;

namespace veltrix {

// Compute-API identifiers.
constexpr int32_t kComputeAPINone = 0;
constexpr int32_t kComputeAPICUDA = 1;
constexpr int32_t kComputeAPIMetal = 2;
constexpr int32_t kComputeAPIOpenCL = 3;
constexpr int32_t kComputeAPIVulkan = 6;

// A compute device named by position: the API, the platform index and the
// device index within that platform's GPU list. An index of -1 stands for
// the first.
struct ComputeDeviceId {
  int32_t api = -1;
  int32_t platform = -1;
  int32_t device = -1;
};

// The opened device of one GPU workload with its buffers. Destroying it
// releases the kernels, the buffers and then the device.
class ComputeSession {
 public:
  virtual ~ComputeSession() = default;
  // Copies every input and input-output buffer to the device and waits for
  // the copy; the bytes moved, 0 for none.
  virtual uint64_t upload() = 0;
  // Copies every output and input-output buffer back and waits; the bytes
  // moved, 0 for none.
  virtual uint64_t download() = 0;
};

class ComputeLayer {
 public:
  virtual ~ComputeLayer() = default;
  // 3 (OpenCL) when the OpenCL library loads and lists a suitable GPU
  // device, else 0 (no API).
  virtual int32_t preferred_compute_api() = 0;
  // True when the OpenCL library loads and lists at least one suitable GPU
  // device. Never throws.
  virtual bool has_gpu_devices() = 0;
  // The OpenCL platform at the id's platform index (-1: the first).
  virtual cl_platform_id platform_handle(const ComputeDeviceId& id) = 0;
  // The OpenCL device at the id's device index of that platform (-1: the
  // first).
  virtual cl_device_id device_handle(const ComputeDeviceId& id) = 0;
  // Opens the device for the workload called `name` (queues are named after
  // it). A failed OpenCL call throws an exception of the std::exception
  // family.
  virtual std::unique_ptr<ComputeSession> open_session(cl_platform_id platform,
                                                       cl_device_id device,
                                                       const std::string& name) = 0;
};

// The process's compute layer: the one installed last, else the built-in
// one. Main thread only.
ComputeLayer* compute_layer();

// Installs `layer` (not owned; it must outlive its use) and returns the one
// it replaces; null restores the built-in layer. Main thread only.
ComputeLayer* set_compute_layer(ComputeLayer* layer);

}  // namespace veltrix
