// Process set-up calls of the kit. Neither has an effect in this kit: it
// logs through the caller's functions and reads no resource files.
#pragma once

#include <string>

namespace ccl {

void util_logging_init(const char* program_name);
void path_init(const std::string& path = "", const std::string& user_path = "");

}  // namespace ccl
