// The word-wrapping message stream through which user-facing messages are
// written.
#pragma once

#include <ostream>
#include <sstream>

namespace base {

// Collects everything streamed into it and, when destroyed, writes the text
// word-wrapped at kWrapWidth columns (wrap_string: breaks at blanks and tabs,
// keeps the text's own line breaks) to the target in one piece, adding and
// flushing nothing. Nothing reaches the target while the Wrap is alive, so
// output written directly to the target meanwhile comes out first.
// std::endl becomes a plain "\n". The target is not owned and must outlive
// the Wrap. Usable as a temporary: Wrap(std::cerr) << text << std::endl;
class Wrap : public std::ostringstream {
 public:
  static constexpr size_t kWrapWidth = 78;

  explicit Wrap(std::ostream& target);
  ~Wrap() override;

  Wrap(const Wrap&) = delete;
  Wrap& operator=(const Wrap&) = delete;

 private:
  std::ostream* target_;
};

}  // namespace base
