/*
 * Formats the message once, then logs it under the failing check's own file and line.
 */
#include "base/check_exception.h"

#include <fmt/format.h>

#include "base/logging.h"

namespace base {

CheckException::CheckException(const char* condition, const char* file, int line)
    : message_(fmt::format("{}:{} {} check failed", file, line, condition)) {
  logging::LogMessage(file, line, logging::LOG_ERROR).stream() << message_;
}

}  // namespace base
