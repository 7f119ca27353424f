// The harness's run settings, as the console's options decide them.
#pragma once

#include "interface/console/console_options.h"
#include "veltrix/workload/workload_options.h"

namespace console {

// Default BenchmarkSettings with the dataset, iterations, workers, gap,
// workload order, flags, GPU choice and the save and optimizer paths copied
// from `options`; collect_system_information is the opposite of
// skip_sysinfo. The options' 0 and -1 "harness chooses" values pass through
// unchanged.
veltrix::BenchmarkSettings make_benchmark_settings(const ConsoleOptions& options);

}  // namespace console
