/*
 * Wraps and forwards the collected text in the destructor, as one unformatted write that ignores
 * the target's field width.
 */
#include "base/wrap.h"

#include "base/string_util.h"

namespace base {

Wrap::Wrap(std::ostream& target) : target_(&target) {}

Wrap::~Wrap() {
  const std::string text = wrap_string(str(), kWrapWidth);
  target_->write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace base
