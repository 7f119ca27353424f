// The usage text of the worker.
#pragma once

#include <ostream>

namespace console {

// Writes the usage to `out`: the message-table texts of the usage keys in
// their fixed order, each group word-wrapped on its own, with the program
// name (program_name) in the command-line line. The GPU options appear only
// when a compute API is available; their API list marks the default one.
void write_usage(std::ostream& out);

// Writes the usage, on standard output for status 0 (help was asked for) and
// on standard error otherwise (the command line was rejected), then calls
// shutdown_runtime and ends the process with `status`. Does not return.
[[noreturn]] void print_usage(int status);

}  // namespace console
