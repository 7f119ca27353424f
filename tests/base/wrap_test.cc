#include "base/wrap.h"

#include <iostream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace base {
namespace {

// A target that records how often it was flushed.
class SyncCountingBuffer : public std::stringbuf {
 public:
  int syncs = 0;

 protected:
  int sync() override {
    ++syncs;
    return std::stringbuf::sync();
  }
};

class WrapTest : public testing::Test {
 protected:
  SyncCountingBuffer buffer_;
  std::ostream target_{&buffer_};
};

TEST_F(WrapTest, WritesOnlyWhenDestroyedAndAfterDirectOutput) {
  {
    Wrap wrap(target_);
    wrap << "message " << 42 << std::endl;
    target_ << "direct\n";
    EXPECT_EQ(buffer_.str(), "direct\n");
  }
  EXPECT_EQ(buffer_.str(), "direct\nmessage 42\n");
  // std::endl only ends the line in the Wrap's own buffer; the target is
  // never flushed.
  EXPECT_EQ(buffer_.syncs, 0);
}

TEST_F(WrapTest, TemporaryWritesAtTheEndOfItsStatement) {
  Wrap(target_) << "one" << ' ' << "piece" << std::endl;
  EXPECT_EQ(buffer_.str(), "one piece\n");
}

TEST_F(WrapTest, EmptyWrapWritesNothing) {
  { Wrap wrap(target_); }
  EXPECT_EQ(buffer_.str(), "");
}

TEST_F(WrapTest, BreaksAtTheLastBlankWithin78Columns) {
  const std::string fits(78, 'x');
  // 70 + blank + 7 fill the 78 columns; the blank behind them is dropped and
  // "cc" starts the next line.
  const std::string words = std::string(70, 'a') + " " + std::string(7, 'b') + " cc";
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {fits + "\n", fits + "\n"},
      {words, std::string(70, 'a') + " " + std::string(7, 'b') + "\ncc"},
      {std::string(70, 'a') + "\t" + std::string(8, 'b'),
       std::string(70, 'a') + "\t\n" + std::string(8, 'b')},
      // The text's own line breaks stay; each line is wrapped on its own.
      {"short\n\n" + words + "\nend\n",
       "short\n\n" + std::string(70, 'a') + " " + std::string(7, 'b') + "\ncc\nend\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::ostringstream target;
    Wrap(target) << c.text;
    EXPECT_EQ(target.str(), c.expected);
  }
}

TEST(WrapStreamTest, ReachesTheStreamItIsBoundTo) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  Wrap(std::cerr) << "to standard error" << std::endl;
  Wrap(std::cout) << "to standard output" << std::endl;
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "to standard output\n");
  EXPECT_EQ(err, "to standard error\n");
}

}  // namespace
}  // namespace base
