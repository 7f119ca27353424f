// The error of a failed FAT engine call where the file system throws (its
// constructor and free_space).
#pragma once

#include <exception>
#include <string>

namespace base::fs {

class FATFSException : public std::exception {
 public:
  // what() is "<file>:<line> <expression> returned <result>" with the result
  // code in decimal; constructing one logs that message at ERROR.
  FATFSException(const char* expression, int result, const char* file, int line);
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

}  // namespace base::fs

// FATFS_CHECK(call): throws base::fs::FATFSException naming `call` when the
// engine call does not answer FR_OK.
#define FATFS_CHECK(call)                                                     \
  do {                                                                        \
    int fatfs_check_result_ = (call);                                         \
    if (fatfs_check_result_ != 0)                                             \
      throw ::base::fs::FATFSException(#call, fatfs_check_result_, __FILE__, __LINE__); \
  } while (0)
