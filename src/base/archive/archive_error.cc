/*
 * Reports archive failures as std::runtime_error, with require building its message only on the
 * failing path and handing it to fail.
 */
#include "base/archive/archive_error.h"

#include <fmt/format.h>

#include <stdexcept>

#include "base/logging.h"

namespace base::archive_error {

void fail(const std::string& message) {
  LOG(ERROR) << message;
  throw std::runtime_error(message);
}

void require(bool ok, const char* step) {
  if (!ok) fail(fmt::format("{} failed", step));
}

void bad_archive() { throw std::runtime_error("bad archive"); }

}  // namespace base::archive_error
