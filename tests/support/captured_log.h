// Test helper: sends every log record at or above a level to standard error
// and captures it for the test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "base/logging.h"

namespace test_support {

class CapturedLog {
 public:
  explicit CapturedLog(int min_level = logging::LOG_INFO)
      : destination_(logging::GetLoggingDestination()), level_(logging::GetMinLogLevel()) {
    logging::InitLogging(nullptr, logging::LOG_ONLY_TO_SYSTEM_DEBUG_LOG);
    logging::SetMinLogLevel(min_level);
    testing::internal::CaptureStderr();
  }
  ~CapturedLog() {
    if (!taken_) testing::internal::GetCapturedStderr();
    logging::SetMinLogLevel(level_);
    if (destination_ != logging::LOG_ONLY_TO_SYSTEM_DEBUG_LOG)
      logging::InitLogging(nullptr, destination_);
  }

  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  // Everything written since construction; call once.
  std::string take() {
    taken_ = true;
    return testing::internal::GetCapturedStderr();
  }

 private:
  logging::LoggingDestination destination_;
  int level_;
  bool taken_ = false;
};

}  // namespace test_support
