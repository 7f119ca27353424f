// The program name that the usage text shows: the first command-line word,
// or the launcher's own name when it passed --argv0.
#pragma once

#include <string>

namespace console {

// Replaces the process-wide program name with a copy of `name`. Main thread
// only.
void set_program_name(const std::string& name);

// The name set last; "" before the first set_program_name.
const std::string& program_name();

}  // namespace console
