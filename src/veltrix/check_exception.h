// Failed consistency checks of the benchmark tree: one ERROR log line, then
// an exception.
#pragma once

#include <exception>
#include <string>

namespace veltrix {

// Thrown by checks of the benchmark tree. what() is "<condition> check failed".
// Constructing one writes the message as an ERROR record.
class CheckException : public std::exception {
 public:
  CheckException(const char* condition, const char* file, int line);
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

}  // namespace veltrix

// VELTRIX_CHECK(cond): throws veltrix::CheckException when cond is false.
#define VELTRIX_CHECK(condition)                                  \
  do {                                                            \
    if (!(condition))                                             \
      throw ::veltrix::CheckException(#condition, __FILE__, __LINE__); \
  } while (0)
