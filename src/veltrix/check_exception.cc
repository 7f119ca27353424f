/*
 * Builds the message once, so what() can return it without allocating, and logs it under the
 * caller's position.
 */
#include "veltrix/check_exception.h"

#include <fmt/format.h>

#include "base/logging.h"

namespace veltrix {

CheckException::CheckException(const char* condition, const char* file, int line)
    : message_(fmt::format("{} check failed", condition)) {
  logging::LogMessage(file, line, logging::LOG_ERROR).stream() << message_;
}

}  // namespace veltrix
