// Documents: the header after construction, the metric lookup, child
// ownership and the checksum's state machine.
#include "base/document/document.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/element_schema.h"

namespace base {
namespace {

constexpr char kKey[] = "0123456789abcdef0123456789abcdef01234567";

class TestDocument : public Document {
 public:
  TestDocument() : Document(0, 7) {}

  std::string name() const override { return "test"; }
  std::string checksum_key() const override { return kKey; }

  // Fixed header values, so that the checksum is known.
  void fill() {
    version_ = "7.0.0";
    build_ = 42;
    branch_ = "main";
    commit_ = "abcdef0123";
    uuid_ = "00112233445566778899aabbccddeeff";
  }
  void change_covered_value() { ++build_; }
  void set_stored_checksum(const std::string& checksum) { checksum_ = checksum; }
};

TEST(DocumentTest, NewDocumentHeader) {
  auto* document = new TestDocument();
  EXPECT_EQ(document->document_type(), 0);
  EXPECT_EQ(document->document_version(), 7);
  EXPECT_EQ(test_support::describe_schema(*document),
            "document_type:1 document_version:1 checksum:5x version:5 build:1 branch:5 "
            "commit:5 uuid:5");
  EXPECT_TRUE(document->checksum_valid());
  EXPECT_EQ(document->checksum(), "");
  EXPECT_EQ(document->build(), 0);
  EXPECT_TRUE(document->metrics().empty());
  EXPECT_EQ(document->browser(), nullptr);
  ASSERT_NE(document->platform(), nullptr);
  PlatformNode* platform = make_platform_node();
  EXPECT_EQ(document->platform()->checksum_text(), platform->checksum_text());
  platform->release();
  // The uuid is the last element of the checksum text: 32 lower-case hex digits.
  const std::string text = document->checksum_text();
  ASSERT_GE(text.size(), 32u);
  EXPECT_EQ(text.find_first_not_of("0123456789abcdef", text.size() - 32), std::string::npos);
  document->release();
}

TEST(DocumentTest, ChecksumIsSha1OfKeyAndText) {
  auto* document = new TestDocument();
  document->fill();
  // The stored checksum is excluded, so storing one changes nothing.
  document->set_stored_checksum("ffff");
  EXPECT_EQ(document->checksum_text(),
            "077.0.042mainabcdef012300112233445566778899aabbccddeeff");
  // printf '%s' "<key><text>" | sha1sum
  EXPECT_EQ(document->compute_checksum(), "74d97ee82e7558f8682bac5c11f101525f2f5451");
  document->release();
}

TEST(DocumentTest, ChecksumStateFollowsTestUpdateAndRefresh) {
  enum Step { kVerify, kValidate, kUpdate, kRefresh, kChange };
  // What the stored checksum is after the steps.
  enum Stored { kEmpty, kCurrent, kStale };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    bool valid;
    Stored stored;
  };
  const Case cases[] = {
      {"new document", {}, true, kEmpty},
      {"empty checksum fails", {kVerify}, false, kEmpty},
      {"validate tests as verify does", {kValidate}, false, kEmpty},
      {"update then verify passes", {kUpdate, kVerify}, true, kCurrent},
      {"update keeps a failed test failed", {kVerify, kUpdate}, false, kCurrent},
      {"refresh after a failed test stores nothing", {kVerify, kRefresh}, false, kEmpty},
      {"failed document keeps its old checksum through a change",
       {kUpdate, kChange, kValidate, kChange, kRefresh}, false, kStale},
      {"validate, change, refresh keeps a genuine document valid",
       {kUpdate, kValidate, kChange, kRefresh, kVerify}, true, kCurrent},
      {"a change without refresh fails the next test", {kUpdate, kChange, kVerify}, false, kStale},
  };
  for (const Case& c : cases) {
    auto* document = new TestDocument();
    document->fill();
    for (Step step : c.steps) {
      switch (step) {
        case kVerify: document->verify_checksum(); break;
        case kValidate: document->validate(); break;
        case kUpdate: document->update_checksum(); break;
        case kRefresh: document->refresh_checksum(); break;
        case kChange: document->change_covered_value(); break;
      }
    }
    EXPECT_EQ(document->checksum_valid(), c.valid) << c.what;
    switch (c.stored) {
      case kEmpty: EXPECT_EQ(document->checksum(), "") << c.what; break;
      case kCurrent: EXPECT_EQ(document->checksum(), document->compute_checksum()) << c.what; break;
      case kStale:
        EXPECT_EQ(document->checksum().size(), 40u) << c.what;
        EXPECT_NE(document->checksum(), document->compute_checksum()) << c.what;
        break;
    }
    document->release();
  }
}

TEST(DocumentTest, MetricFindsTheFirstWithTheId) {
  auto* document = new TestDocument();
  auto* first = new SystemMetricNode(7, "first");
  document->metrics().push_back(new SystemMetricNode(3, "other"));
  document->metrics().push_back(first);
  document->metrics().push_back(new SystemMetricNode(7, "second"));
  EXPECT_EQ(document->metric(7), first);
  EXPECT_EQ(document->metric(8), nullptr);
  document->release();
}

TEST(DocumentTest, SettersReleaseTheReplacedChildOnce) {
  auto* document = new TestDocument();
  PlatformNode* old_platform = document->platform();
  old_platform->add_ref();  // the test's own, to watch the count
  auto* platform = new PlatformNode();
  auto* browser = new BrowserNode();
  platform->add_ref();
  browser->add_ref();

  document->set_platform(platform);
  document->set_browser(browser);
  EXPECT_EQ(document->platform(), platform);
  EXPECT_EQ(document->browser(), browser);
  EXPECT_EQ(old_platform->refcount, 1);
  old_platform->release();

  // Replacing the browser by null releases it; destroying the document
  // releases the platform.
  document->set_browser(nullptr);
  EXPECT_EQ(browser->refcount, 1);
  document->release();
  EXPECT_EQ(platform->refcount, 1);
  platform->release();
  browser->release();
}

}  // namespace
}  // namespace base
