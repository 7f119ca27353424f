// 32-digit identifiers for result documents and created assets.
#pragma once

#include <string>

namespace base {

// 32 lower-case hex digits: the kernel's random UUID without its dashes, or,
// when that cannot be read or is not 32 lower-case hex digits once the dashes
// are removed, a random version-4 UUID (digit 12 is '4', digit 16 one of
// 8, 9, a, b). Never fails. The fallback draws from the unlocked process-wide
// generator: callers on several threads must serialise.
std::string generate_uuid();

// generate_uuid reading its line from `uuid_file_path` instead of the
// kernel's file.
std::string generate_uuid_from(const char* uuid_file_path);

}  // namespace base
