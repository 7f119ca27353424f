// The worker's one-time runtime set-up and its shutdown.
#pragma once

#include "interface/console/console_options.h"

namespace console {

// Once per process, after the command line is parsed and before anything
// uses SQLite or starts the interpreter: starts the process timer, sets the
// minimum log level (INFO with `verbose`, else ERROR), loads
// "veltrix.kvrx" and "veltrix-workload.kvrx", installs the wall-clock
// reference timer, warms the allocator up, and points SQLite's and the
// interpreter's raw memory routines at the program's allocator.
//
// With `backend` a reference timer that the host installed beforehand is
// kept; the clock timer is installed only when there is none, since every
// run reads the reference timer. A later call does nothing, whatever its
// options. A missing workload archive throws the loader's
// std::runtime_error ("Unable to open archive ..."): the steps before it
// have taken effect, the memory routines are not set, and a later call
// tries again.
void initialize_runtime(const ConsoleOptions& options);

// Drops every loaded archive and clears the interpreter hook's installed
// mark. The log level, the reference timer and both engines' memory routines
// stay. Any number of calls, also without initialize_runtime.
void shutdown_runtime();

}  // namespace console
