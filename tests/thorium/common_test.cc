/*
 * Pins the text of ThoriumException and when it is logged. The check form joins site, line and
 * condition and logs the result as an error, while the message form keeps its text and logs
 * nothing. check_call throws for -5 and lets 0 pass.
 */
#include "thorium/common.h"

#include <gtest/gtest.h>

#include <string>

#include "support/captured_log.h"

namespace thorium {
namespace {

TEST(ThoriumExceptionTest, CheckFormNamesTheSiteAndLogsIt) {
  test_support::CapturedLog log(logging::LOG_ERROR);
  ThoriumException error("dimensions <= 3", "src/thorium/optimizer", 224);
  EXPECT_STREQ(error.what(), "src/thorium/optimizer:224 dimensions <= 3 check failed");
  EXPECT_NE(log.take().find("src/thorium/optimizer:224 dimensions <= 3 check failed"),
            std::string::npos);
}

TEST(ThoriumExceptionTest, MessageFormLogsNothing) {
  test_support::CapturedLog log(logging::LOG_INFO);
  ThoriumException error("Invalid command");
  EXPECT_STREQ(error.what(), "Invalid command");
  EXPECT_EQ(log.take(), "");
}

TEST(ThoriumExceptionTest, FailedCallsReadCallReturnedCode) {
  try {
    check_call(-5, "clFinish(queue_)");
    // Reached when check_call returns for -5; without it a missing throw would let the test pass.
    FAIL();
  } catch (const ThoriumException& error) {
    EXPECT_STREQ(error.what(), "clFinish(queue_) returned -5");
  }
  EXPECT_NO_THROW(check_call(0, "clFinish(queue_)"));
}

}  // namespace
}  // namespace thorium
