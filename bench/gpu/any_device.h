// The programs of bench/gpu run without the tests' GPU shim, on the first
// OpenCL device of any type (PoCL's CPU device here), and point OpenCV's
// OpenCL path at the same CPU-type device, since OpenCV prefers GPU-type
// devices.
#pragma once

#include <stdlib.h>

#include <opencv2/core/ocl.hpp>
#include <vector>

#include "base/asset_manager.h"
#include "base/file_path.h"
#include "base/path_service.h"
#include "halogen/cl/gpu_devices.h"
#include "halogen/cl/opencl_library.h"
#include "thorium/optimizer_cache.h"
#include "veltrix/opencl_compute_layer.h"
#include "veltrix/workload/workload_options.h"

namespace bench {

struct AnyOpenCLDevice {
  cl_platform_id platform = nullptr;
  cl_device_id device = nullptr;
};

// Loads both resource archives from VELTRIX_ARCHIVE_DIR and the OpenCL
// library; the first device of any type, or nulls when none is listed.
inline AnyOpenCLDevice first_opencl_device() {
  base::PathService::override(base::PathService::kDirExe, base::FilePath(VELTRIX_ARCHIVE_DIR));
  base::AssetManager::instance()->load_archive("veltrix.kvrx");
  base::AssetManager::instance()->load_archive("veltrix-workload.kvrx");
  base::PathService::clear_overrides();
  AnyOpenCLDevice found;
  if (!halogen::load_opencl()) return found;
  for (cl_platform_id platform : halogen::platform_ids()) {
    const std::vector<cl_device_id> devices = halogen::device_ids(platform, CL_DEVICE_TYPE_ALL);
    if (devices.empty()) continue;
    found.platform = platform;
    found.device = devices[0];
    break;
  }
  return found;
}

// Options of one iteration on that device through the OpenCL compute layer,
// with the tests' committed PoCL work-group sizes of `cache_workload`;
// null when no device is listed. Made once per program.
inline const veltrix::WorkloadOptions* any_device_options(const char* cache_workload) {
  static const veltrix::WorkloadOptions* made = [&]() -> const veltrix::WorkloadOptions* {
    const AnyOpenCLDevice found = first_opencl_device();
    if (found.device == nullptr) return nullptr;
    static veltrix::OpenCLComputeLayer layer;
    veltrix::set_compute_layer(&layer);
    static veltrix::WorkloadOptions options;
    options.iterations = 1;
    options.device = {veltrix::kComputeAPIOpenCL, 0, 0};
    options.platform_handle = found.platform;
    options.device_handle = found.device;
    thorium::OptimizerCache& cache = thorium::OptimizerCache::instance();
    cache.load(VELTRIX_POCL_OPTIMIZER_CACHE);
    cache.set_workload(cache_workload);
    return &options;
  }();
  return made;
}

// OpenCV's OpenCL path on the CPU-type device; false when OpenCV has none.
inline bool opencv_on_cpu_device() {
  static const bool ready = [] {
    ::setenv("OPENCV_OPENCL_DEVICE", ":CPU:0", 0);
    cv::ocl::setUseOpenCL(true);
    return cv::ocl::useOpenCL() && cv::ocl::Device::getDefault().available();
  }();
  return ready;
}

}  // namespace bench
