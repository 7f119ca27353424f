/*
 * Pins down the three visible effects of a failed check: the message, which holds the condition
 * only, the log line with file and line number, and the throw from the macro. Constructing the
 * exception is what logs, so stderr is captured around each construction.
 */
#include "veltrix/check_exception.h"

#include <gtest/gtest.h>

#include <string>

#include "base/logging.h"

namespace {

TEST(VeltrixCheckExceptionTest, MessageIsTheConditionAlone) {
  struct Case {
    const char* condition;
    const char* text;
  } cases[] = {
      {"a == b", "a == b check failed"},
      // Braces are an argument, never part of the format string.
      {"v == {1, 2}", "v == {1, 2} check failed"},
      {"{}", "{} check failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.condition);
    ::testing::internal::CaptureStderr();
    EXPECT_STREQ(veltrix::CheckException(c.condition, "src/veltrix/x.cc", 12).what(), c.text);
    ::testing::internal::GetCapturedStderr();
  }
}

TEST(VeltrixCheckExceptionTest, LogsOneErrorLineUnlessLevelIsAboveError) {
  for (int level : {0, 2, 3, 4}) {
    SCOPED_TRACE(level);
    logging::SetMinLogLevel(level);
    ::testing::internal::CaptureStderr();
    veltrix::CheckException failure("n > 0", "src/veltrix/run.cc", 78);
    std::string err = ::testing::internal::GetCapturedStderr();
    // The level returns to 0 before the expectations run, so the raised threshold does not reach
    // later tests.
    logging::SetMinLogLevel(0);

    if (level <= 2) {
      // The directory must be dropped: src/veltrix/run.cc at 78 is logged as run.cc(78).
      EXPECT_NE(err.find(":ERROR:run.cc(78)] n > 0 check failed\n"), std::string::npos) << err;
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    } else {
      EXPECT_EQ(err, "");
    }
  }
}

TEST(VeltrixCheckExceptionTest, CheckMacroThrowsOnlyWhenFalse) {
  int n = 0;
  ::testing::internal::CaptureStderr();
  EXPECT_THROW(VELTRIX_CHECK(n == 1), veltrix::CheckException);
  EXPECT_NO_THROW(VELTRIX_CHECK(n == 0));
  ::testing::internal::GetCapturedStderr();
}

}  // namespace
