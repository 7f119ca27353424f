// Failed consistency checks: one ERROR log line, then an exception.
#pragma once

#include <exception>
#include <string>

namespace base {

// Thrown by checks of the base library. what() is
// "<file>:<line> <condition> check failed", the file exactly as passed.
// Constructing one writes the message as an ERROR record.
class CheckException : public std::exception {
 public:
  CheckException(const char* condition, const char* file, int line);
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

}  // namespace base

// BASE_CHECK(cond): throws base::CheckException when cond is false.
#define BASE_CHECK(condition)                                  \
  do {                                                         \
    if (!(condition))                                          \
      throw ::base::CheckException(#condition, __FILE__, __LINE__); \
  } while (0)
