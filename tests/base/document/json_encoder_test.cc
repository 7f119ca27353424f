// The JSON form: the value of each element type, what jansson refuses,
// lenient reading of mistyped values, and document loading.
#include "base/document/json_encoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "base/document/encoder_probe.h"

namespace base {
namespace {

using test_probe::metric;
using test_probe::ProbeDocument;
using test_probe::ProbeNode;

// Encodes `node` and prints it on one line in insertion order, so the expected texts can list keys
// in the order of elements().
std::string compact(const Node& node) {
  json_t* object = JSONEncoder::encode(node);
  char* text = json_dumps(object, JSON_COMPACT | JSON_PRESERVE_ORDER);
  // json_dumps() allocates its own buffer, so the object can go before the text is read; the
  // buffer is freed only after std::string has copied it.
  json_decref(object);
  std::string result(text);
  std::free(text);
  return result;
}

// Decodes `text` into `node`; the decode result.
bool decode(Node* node, const std::string& text) {
  // A text that does not parse is recorded as a failure but does not stop the test, since ASSERT
  // macros cannot be used in a function that returns a value.
  json_error_t error;
  json_t* object = json_loads(text.c_str(), 0, &error);
  EXPECT_NE(object, nullptr) << text << ": " << error.text;
  const bool decoded = JSONEncoder::decode_node(node, object);
  // The tests read the node after this release, so whatever was decoded has to be the node's own
  // copy.
  json_decref(object);
  return decoded;
}

// The encoded form of metric(1, "a", 2), shared by the list and map expectations.
const std::string kMetric = R"({"id":1,"value":"a","ivalue":2})";

// The child is left null and has no key in the expected text, whereas the empty `longs` is still
// written as []. The element of unknown type code has no key either.
TEST(JSONEncoderTest, WritesEachElementTypeAsItsValue) {
  auto* node = new ProbeNode();
  node->i32 = -2;
  // Too large for 32 bits, so a narrowed write would show.
  node->i64 = 5000000000;
  node->f = 1.5f;
  node->s = "a\"b";
  node->d = 0.25;
  node->counts = {{"k", 9}};
  node->doubles = {2.0, 0.5};
  node->ints = {1, -1};
  node->list = {metric(1, "a", 2)};
  // Given as z then b but expected as b then z: the map is written in key order.
  node->map = {{"z", metric(1, "a", 2)}, {"b", metric(1, "a", 2)}};
  node->opt = 4;
  EXPECT_EQ(compact(*node),
            R"({"i32":-2,"i64":5000000000,"f":1.5,"s":"a\"b","d":0.25,"counts":{"k":9},)"
            R"("doubles":[2.0,0.5],"ints":[1,-1],"longs":[],"list":[)" + kMetric +
                R"(],"map":{"b":)" + kMetric + R"(,"z":)" + kMetric + R"(},"opt":4})");
  node->release();
}

// A refused scalar takes its key with it, while the rest of the object is still written. Inside an
// array only the refused entry goes and the others close up, so {1.0, infinity, 3.0} becomes
// [1.0,3.0] and 3.0 moves from index 2 to 1.
TEST(JSONEncoderTest, LeavesOutWhatJanssonRefuses) {
  auto* node = new ProbeNode();
  node->s = "\xff\xfe";  // not UTF-8
  node->f = std::numeric_limits<float>::infinity();
  node->d = std::nan("");
  node->doubles = {1.0, std::numeric_limits<double>::infinity(), 3.0};
  const std::string text = compact(*node);
  // The quotes belong to the search: "d" with both of them cannot match inside "doubles".
  EXPECT_EQ(text.find("\"s\""), std::string::npos) << text;
  EXPECT_EQ(text.find("\"f\""), std::string::npos) << text;
  EXPECT_EQ(text.find("\"d\""), std::string::npos) << text;
  EXPECT_NE(text.find(R"("doubles":[1.0,3.0])"), std::string::npos) << text;
  node->release();

  node = new ProbeNode();
  // The explicit length 5 keeps the NUL and "cd" in the string; without it the constructor itself
  // would stop at "ab" and the encoder would have nothing to cut.
  node->s = std::string("ab\0cd", 5);  // a text ends at its first NUL
  EXPECT_NE(compact(*node).find(R"("s":"ab")"), std::string::npos) << compact(*node);
  node->release();
}

TEST(JSONEncoderTest, ReadsMistypedValuesLeniently) {
  auto* node = new ProbeNode();
  // These fields start out filled so that the checks below can tell a value left alone (`s`), one
  // emptied (`doubles`) and one merged into (`counts`) from each other.
  node->s = "kept";
  node->counts = {{"k", 1}};
  node->doubles = {1.0};
  node->map = {{"b", metric(9, "old", 0)}};
  // Returns true because each required key is present, however wrong its type. A key that belongs
  // to no element, such as "extra", is ignored.
  ASSERT_TRUE(decode(node, R"({"i32":4294967297,"i64":-5,"f":2,"s":7,"d":5,)"
                           R"("counts":{"k":2,"n":"x"},"doubles":"x","ints":[1,2.5,"a"],)"
                           R"("longs":[5000000000],"list":[{"id":3},5],)"
                           R"("map":{"b":{"id":4,"value":"new","ivalue":1}},"child":null,)"
                           R"("unknown":1,"extra":true})"));
  // 4294967297 is 2^32 + 1, which leaves 1.
  EXPECT_EQ(node->i32, 1);       // the low 32 bits
  EXPECT_EQ(node->i64, -5);
  EXPECT_EQ(node->f, 0.0f);      // an integer is no real
  EXPECT_EQ(node->d, 0.0);
  EXPECT_EQ(node->s, "kept");    // not a string: unchanged
  // The existing "k" is overwritten, 1 to 2, and "n" is added with 0 because "x" is no integer.
  EXPECT_EQ(node->counts, (StringIntMap{{"k", 1}, {"n", 0}}));
  EXPECT_TRUE(node->doubles.empty());
  // Mistyped entries become 0 and keep their place, unlike encoding, where refused entries are
  // dropped.
  EXPECT_EQ(node->ints, (std::vector<int32_t>{1, 0, 0}));
  EXPECT_EQ(node->longs, std::vector<int64_t>{5000000000});
  // Each entry gives a node: {"id":3} lacks two keys and 5 is not even an object, yet neither
  // makes the outer decode fail.
  ASSERT_EQ(node->list.size(), 2u);
  EXPECT_EQ(static_cast<SystemMetricNode*>(node->list[0])->id(), 3);
  EXPECT_EQ(static_cast<SystemMetricNode*>(node->list[1])->id(), 0);
  ASSERT_EQ(node->map.size(), 1u);
  // The entry that held "old" now shows the decoded value. The size check does not prove the key:
  // operator[] would add a null entry if "b" were absent.
  EXPECT_EQ(static_cast<SystemMetricNode*>(node->map["b"])->value(), "new");
  // null still gives a child, with every key absent.
  ASSERT_NE(node->child, nullptr);
  EXPECT_EQ(static_cast<SystemMetricNode*>(node->child)->value(), "");
  node->release();

  node = new ProbeNode();
  // "unknown" is absent here as well as "opt", so an element whose type code is not known does not
  // count as a missing required key.
  EXPECT_TRUE(decode(node, R"({"i32":1,"i64":2,"f":1.0,"s":"","d":1.0,"counts":{},)"
                           R"("doubles":[],"ints":[],"longs":[],"list":[],"map":{},"child":{}})"))
      << "opt is optional";
  node->release();
}

TEST(JSONEncoderTest, MissingRequiredKeyFailsButLaterKeysAreStillRead) {
  // "d" is what a non-finite double leaves behind: absent.
  auto* node = new ProbeNode();
  // Besides "d", the keys "counts", "doubles", "map" and "child" are absent. A false result
  // therefore does not mean an untouched node: the keys that are present have been stored,
  // including those after the first gap.
  EXPECT_FALSE(decode(node, R"({"i32":1,"i64":2,"f":1.0,"s":"x","ints":[3],"longs":[4],)"
                            R"("list":[{"id":6}],"opt":5})"));
  EXPECT_EQ(node->i32, 1);
  EXPECT_EQ(node->ints, std::vector<int32_t>{3});
  EXPECT_EQ(node->longs, std::vector<int64_t>{4});
  EXPECT_EQ(node->list.size(), 1u);
  EXPECT_EQ(node->opt, 5);
  node->release();
}

// -1 stands for no such key or a root that is no object; a key with a non-integer value gives 0,
// which is also a type the probe factory accepts. Large integers keep their low 32 bits.
TEST(JSONEncoderTest, DocumentTypeIsTheIntegerOrMinusOne) {
  const std::pair<const char*, int32_t> cases[] = {
      {R"({})", -1},
      {R"({"document_type":7})", 7},
      {R"({"document_type":"7"})", 0},
      {R"({"document_type":4294967297})", 1},
      {R"([{"document_type":7}])", -1},
  };
  for (const auto& [text, type] : cases) {
    json_error_t error;
    json_t* object = json_loads(text, 0, &error);
    EXPECT_EQ(JSONEncoder::document_type(object), type) << text;
    json_decref(object);
  }
}

TEST(JSONEncoderTest, DecodeRefusesWithOneLogLine) {
  // The texts are std::string so that the third can hold a NUL: its first 19 bytes are a complete
  // object, and the refusal shows that parsing covers all 21. The last row gets past the factory,
  // which accepts type 0, and fails on the missing required keys.
  const std::pair<std::string, const char*> cases[] = {
      {"not json", "json_loads(): "},
      {"", "json_loads(): "},
      {std::string("{\"document_type\":0}\0{", 21), "json_loads(): "},
      {"[]", "factory() failed with type '-1'"},
      {R"({"document_type":1})", "factory() failed with type '1'"},
      {R"({"document_type":0})", "JSONEncoder::decode()"},
  };
  for (const auto& [text, line] : cases) {
    // Capturing ends before the expectations run, so their own failure messages are not swallowed.
    testing::internal::CaptureStderr();
    Document* document = JSONEncoder::decode(text, &test_probe::make_probe_document);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(document, nullptr) << text;
    EXPECT_NE(log.find(line), std::string::npos) << text << ": " << log;
    if (document != nullptr) document->release();
  }
}

TEST(JSONEncoderTest, DocumentTextRoundTripsAndVerifies) {
  auto* document = new ProbeDocument(0);
  document->set_build(42);
  document->set_branch("main");
  // Has to follow the setters, since the checksum covers the build number, as the edit below
  // shows.
  document->update_checksum();
  const std::string text = document->to_json();
  // rfind() with position 0 can only match at the start, which makes this a prefix check.
  EXPECT_EQ(text.rfind("{\n  \"document_type\": 0,\n  \"document_version\": 7,\n", 0), 0u)
      << text;
  EXPECT_EQ(text.back(), '}');

  Document* copy = JSONEncoder::decode(text, &test_probe::make_probe_document);
  ASSERT_NE(copy, nullptr);
  // Nothing here calls verify_checksum(), so decode() has already compared the stored checksum
  // with the content.
  EXPECT_TRUE(copy->checksum_valid());
  EXPECT_EQ(copy->to_json(), text);
  copy->release();

  std::string edited = text;
  const size_t build = edited.find("\"build\": 42");
  ASSERT_NE(build, std::string::npos);
  // 11 is the length of `"build": 42`, and the replacement is equally long, so one digit is all
  // that differs.
  edited.replace(build, 11, "\"build\": 43");
  copy = JSONEncoder::decode(edited, &test_probe::make_probe_document);
  // A wrong checksum does not make decode() return null; the caller has to ask checksum_valid().
  ASSERT_NE(copy, nullptr);
  EXPECT_FALSE(copy->checksum_valid());
  copy->release();
  document->release();
}

}  // namespace
}  // namespace base
