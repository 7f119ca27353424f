// Failed checks of the inference engine: one ERROR log line, then an
// exception that names the engine source, line and condition.
#pragma once

#include <exception>
#include <string>

namespace ml {

// Thrown by every check of the engine (and by workload checks on model
// outputs). what() is "<file>:<line> <condition> check failed", the file as
// passed (a path under src/veltrix/ml). Constructing one writes the message
// as an ERROR record carrying that file and line.
class CheckException : public std::exception {
 public:
  CheckException(const char* condition, const char* file, int line);
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

}  // namespace ml

// ML_CHECK(cond): throws ml::CheckException when cond is false.
#define ML_CHECK(condition)                                     \
  do {                                                          \
    if (!(condition))                                           \
      throw ::ml::CheckException(#condition, __FILE__, __LINE__); \
  } while (0)

// ML_CHECK_AT(cond, file, line): as ML_CHECK, but naming the given file
// and line, so that a check shared by several callers reports the caller.
#define ML_CHECK_AT(condition, file, line)                        \
  do {                                                            \
    if (!(condition)) throw ::ml::CheckException(#condition, file, line); \
  } while (0)
