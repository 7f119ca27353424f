// What the worker does when no stored result is loaded: one listing, or a
// benchmark run through the harness with a progress delegate.
#pragma once

#include "interface/console/console_options.h"

namespace veltrix {
class BenchmarkDocument;
}  // namespace veltrix

namespace console {

// Performs the first that applies: --sysinfo / --sysinfo-json, --frequency
// (runs until the process is stopped), --smc / --sysmon (status 255),
// --workload-list, --workload-list-json, --version-json, --gpu-list,
// --gpu-list-json, else the run the options ask for. Listings return null;
// a run returns its finished document with one reference for the caller, or
// null when none was produced. A GPU run (asked for, or promoted because the
// smallest chosen section is the GPU section, which sets benchmark_kind)
// whose platform or device does not exist ends the process with 255. The
// optimizer cache is loaded before the run and saved after it when the
// options name files.
veltrix::BenchmarkDocument* run_console_command(ConsoleOptions& options);

}  // namespace console
