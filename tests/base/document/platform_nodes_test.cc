// The nodes every document carries: platform, system metric and browser.
#include <gtest/gtest.h>

#include <string>

#include "base/document/browser_node.h"
#include "base/document/platform_node.h"
#include "base/document/system_metric_node.h"
#include "base/gadget/metric_format.h"
#include "support/element_schema.h"

namespace base {
namespace {

// Each schema entry is an element's name and type code. The order is compared too, so moving an
// element fails here even if names and types stay the same.
TEST(PlatformNodesTest, SchemasInTagOrder) {
  // The three arrays run in parallel: entry i of each belongs to the same node.
  Node* nodes[] = {new PlatformNode(), new SystemMetricNode(), new BrowserNode()};
  const char* names[] = {"platform", "metric", "browser"};
  const char* schemas[] = {"os:5 architecture:5 bits:1", "id:1 value:5 ivalue:2", "url:5"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(nodes[i]->name(), names[i]);
    EXPECT_EQ(test_support::describe_schema(*nodes[i]), schemas[i]);
    nodes[i]->release();
  }
}

// The architecture is compared only on the two processors named below, but the system and the 64
// bits are expected of every build, so the test passes only on 64-bit Linux.
TEST(PlatformNodeTest, DescribesThisBuild) {
  PlatformNode* platform = make_platform_node();
  EXPECT_EQ(platform->os, "Linux");
#if defined(__aarch64__)
  EXPECT_EQ(platform->architecture, "aarch64");
#elif defined(__x86_64__)
  EXPECT_EQ(platform->architecture, "x86_64");
#endif
  EXPECT_EQ(platform->bits, 64);
  EXPECT_EQ(platform->name(), "platform");
  platform->release();
}

// The filter takes all or nothing: one byte outside space (0x20) to tilde (0x7e) empties the whole
// text instead of being cut out. The second row holds both end points, and "\x7f" is the first
// byte beyond them.
TEST(SystemMetricNodeTest, StoresOnlyPrintableAsciiText) {
  struct Case {
    std::string text;
    std::string stored;
  };
  const Case cases[] = {
      {"", ""},
      {" ~Processor(R) 3.2 GHz", " ~Processor(R) 3.2 GHz"},
      {"a\tb", ""},
      {"line\n", ""},
      {std::string("nul\0", 4), ""},
      {"\x7f", ""},
      {"Caf\xc3\xa9", ""},  // UTF-8
      {"\xae", ""},         // Latin-1
  };
  for (const Case& c : cases) {
    // This constructor formats a text of its own first, so an empty result shows that a refused
    // text clears the old one.
    auto* metric = new SystemMetricNode(4, 1, kMetricFormatInteger);
    metric->set_value(c.text);
    EXPECT_EQ(metric->value(), c.stored) << c.text;
    metric->release();
  }
  // The text constructor filters too; the number is kept either way.
  auto* metric = new SystemMetricNode(9, "tab\there");
  EXPECT_EQ(metric->value(), "");
  EXPECT_EQ(metric->ivalue(), 0);
  metric->release();
}

// 4096 is 0x1000. The checksum text joins id, formatted text and number: "12", "0x1000", "4096".
TEST(SystemMetricNodeTest, NumberConstructorFormatsTheValue) {
  auto* metric = new SystemMetricNode(12, 4096, kMetricFormatHexadecimal);
  EXPECT_EQ(metric->id(), 12);
  EXPECT_EQ(metric->value(), "0x1000");
  EXPECT_EQ(metric->ivalue(), 4096);
  EXPECT_EQ(metric->checksum_text(), "120x10004096");
  metric->release();
}

// Until a claim address is set, claim_url() returns the url; setting one leaves url() as it was.
TEST(BrowserNodeTest, ClaimUrlFallsBackToUrl) {
  auto* browser = new BrowserNode();
  browser->set_url("https://results.invalid/v7/cpu/1");
  EXPECT_EQ(browser->claim_url(), "https://results.invalid/v7/cpu/1");
  browser->set_claim_url("https://results.invalid/claim/1");
  EXPECT_EQ(browser->claim_url(), "https://results.invalid/claim/1");
  EXPECT_EQ(browser->url(), "https://results.invalid/v7/cpu/1");
  // The claim address is no element: only the url is checksummed.
  EXPECT_EQ(browser->checksum_text(), "https://results.invalid/v7/cpu/1");
  browser->release();
}

}  // namespace
}  // namespace base
