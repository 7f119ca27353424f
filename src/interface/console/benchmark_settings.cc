/*
 * Turns parsed command-line options into the harness's run settings by plain field copies; nothing
 * is checked or clamped here, because the parser enforces the ranges of typed numbers.
 */
#include "interface/console/benchmark_settings.h"

namespace console {

veltrix::BenchmarkSettings make_benchmark_settings(const ConsoleOptions& options) {
  veltrix::BenchmarkSettings settings;
  settings.dataset = options.dataset;
  settings.iterations = options.iterations;
  settings.workers = options.workers;
  settings.workload_gap = options.workload_gap;
  settings.collect_system_information = !options.skip_sysinfo;
  settings.log_working_set = options.working_set;
  settings.validate = options.validate;
  settings.save_validation = options.save_validation;
  settings.save_visualization = options.save_visualization;
  // The parser stores 0 for "forward", 1 for "reverse" and 2 for "random", so the harness must
  // number its orders alike.
  settings.workload_order = options.workload_order;
  settings.gpu_api = options.gpu_api;
  settings.gpu_device_id = options.gpu_device_id;
  settings.gpu_platform_id = options.gpu_platform_id;
  settings.save_path = options.save_path;
  settings.save_optimizer_path = options.save_optimizer_path;
  settings.load_optimizer_path = options.load_optimizer_path;
  return settings;
}

}  // namespace console
