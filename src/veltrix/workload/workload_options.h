// A run's choices: BenchmarkSettings as the console decides them, and the
// WorkloadOptions record that the harness derives from them once per run and
// shares, read-only, with every driver, factory and workload of the run.
#pragma once

#include <cstdint>
#include <string>

#include "veltrix/compute_layer.h"

namespace veltrix {

// Workload orders of a section.
constexpr int32_t kWorkloadOrderForward = 0;
constexpr int32_t kWorkloadOrderReverse = 1;
constexpr int32_t kWorkloadOrderRandom = 2;

// Datasets (input sizes).
constexpr int32_t kDatasetMobile = 1;
constexpr int32_t kDatasetDesktop = 2;

struct BenchmarkSettings {
  int32_t dataset = 0;             // 1 mobile, 2 desktop; 0: the harness chooses
  int32_t iterations = 0;          // per workload; 0 or less: the harness chooses
  int32_t workers = 0;             // multi-core threads; 0 or less: every online processor
  int32_t workload_gap = -1;       // ms of pause after each workload; negative: the harness chooses
  bool collect_system_information = true;
  bool log_working_set = false;    // sample the working set after every iteration
  bool validate = false;           // carried along; every run validates
  bool save_validation = false;    // workloads write their validation outputs
  bool save_visualization = false; // workloads write their visualisations
  int32_t workload_order = kWorkloadOrderForward;
  int32_t gpu_api = -1;            // compute API; -1: the harness chooses
  int32_t gpu_device_id = -1;      // device index within the platform
  int32_t gpu_platform_id = -1;    // platform index
  std::string save_path;           // read by the console only
  std::string save_optimizer_path; // read by the console only
  std::string load_optimizer_path; // read by the console only
};

struct WorkloadOptions {
  bool collect_system_information = true;
  bool log_working_set = false;
  bool validate = false;
  bool save_validation = false;    // also gates Workload::write_outputs
  bool save_visualization = false;
  int32_t workload_order = kWorkloadOrderForward;
  int32_t dataset = kDatasetDesktop;
  int32_t iterations = 0;
  int32_t workers = 0;
  int32_t workload_gap = 0;
  // The run's cancel flag, read before every iteration; may be null.
  const bool* cancelled = nullptr;
  // The device of a GPU run; all -1 in CPU runs.
  ComputeDeviceId device;
  // Set only when device.api is 3 (OpenCL); else null.
  cl_platform_id platform_handle = nullptr;
  cl_device_id device_handle = nullptr;
};

// The options of a CPU run: flags and order copied; dataset 0 becomes 2;
// iterations 0 or less become 5; workers unchanged (0 and negative values
// ask for every processor); a negative gap becomes 5000 ms; no cancel flag,
// device (-1, -1, -1) and null handles.
WorkloadOptions make_cpu_workload_options(const BenchmarkSettings& settings);

// The options of a GPU run: as for the CPU, except iterations 0 or less
// become 20 and workers below 1 become 0. The device is (gpu_api, platform,
// device) with gpu_api -1 replaced by the compute layer's preferred API (0
// without OpenCL); the indices pass unchanged. For API 3 the handles are the
// compute layer's for that device (-1: the first); otherwise null.
WorkloadOptions make_gpu_workload_options(const BenchmarkSettings& settings);

}  // namespace veltrix
