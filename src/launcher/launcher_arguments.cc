/*
 * Separates the launcher's own option from the arguments forwarded to the worker, in a single
 * pass.
 */
#include "launcher/launcher_arguments.h"

#include <cstring>

namespace launcher {

LauncherArguments parse_launcher_arguments(int argc, const char* const* argv) {
  LauncherArguments result;
  // Without argv[0] the worker falls back to its own argument 0.
  if (argc > 0 && argv[0] != nullptr) result.command_line.append_switch("--argv0", argv[0]);
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--arch") != 0) {
      result.command_line.append_argument(argv[i]);
      continue;
    }
    if (i + 1 == argc) {
      result.missing_architecture_value = true;
      break;
    }
    // The increment consumes the value too: "--arch avx2 x" forwards only x, and a later "--arch"
    // overwrites the name.
    result.architecture = argv[++i];
  }
  return result;
}

}  // namespace launcher
