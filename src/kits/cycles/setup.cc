/*
 * Accepts the set-up calls and ignores their arguments.
 */
#include "kits/cycles/setup.h"

namespace ccl {

void util_logging_init(const char*) {}
void path_init(const std::string&, const std::string&) {}

}  // namespace ccl
