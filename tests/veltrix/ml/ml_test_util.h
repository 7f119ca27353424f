// Helpers of the inference-engine tests: check failures by file and
// condition.
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <string>

#include "veltrix/ml/check_exception.h"

namespace ml_test {

// Runs `body`, which must fail the check `condition` in `source` (a path
// under src/veltrix/ml, e.g. "tensor.cc"). The ERROR line goes to a captured
// stderr.
inline void expect_check(const std::function<void()>& body, const std::string& source,
                         const std::string& condition) {
  ::testing::internal::CaptureStderr();
  std::string message;
  std::string other;
  try {
    body();
  } catch (const ml::CheckException& failure) {
    message = failure.what();
  } catch (const std::exception& failure) {
    other = failure.what();
  }
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(other.empty()) << "another exception: " << other;
  const std::string prefix = "src/veltrix/ml/" + source + ":";
  const std::string suffix = " " + condition + " check failed";
  ASSERT_FALSE(message.empty()) << "no check failed; expected " << condition;
  EXPECT_EQ(message.compare(0, prefix.size(), prefix), 0) << message;
  ASSERT_GE(message.size(), suffix.size()) << message;
  EXPECT_EQ(message.substr(message.size() - suffix.size()), suffix) << message;
}

}  // namespace ml_test
