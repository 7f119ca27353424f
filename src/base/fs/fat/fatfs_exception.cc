/*
 * Formats the message once, then logs it under the failed call's file and line rather than this
 * constructor's.
 */
#include "base/fs/fat/fatfs_exception.h"

#include <fmt/format.h>

#include "base/logging.h"

namespace base::fs {

FATFSException::FATFSException(const char* expression, int result, const char* file, int line)
    : message_(fmt::format("{}:{} {} returned {}", file, line, expression, result)) {
  logging::LogMessage(file, line, logging::LOG_ERROR).stream() << message_;
}

}  // namespace base::fs
