// The launcher's reading of its own command line.
#pragma once

#include <optional>
#include <string>

#include "launcher/command_line.h"

namespace launcher {

struct LauncherArguments {
  // The worker's arguments (no program yet): "--argv0" and the launcher's
  // argv[0] (both left out when there is no argv[0]), then every user
  // argument in order, unchanged, except the "--arch" pairs.
  CommandLine command_line;
  // The value of the last "--arch"; none when there was no "--arch".
  std::optional<std::string> architecture;
  // True when "--arch" was the last argument, which has no value to take;
  // then the other fields are incomplete.
  bool missing_architecture_value = false;
};

// Scans argv[1..argc) left to right. Only an argument byte-equal to "--arch"
// is the option, and it takes the next argument as the name whatever it is
// ("", "--x"); "--arch=x", "--ARCH" and the like are ordinary arguments.
// argc 0 (argv[0] null) is allowed.
LauncherArguments parse_launcher_arguments(int argc, const char* const* argv);

}  // namespace launcher
