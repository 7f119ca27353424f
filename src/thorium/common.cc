/*
 * Builds the messages of the layer's exceptions; a failed check is also logged while its exception
 * is constructed, whereas a failed call is only thrown.
 */
#include "thorium/common.h"

#include <fmt/format.h>

#include "base/logging.h"

namespace thorium {

ThoriumException::ThoriumException(const std::string& message) : message_(message) {}

ThoriumException::ThoriumException(const char* condition, const char* file, int line)
    : message_(fmt::format("{}:{} {} check failed", file, line, condition)) {
  LOG(ERROR) << message_;
}

void throw_call_failure(const char* call, int code) {
  throw ThoriumException(fmt::format("{} returned {}", call, code));
}

}  // namespace thorium
