// Fixture roots, scratch roots and log capture for the system-information
// tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>

#include "base/logging.h"

namespace gadget_test {

// A hand-written tree under tests/data/sysroot.
inline std::string fixture_root(const std::string& name) {
  return std::string(VELTRIX_SYSROOT_DIR) + "/" + name;
}

// A root in which nothing exists.
inline std::string missing_root() { return fixture_root("does_not_exist"); }

// A fresh directory, removed with everything in it at the end of the test.
class ScratchRoot {
 public:
  ScratchRoot() {
    std::string pattern = (std::filesystem::temp_directory_path() / "gadget-XXXXXX").string();
    path_ = mkdtemp(pattern.data()) ? pattern : "";
    EXPECT_FALSE(path_.empty());
  }
  ~ScratchRoot() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchRoot(const ScratchRoot&) = delete;
  ScratchRoot& operator=(const ScratchRoot&) = delete;

  const std::string& path() const { return path_; }

  // Writes `bytes` to the file at `relative` below the root, making its
  // directories.
  void write(const std::string& relative, const std::string& bytes) const {
    const std::filesystem::path file = std::filesystem::path(path_) / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out << bytes;
  }

 private:
  std::string path_;
};

// Sends every record to standard error for the test and restores the
// previous settings afterwards.
class LogToStderr {
 public:
  LogToStderr()
      : destination_(logging::GetLoggingDestination()), level_(logging::GetMinLogLevel()) {
    logging::InitLogging(nullptr, logging::LOG_ONLY_TO_SYSTEM_DEBUG_LOG);
    logging::SetMinLogLevel(logging::LOG_INFO);
  }
  ~LogToStderr() {
    logging::SetMinLogLevel(level_);
    if (destination_ != logging::LOG_ONLY_TO_SYSTEM_DEBUG_LOG)
      logging::InitLogging(nullptr, destination_);
  }

 private:
  logging::LoggingDestination destination_;
  int level_;
};

// One SMBIOS structure: type, formatted length (4 + body), handle 0, the
// body, then the strings, each NUL-ended, and the closing NUL (two NULs
// without strings).
inline std::string smbios_structure(uint8_t type, const std::string& body,
                                    std::initializer_list<std::string> strings = {}) {
  std::string bytes;
  bytes += static_cast<char>(type);
  bytes += static_cast<char>(4 + body.size());
  bytes += std::string(2, '\0');
  bytes += body;
  for (const std::string& text : strings) bytes += text + '\0';
  if (strings.size() == 0) bytes += '\0';
  bytes += '\0';
  return bytes;
}

// Occurrences of `needle` in `text`.
inline int count_of(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

}  // namespace gadget_test
