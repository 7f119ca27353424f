// The program's own location, which the kit asks for when no resource
// directory was set up.
#pragma once

#include <string>

namespace ccl {

// Not supported: a "not implemented" line and "", so resource names resolve
// without a directory.
std::string this_program_path();

}  // namespace ccl
