/*
 * Turns the console's settings into the options record of one run, replacing values that leave the
 * choice to the harness with defaults. Both makers start from the same shared part and then fill
 * in what differs between CPU and GPU runs: iterations, workers and device. Only the GPU maker
 * touches the compute layer.
 */
#include "veltrix/workload/workload_options.h"

namespace veltrix {

namespace {

constexpr int32_t kCPUIterations = 5;
constexpr int32_t kGPUIterations = 20;
constexpr int32_t kWorkloadGapMs = 5000;

// The part both kinds of run share.
WorkloadOptions common_options(const BenchmarkSettings& settings) {
  WorkloadOptions options;
  options.collect_system_information = settings.collect_system_information;
  options.log_working_set = settings.log_working_set;
  options.validate = settings.validate;
  options.save_validation = settings.save_validation;
  options.save_visualization = settings.save_visualization;
  options.workload_order = settings.workload_order;
  options.dataset = settings.dataset == 0 ? kDatasetDesktop : settings.dataset;
  // A gap of 0 is kept and means no pause; only a negative value gives the default.
  options.workload_gap = settings.workload_gap >= 0 ? settings.workload_gap : kWorkloadGapMs;
  // The settings carry no flag, so a caller that wants to cancel the run must set this pointer
  // afterwards.
  options.cancelled = nullptr;
  return options;
}

}  // namespace

WorkloadOptions make_cpu_workload_options(const BenchmarkSettings& settings) {
  WorkloadOptions options = common_options(settings);
  options.iterations = settings.iterations > 0 ? settings.iterations : kCPUIterations;
  options.workers = settings.workers;
  options.device = ComputeDeviceId{-1, -1, -1};
  return options;
}

WorkloadOptions make_gpu_workload_options(const BenchmarkSettings& settings) {
  WorkloadOptions options = common_options(settings);
  options.iterations = settings.iterations > 0 ? settings.iterations : kGPUIterations;
  options.workers = settings.workers >= 1 ? settings.workers : 0;
  ComputeLayer* layer = compute_layer();
  options.device.api = settings.gpu_api == -1 ? layer->preferred_compute_api() : settings.gpu_api;
  // The settings name the device before the platform; the options the other way round.
  options.device.platform = settings.gpu_platform_id;
  options.device.device = settings.gpu_device_id;
  // The handle lookups take the whole device record, so API, platform and device index must be in
  // place before this point.
  if (options.device.api == kComputeAPIOpenCL) {
    options.platform_handle = layer->platform_handle(options.device);
    options.device_handle = layer->device_handle(options.device);
  }
  return options;
}

}  // namespace veltrix
