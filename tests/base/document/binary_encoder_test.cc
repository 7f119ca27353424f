// The tagged binary form: exact bytes per element type, round trips, the
// record header, and malformed records failing with their log lines.
#include "base/document/binary_encoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/document/encoder_probe.h"

namespace base {
namespace {

using test_probe::EmptyNode;
using test_probe::metric;
using test_probe::ProbeDocument;
using test_probe::ProbeNode;

// Little-endian byte strings.
template <class T>
std::string le(T value) {
  std::string bytes(sizeof value, '\0');
  std::memcpy(bytes.data(), &value, sizeof value);
  return bytes;
}
std::string i32(int32_t value) { return le(value); }
std::string i64(int64_t value) { return le(value); }
std::string text(const std::string& value) { return i32(static_cast<int32_t>(value.size())) + value; }
const std::string kEnd = i32(255);

std::string encode(const Node& node) {
  Pickle pickle;
  EXPECT_TRUE(encode_node(node, &pickle));
  return std::string(pickle.data() + pickle.header_size(), pickle.payload_size());
}

// A record whose 12-byte header frames `payload` exactly.
std::string record(const std::string& payload, int32_t version = 7, int32_t type = 0) {
  return i32(static_cast<int32_t>(payload.size())) + i32(version) + i32(type) + payload;
}

TEST(BinaryEncoderTest, WritesEachElementAsItsTagAndPackedValue) {
  EXPECT_EQ(encode(EmptyNode()), std::string("\xff\x00\x00\x00", 4));

  auto* node = new ProbeNode();
  node->i32 = -2;
  node->i64 = 5000000000;
  node->f = 1.5f;
  node->s = "abc";
  node->d = 0.25;
  node->counts = {{"k", 9}};
  node->doubles = {2.0};
  node->ints = {1, -1};
  node->list = {metric(1, "a", 2)};
  node->map = {{"z", metric(3, "b", 4)}};  // a node map is never written
  node->opt = 4;                           // child stays null: no tag 11
  const std::string metric_bytes = i32(0) + i32(1) + i32(1) + text("a") + i32(2) + i64(2) + kEnd;
  const std::string expected = i32(0) + i32(-2) + i32(1) + i64(5000000000) + i32(2) + le(1.5f) +
                               i32(3) + text("abc") + i32(4) + le(0.25) +
                               i32(5) + i32(1) + text("k") + i32(9) +
                               i32(6) + i32(1) + le(2.0) +
                               i32(7) + i32(2) + i32(1) + i32(-1) +
                               i32(8) + i32(0) +
                               i32(9) + i32(1) + metric_bytes +
                               i32(12) + i32(4) + kEnd;
  EXPECT_EQ(encode(*node), expected);
  // "abc" at tag 3: 03 00 00 00, 03 00 00 00, 61 62 63.
  EXPECT_NE(encode(*node).find(std::string("\x03\0\0\0\x03\0\0\0abc", 11)), std::string::npos);
  node->release();
}

TEST(BinaryEncoderTest, RoundTripRestoresEveryElement) {
  auto* node = new ProbeNode();
  node->i32 = 2147483647;
  node->i64 = -9;
  node->f = -0.5f;
  node->s = std::string("nul\0inside", 10);
  node->d = 1e300;
  node->counts = {{"a", -2}};  // one entry: a map's order is its own
  node->doubles = {0.1, -3.0};
  node->ints = {7};
  node->longs = {-1, 1LL << 40};
  node->list = {metric(1, "a", 2), metric(3, "b", 4)};
  node->child = metric(5, "c", 6);
  node->opt = 8;
  const std::string bytes = encode(*node);

  auto* copy = new ProbeNode();
  const std::string framed = i32(static_cast<int32_t>(bytes.size())) + bytes;
  const Pickle view(framed.data(), static_cast<int>(framed.size()));
  const char* iterator = nullptr;
  ASSERT_TRUE(decode_node(copy, view, &iterator));
  EXPECT_EQ(iterator, view.data() + view.size());
  EXPECT_EQ(encode(*copy), bytes);
  EXPECT_EQ(copy->s, node->s);
  EXPECT_EQ(copy->counts, node->counts);
  EXPECT_EQ(copy->longs, node->longs);
  EXPECT_EQ(copy->checksum_text(), node->checksum_text());
  node->release();
  copy->release();
}

TEST(BinaryEncoderTest, ReadsTagsInAnyOrderKeepingWhatIsAbsent) {
  auto* node = new ProbeNode();
  node->i64 = 77;                 // no tag 1 follows: kept
  node->counts = {{"k", 1}};      // an earlier entry of a key stays
  node->child = metric(9, "old", 0);  // replaced (and released) by tag 11
  const std::string payload = i32(7) + i32(1) + i32(5) +
                              i32(0) + i32(1) + i32(0) + i32(2) +  // second value wins
                              i32(9) + i32(1) + kEnd + i32(9) + i32(1) + kEnd +  // appended
                              i32(5) + i32(2) + text("k") + i32(2) + text("n") + i32(3) +
                              i32(11) + i32(0) + i32(5) + kEnd +
                              i32(10) +  // a node map carries no value
                              kEnd;
  const std::string framed = i32(static_cast<int32_t>(payload.size())) + payload;
  const Pickle view(framed.data(), static_cast<int>(framed.size()));
  const char* iterator = nullptr;
  ASSERT_TRUE(decode_node(node, view, &iterator));
  EXPECT_EQ(node->ints, std::vector<int32_t>{5});
  EXPECT_EQ(node->i32, 2);
  EXPECT_EQ(node->i64, 77);
  EXPECT_EQ(node->list.size(), 2u);
  EXPECT_EQ(node->counts, (StringIntMap{{"k", 1}, {"n", 3}}));
  ASSERT_NE(node->child, nullptr);
  EXPECT_EQ(static_cast<SystemMetricNode*>(node->child)->id(), 5);
  node->release();
}

TEST(BinaryEncoderTest, MalformedEncodingsFailWithTheirLogLines) {
  struct Case {
    const char* what;
    std::string payload;
    std::vector<std::string> lines;  // each must be logged
  };
  const std::string count_line = "pickle->read_int32(iterator, &length) failed";
  const Case cases[] = {
      {"no end marker", "", {"pickle->read_int32(iterator, &tag) failed"}},
      {"tag equal to the element count", i32(14) + kEnd, {}},
      {"negative tag", i32(-1) + kEnd, {}},
      {"short int32", i32(0) + "\x01\x02",
       {"pickle->read_int32(iterator, node->element_ptr<int32_t>(element)) failed"}},
      {"short int64", i32(1) + i32(0),
       {"pickle->read_int64(iterator, node->element_ptr<int64_t>(element)) failed"}},
      {"short float", i32(2) + "\x01",
       {"pickle->read_float(iterator, node->element_ptr<float>(element)) failed"}},
      {"text longer than the payload", i32(3) + i32(5) + "ab",
       {"pickle->read_string(iterator, node->element_ptr<std::string>(element)) failed"}},
      {"short double", i32(4) + i32(0),
       {"pickle->read_double(iterator, node->element_ptr<double>(element)) failed"}},
      {"map entry without key", i32(5) + i32(1), {"pickle->read_string(iterator, &key) failed"}},
      {"map entry without value", i32(5) + i32(1) + text("k"),
       {"pickle->read_int32(iterator, &value) failed"}},
      {"double list without count", i32(6),
       {count_line,
        "decode_array(node->element_ptr<std::vector<double>>(element), pickle, iterator) failed"}},
      {"negative int32 list count", i32(7) + i32(-1) + kEnd,
       {"decode_array(node->element_ptr<std::vector<int32_t>>(element), pickle, iterator) "
        "failed"}},
      {"int32 list count 1000000000", i32(7) + i32(1000000000) + i32(1) + kEnd,
       {"decode_array(node->element_ptr<std::vector<int32_t>>(element), pickle, iterator) "
        "failed"}},
      // 0x20000001 items of 8 bytes wrap to 8 bytes in 32-bit arithmetic.
      {"int64 list count whose byte size wraps", i32(8) + i32(0x20000001) + i64(1) + kEnd,
       {"decode_array(node->element_ptr<std::vector<int64_t>>(element), pickle, iterator) "
        "failed"}},
      {"node list without count", i32(9), {count_line}},
      {"negative node list count", i32(9) + i32(-1) + kEnd, {}},
      {"node list child without end", i32(9) + i32(1) + i32(0) + i32(1),
       {"pickle->read_int32(iterator, &tag) failed", "decode_node(child, pickle, iterator) failed"}},
      {"child with a bad tag", i32(11) + i32(99) + kEnd,
       {"decode_node(child, pickle, iterator) failed"}},
  };
  for (const Case& c : cases) {
    const std::string framed = i32(static_cast<int32_t>(c.payload.size())) + c.payload;
    const Pickle view(framed.data(), static_cast<int>(framed.size()));
    const char* iterator = nullptr;
    auto* node = new ProbeNode();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(decode_node(node, view, &iterator)) << c.what;
    const std::string log = testing::internal::GetCapturedStderr();
    for (const std::string& line : c.lines)
      EXPECT_NE(log.find(line), std::string::npos) << c.what << ": " << line << " in\n" << log;
    node->release();
  }
}

TEST(BinaryEncoderTest, ForgedCountsFailBeforeTheListIsResized) {
  struct Case {
    const char* what;
    std::string payload;
  };
  const Case cases[] = {
      {"doubles: 1000000000 for one item", i32(6) + i32(1000000000) + le(1.0) + kEnd},
      {"int32: 1000000000 for one item", i32(7) + i32(1000000000) + i32(1) + kEnd},
      {"int32: one item more than the bytes", i32(7) + i32(3) + i32(1) + i32(2)},
      // 0x20000001 items of 8 bytes are 8 bytes in 32-bit arithmetic.
      {"int64: a byte size that wraps", i32(8) + i32(0x20000001) + i64(1) + kEnd},
      {"int64: the largest count", i32(8) + i32(2147483647) + i64(1) + kEnd},
  };
  for (const Case& c : cases) {
    const std::string framed = i32(static_cast<int32_t>(c.payload.size())) + c.payload;
    const Pickle view(framed.data(), static_cast<int>(framed.size()));
    const char* iterator = nullptr;
    auto* node = new ProbeNode();
    node->doubles = {42.0};
    node->ints = {42};
    node->longs = {42};
    testing::internal::CaptureStderr();
    EXPECT_FALSE(decode_node(node, view, &iterator)) << c.what;
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(node->doubles, std::vector<double>{42.0}) << c.what;
    EXPECT_EQ(node->ints, std::vector<int32_t>{42}) << c.what;
    EXPECT_EQ(node->longs, std::vector<int64_t>{42}) << c.what;
    node->release();
  }
}

TEST(BinaryEncoderTest, DocumentRecordHasHeaderAndRoundTrips) {
  auto* document = new ProbeDocument(0);
  document->set_build(42);
  document->set_branch("main");
  document->update_checksum();
  const std::string bytes = document->to_pickle();
  ASSERT_GE(bytes.size(), 12u);
  EXPECT_EQ(bytes.substr(0, 12), i32(static_cast<int32_t>(bytes.size() - 12)) + i32(7) + i32(0));
  EXPECT_EQ(bytes, BinaryEncoder::encode(*document));

  Document* copy = BinaryEncoder::decode(bytes, &test_probe::make_probe_document);
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(copy->checksum_valid());
  EXPECT_EQ(copy->build(), 42);
  EXPECT_EQ(copy->to_pickle(), bytes);
  copy->release();

  // The build number's value: covered by the checksum.
  std::string edited = bytes;
  const size_t build = edited.find(i32(4) + i32(42));
  ASSERT_NE(build, std::string::npos);
  edited[build + 4] = 43;
  copy = BinaryEncoder::decode(edited, &test_probe::make_probe_document);
  ASSERT_NE(copy, nullptr);
  EXPECT_FALSE(copy->checksum_valid());
  copy->release();
  document->release();
}

TEST(BinaryEncoderTest, DecodeRefusesBadRecords) {
  const std::string body = i32(4) + i32(42) + kEnd;  // build 42
  struct Case {
    const char* what;
    std::string bytes;
    bool decoded;
  };
  const Case cases[] = {
      {"11 bytes", std::string(11, '\0'), false},
      {"payload size one short", i32(static_cast<int32_t>(body.size()) - 1) + i32(7) + i32(0) + body,
       false},
      {"payload size one long", i32(static_cast<int32_t>(body.size()) + 1) + i32(7) + i32(0) + body,
       false},
      {"version 1", record(body, 1), true},
      {"version 2", record(body, 2), false},
      {"version 3", record(body, 3), false},
      {"version 4", record(body, 4), false},
      {"version 5", record(body, 5), true},
      {"version 6", record(body, 6), true},
      {"version 7", record(body, 7), true},
      {"version 8", record(body, 8), false},
      {"type the factory refuses", record(body, 7, 1), false},
      {"tag equal to the element count", record(i32(8) + kEnd), false},
      {"truncated element", record(i32(4) + "\x01"), false},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    Document* document = BinaryEncoder::decode(c.bytes, &test_probe::make_probe_document);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(document != nullptr, c.decoded) << c.what;
    if (document != nullptr) {
      EXPECT_EQ(document->build(), 42) << c.what;
      document->release();
    }
  }
}

// The header picks the document's class and encode() writes it from the
// body's type and version, so a body naming another type or version is
// refused; a body without them takes the header's, and every record that
// reads writes itself back.
TEST(BinaryEncoderTest, BodyMustAgreeWithTheHeader) {
  const std::string build = i32(4) + i32(42);
  struct Case {
    const char* what;
    std::string bytes;
    int32_t version;  // 0: refused
  };
  const Case cases[] = {
      {"type 1 under header type 0", record(i32(0) + i32(1) + build + kEnd, 7, 0), 0},
      {"version 5 under header 7", record(i32(1) + i32(5) + build + kEnd, 7), 0},
      {"version 7 under header 5", record(i32(1) + i32(7) + build + kEnd, 5), 0},
      {"version 5 under header 5", record(i32(1) + i32(5) + build + kEnd, 5), 5},
      {"no version under header 6", record(build + kEnd, 6), 6},
      {"type 0 and version 7 as the header", record(i32(0) + i32(0) + i32(1) + i32(7) + build + kEnd), 7},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    Document* document = BinaryEncoder::decode(c.bytes, &test_probe::make_probe_document);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(document != nullptr, c.version != 0) << c.what;
    if (document == nullptr) continue;
    EXPECT_EQ(document->document_version(), c.version) << c.what;
    EXPECT_EQ(document->build(), 42) << c.what;
    Document* again = BinaryEncoder::decode(document->to_pickle(), &test_probe::make_probe_document);
    EXPECT_NE(again, nullptr) << c.what;
    if (again != nullptr) {
      EXPECT_EQ(again->to_pickle(), document->to_pickle()) << c.what;
      again->release();
    }
    document->release();
  }
}

TEST(BinaryEncoderTest, EndMarkerAloneGivesConstructorDefaultsThatFailTheChecksum) {
  Document* document = BinaryEncoder::decode(record(kEnd), &test_probe::make_probe_document);
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(document->build(), 0);
  EXPECT_EQ(document->checksum(), "");
  EXPECT_FALSE(document->checksum_valid());
  document->release();
}

}  // namespace
}  // namespace base
