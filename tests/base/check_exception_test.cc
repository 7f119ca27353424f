/*
 * Checks the exception thrown by a failed check: its message, the error line it logs when
 * constructed, and the macro that throws it. Constructing the exception is enough to log, so the
 * tests capture stderr even where they look only at the message.
 */
#include "base/check_exception.h"

#include <gtest/gtest.h>

#include <string>

#include "base/logging.h"

namespace {

TEST(CheckExceptionTest, MessageNamesFileLineAndCondition) {
  struct Case {
    const char* condition;
    const char* text;
  } cases[] = {
      {"a == b", "src/base/x.cc:12 a == b check failed"},
      // Braces are an argument, never part of the format string.
      {"v == {1, 2}", "src/base/x.cc:12 v == {1, 2} check failed"},
      {"{}", "src/base/x.cc:12 {} check failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.condition);
    ::testing::internal::CaptureStderr();
    EXPECT_STREQ(base::CheckException(c.condition, "src/base/x.cc", 12).what(), c.text);
    ::testing::internal::GetCapturedStderr();
  }
}

TEST(CheckExceptionTest, LogsOneErrorLineUnlessLevelIsAboveError) {
  for (int level : {0, 2, 3, 4}) {
    SCOPED_TRACE(level);
    // Errors rank as level 2: a minimum of 0 or 2 lets the line through, 3 and 4 silence it.
    logging::SetMinLogLevel(level);
    ::testing::internal::CaptureStderr();
    base::CheckException failure("n > 0", "src/base/dir/thing.cc", 77);
    std::string err = ::testing::internal::GetCapturedStderr();
    // Back to 0 so that the raised level does not carry over into later tests.
    logging::SetMinLogLevel(0);

    if (level <= 2) {
      // The log prefix holds only the file's base name, while the message after it keeps the full
      // path.
      EXPECT_NE(err.find(":ERROR:thing.cc(77)] src/base/dir/thing.cc:77 n > 0 check failed\n"),
                std::string::npos)
          << err;
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    } else {
      EXPECT_EQ(err, "");
    }
  }
}

TEST(CheckExceptionTest, CheckMacroThrowsWithTheRelativeSourcePath) {
  int n = 0;
  ::testing::internal::CaptureStderr();
  try {
    BASE_CHECK(n == 1);
    FAIL() << "no exception";
  } catch (const std::exception& e) {
    // The build maps the source root away, so the path starts inside the tree.
    EXPECT_EQ(std::string(e.what()).rfind("tests/base/check_exception_test.cc:", 0), 0u) << e.what();
    // The text of the condition must appear as it was written in the macro call.
    EXPECT_NE(std::string(e.what()).find(" n == 1 check failed"), std::string::npos);
  }
  EXPECT_NO_THROW(BASE_CHECK(n == 0));
  ::testing::internal::GetCapturedStderr();
}

}  // namespace
