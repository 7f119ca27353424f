// How the archive reader reports a failed step or a malformed archive.
#pragma once

#include <string>

namespace base::archive_error {

// Logs `message` at ERROR, then throws std::runtime_error with it.
[[noreturn]] void fail(const std::string& message);

// Unless `ok`, fails with "<step> failed".
void require(bool ok, const char* step);

// Throws std::runtime_error "bad archive" without a log line.
[[noreturn]] void bad_archive();

}  // namespace base::archive_error
