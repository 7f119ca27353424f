// The XML form: one line per tag, the number format, and escaping of texts
// and map keys.
#include "base/document/xml_encoder.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <limits>
#include <sstream>
#include <string>

#include "base/document/encoder_probe.h"

namespace base {
namespace {

using test_probe::metric;
using test_probe::ProbeDocument;
using test_probe::ProbeNode;

std::string xml(const Node& node) {
  std::ostringstream out;
  XMLEncoder::encode(node, out);
  return out.str();
}

// The node is made with new and dropped with release, and the expected text pins three rules. An
// empty container such as longs still gets its opening and closing tags, the child appears under
// the tag metric rather than child, and map leaves no trace although it holds an entry.
TEST(XMLEncoderTest, WritesOneLinePerTagInElementOrder) {
  auto* node = new ProbeNode();
  node->i32 = -2;
  node->i64 = 5000000000;
  node->f = 0.1f;
  node->s = "abc";
  node->d = 2500.0;
  node->counts = {{"k", 9}};
  node->doubles = {1234567.0};
  node->ints = {1, -1};
  node->list = {metric(1, "a", 2)};
  node->map = {{"z", metric(3, "b", 4)}};  // never written
  node->child = metric(5, "c", 6);         // written under its own name
  node->opt = 4;
  EXPECT_EQ(xml(*node),
            "<probe>\n"
            "<i32>-2</i32>\n"
            "<i64>5000000000</i64>\n"
            "<f>0.1</f>\n"
            "<s>abc</s>\n"
            "<d>2500</d>\n"
            "<counts>\n<key>k</key>\n<value>9</value>\n</counts>\n"
            "<doubles>\n<value>1.23457e+06</value>\n</doubles>\n"
            "<ints>\n<value>1</value>\n<value>-1</value>\n</ints>\n"
            "<longs>\n</longs>\n"
            "<list>\n<metric>\n<id>1</id>\n<value>a</value>\n<ivalue>2</ivalue>\n</metric>\n</list>\n"
            "<metric>\n<id>5</id>\n<value>c</value>\n<ivalue>6</ivalue>\n</metric>\n"
            "<opt>4</opt>\n"
            "</probe>\n");
  node->release();
}

TEST(XMLEncoderTest, DoublesHaveSixSignificantDigits) {
  // The cases sit on both sides of each switch to exponent form. 123456 just fits six digits and
  // stays plain, while 1234567 needs seven and becomes 1.23457e+06. At the small end 0.0001 stays
  // plain and 0.00001 turns into 1e-05.
  const std::pair<double, const char*> cases[] = {
      {0.1234567, "0.123457"}, {2500.0, "2500"},     {1234567.0, "1.23457e+06"},
      {0.00001, "1e-05"},      {0.0001, "0.0001"},   {-5.0, "-5"},
      {123456.0, "123456"},    {std::numeric_limits<double>::infinity(), "inf"},
  };
  for (const auto& [value, text] : cases) {
    auto* node = new ProbeNode();
    node->d = value;
    std::ostringstream out;
    // The caller's stream settings do not leak into the numbers.
    out << std::fixed << std::setprecision(2);
    XMLEncoder::encode(*node, out);
    // The tags and newline are part of the search, so a number with extra digits, such as 2500.00
    // for 2500, cannot match.
    EXPECT_NE(out.str().find(std::string("<d>") + text + "</d>\n"), std::string::npos)
        << text << " in\n" << out.str();
    node->release();
  }
}

TEST(XMLEncoderTest, EscapesTextsAndMapKeys) {
  // The length 16 is explicit because a plain literal would stop at its NUL: 3 + 1 + 4 + 1 + 3 + 1
  // + 3 characters. That literal is split after the hex escapes because the following e would
  // otherwise be read as another hex digit. Control characters vanish from the output, except tab,
  // newline and carriage return.
  const std::pair<std::string, const char*> cases[] = {
      {"a&b<c>\"d'e", "a&amp;b&lt;c&gt;&quot;d&apos;e"},
      {"&amp;", "&amp;amp;"},  // escaped again, like any ampersand
      {"tab\tline\ncr\r", "tab\tline\ncr\r"},
      {std::string("nul\0bell\x07" "esc\x1b" "end", 16), "nulbellescend"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
  };
  for (const auto& [text, escaped] : cases) {
    auto* node = new ProbeNode();
    node->s = text;
    // The same text serves as map key, so both output paths must escape alike.
    node->counts = {{text, 1}};
    const std::string out = xml(*node);
    EXPECT_NE(out.find(std::string("<s>") + escaped + "</s>\n"), std::string::npos) << out;
    EXPECT_NE(out.find(std::string("<key>") + escaped + "</key>\n"), std::string::npos) << out;
    node->release();
  }
}

TEST(XMLEncoderTest, DocumentStartsWithTheDeclaration) {
  auto* document = new ProbeDocument(0);
  const std::string text = document->to_xml();
  // Searching backwards from position 0 can only match at the very start, so this is a prefix
  // test.
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\"?>\n<probe_document>\n<document_type>0</document_type>\n",
                       0),
            0u)
      << text;
  // 18 is the length of the closing tag, 17 characters, plus its newline.
  EXPECT_EQ(text.substr(text.size() - 18), "</probe_document>\n");
  document->release();
}

}  // namespace
}  // namespace base
