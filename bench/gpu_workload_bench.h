// The set-up every GPU workload benchmark shares: the OpenCL compute layer
// on the first listed device (PoCL behind the tests' GPU shim), both
// resource archives, and the committed PoCL work-group sizes selected for
// the workload; and a main that puts the shim on the search path first.
#pragma once

#include <string>

#include "base/asset_manager.h"
#include "bench/gpu_shim.h"
#include "bench/reference_ratio.h"
#include "thorium/optimizer_cache.h"
#include "veltrix/opencl_compute_layer.h"
#include "veltrix/workload/workload_metadata.h"
#include "veltrix/workload/workload_options.h"

namespace bench {

// Options for a workload of catalogue id `workload_id`, one iteration on the
// first OpenCL device; `available()` is false when no device is listed.
struct GPUWorkloadDevice {
  veltrix::OpenCLComputeLayer layer;
  veltrix::WorkloadOptions options;

  explicit GPUWorkloadDevice(int workload_id) {
    veltrix::set_compute_layer(&layer);
    base::AssetManager::instance()->load_archive("veltrix.kvrx");
    base::AssetManager::instance()->load_archive("veltrix-workload.kvrx");
    options.iterations = 1;
    options.device = {veltrix::kComputeAPIOpenCL, 0, 0};
    options.platform_handle = layer.platform_handle(options.device);
    options.device_handle = layer.device_handle(options.device);
    if (!available()) return;
    thorium::OptimizerCache& cache = thorium::OptimizerCache::instance();
    cache.load(VELTRIX_POCL_OPTIMIZER_CACHE);
    cache.set_workload(veltrix::workload_name(workload_id));
  }
  bool available() const { return options.device_handle != nullptr; }
};

// The reason a benchmark gives when no device is listed.
inline constexpr const char* kNoGPUDevice =
    "no OpenCL device (is the GPU shim first on LD_LIBRARY_PATH?)";

inline int run_gpu_benchmarks(int argc, char** argv) {
#ifdef VELTRIX_GPU_SHIM_DIR
  run_again_with_gpu_shim(VELTRIX_GPU_SHIM_DIR, argv);
#endif
  return run_with_reference_ratios(argc, argv);
}

}  // namespace bench
