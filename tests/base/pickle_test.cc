/*
 * Exercises a serialised record: a header whose first four bytes hold the payload size, then
 * fields packed without padding. Owning pickles are filled by write calls and compared byte for
 * byte through bytes_of, while HeapView wraps hand-made bytes in a read-only view that works out
 * its own header size. Reads advance a cursor kept by the caller, which starts null and has to
 * follow the order in which the fields were written. The later tests press on the limits: broken
 * records, buffer growth and sizes near 4 GiB.
 */
#include "base/pickle.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/check_exception.h"

namespace base {
namespace {

// size() counts the header as well as the payload, so the copy includes the size word.
std::vector<uint8_t> bytes_of(const Pickle& pickle) {
  const auto* data = reinterpret_cast<const uint8_t*>(pickle.data());
  return std::vector<uint8_t>(data, data + pickle.size());
}

// The record of write_int32(1), write_string("ab").
const std::vector<uint8_t> kExample = {0x0a, 0, 0, 0, 0x01, 0, 0, 0,
                                       0x02, 0, 0, 0, 'a',  'b'};

// A view over a heap copy of exactly `bytes`, so ASan sees any read past them.
struct HeapView {
  // An empty input still allocates one byte, so the view gets a real address. The copy is then
  // skipped, because an empty vector's data() may be null.
  explicit HeapView(const std::vector<uint8_t>& bytes)
      : copy(new char[bytes.size() ? bytes.size() : 1]) {
    if (!bytes.empty())
      std::memcpy(copy.get(), bytes.data(), bytes.size());
    view = std::make_unique<Pickle>(copy.get(), static_cast<int>(bytes.size()));
  }
  const char* end() const { return copy.get() + view->size(); }
  // Declared before view so that it is destroyed after it; the view points into this buffer.
  std::unique_ptr<char[]> copy;
  std::unique_ptr<Pickle> view;
};

TEST(PickleTest, WritesTheExampleRecord) {
  Pickle pickle;
  EXPECT_EQ(pickle.header_size(), 4u);
  EXPECT_EQ(pickle.capacity(), 64);
  EXPECT_EQ(pickle.payload_size(), 0u);
  EXPECT_EQ(pickle.size(), 4u);
  ASSERT_TRUE(pickle.write_int32(1));
  ASSERT_TRUE(pickle.write_string("ab"));
  // The payload is 4 + 4 + 2 = 10 bytes: the integer, the string's length and its characters
  // without a terminator. The size word is therefore 0x0a and the whole record 14 bytes.
  EXPECT_EQ(bytes_of(pickle), kExample);
}

TEST(PickleTest, ViewReadsTheExampleBackThenStopsAtTheEnd) {
  HeapView heap(kExample);
  const Pickle& view = *heap.view;
  EXPECT_EQ(view.header_size(), 4u);
  // A capacity of -1 tells a view apart from a pickle that owns a buffer.
  EXPECT_EQ(view.capacity(), -1);
  const char* cursor = nullptr;
  int32_t number = 0;
  std::string text;
  ASSERT_TRUE(view.read_int32(&cursor, &number));
  ASSERT_TRUE(view.read_string(&cursor, &text));
  EXPECT_EQ(number, 1);
  EXPECT_EQ(text, "ab");
  // At the end of the payload a read fails and leaves both the cursor and the output variable as
  // they were.
  EXPECT_FALSE(view.read_int32(&cursor, &number));
  EXPECT_EQ(cursor, heap.end());
  EXPECT_EQ(number, 1);
}

TEST(PickleTest, RoundTripsEveryFieldKind) {
  Pickle pickle;
  const uint8_t raw[3] = {7, 8, 9};
  ASSERT_TRUE(pickle.write_int32(-5));
  ASSERT_TRUE(pickle.write_uint32(0xfffffffe));
  // This value needs more than 32 bits, so a write or read that truncated it would show.
  ASSERT_TRUE(pickle.write_int64(-(int64_t{1} << 40)));
  ASSERT_TRUE(pickle.write_uint64(~uint64_t{0}));
  ASSERT_TRUE(pickle.write_float(1.5f));
  ASSERT_TRUE(pickle.write_double(-0.25));
  ASSERT_TRUE(pickle.write_data(raw, 3));
  // The explicit length keeps the embedded NUL, which a plain C string conversion would stop at.
  ASSERT_TRUE(pickle.write_string(std::string("a\0b", 3)));
  ASSERT_TRUE(pickle.write_bytes(raw, 2));
  // write_data and write_string each put a 4-byte length before their 3 bytes, giving 7, while
  // write_bytes adds its 2 bytes bare. The sum is 52.
  EXPECT_EQ(pickle.payload_size(), 4u + 4 + 8 + 8 + 4 + 8 + 7 + 7 + 2);

  const char* cursor = nullptr;
  int32_t i32;
  uint32_t u32;
  int64_t i64;
  uint64_t u64;
  float f;
  double d;
  std::string data, text;
  ASSERT_TRUE(pickle.read_int32(&cursor, &i32));
  ASSERT_TRUE(pickle.read_uint32(&cursor, &u32));
  ASSERT_TRUE(pickle.read_int64(&cursor, &i64));
  ASSERT_TRUE(pickle.read_uint64(&cursor, &u64));
  ASSERT_TRUE(pickle.read_float(&cursor, &f));
  ASSERT_TRUE(pickle.read_double(&cursor, &d));
  // A write_data field has the same layout as a string, so read_string can fetch it.
  ASSERT_TRUE(pickle.read_string(&cursor, &data));
  ASSERT_TRUE(pickle.read_string(&cursor, &text));
  EXPECT_EQ(i32, -5);
  EXPECT_EQ(u32, 0xfffffffeu);
  EXPECT_EQ(i64, -(int64_t{1} << 40));
  EXPECT_EQ(u64, ~uint64_t{0});
  EXPECT_EQ(f, 1.5f);
  EXPECT_EQ(d, -0.25);
  EXPECT_EQ(data, "\x07\x08\x09");
  EXPECT_EQ(text, std::string("a\0b", 3));
}

TEST(PickleTest, ShortReadsFailAtTheRightCursor) {
  struct Case {
    const char* what;
    std::vector<uint8_t> record;
    bool read_as_string;
    size_t cursor_after;  // payload bytes the failed read leaves behind it
  };
  const std::vector<Case> cases = {
      // 64-bit read with 4 bytes left: the cursor does not move.
      {"int64 over 4 bytes", {4, 0, 0, 0, 1, 2, 3, 4}, false, 0},
      // The length is consumed, its bytes are not there.
      {"string longer than payload", {6, 0, 0, 0, 3, 0, 0, 0, 'a', 'b'}, true, 4},
      // A length near 2^32 must not wrap the bounds check.
      {"string length 2^32-1", {5, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 'a'}, true, 4},
      {"string length cut short", {2, 0, 0, 0, 1, 0}, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HeapView heap(c.record);
    const char* cursor = nullptr;
    if (c.read_as_string) {
      std::string out = "unchanged";
      EXPECT_FALSE(heap.view->read_string(&cursor, &out));
      EXPECT_EQ(out, "unchanged");
    } else {
      int64_t out = 42;
      EXPECT_FALSE(heap.view->read_int64(&cursor, &out));
      EXPECT_EQ(out, 42);
    }
    // Even a failed read turns a null cursor into the payload start, so cursor_after 0 means
    // data() + 4 here, not null. With a length of 3 over "ab", the length is consumed and the
    // cursor stops at offset 4 + 4 = 8.
    EXPECT_EQ(cursor, heap.view->data() + heap.view->header_size() + c.cursor_after);
  }
}

TEST(PickleTest, CursorOutsideThePayloadReadsNothing) {
  HeapView heap(kExample);
  int32_t out = 0;
  const char* before = heap.copy.get();  // inside the header
  // Only a null cursor is moved to the payload start; one that points into the header is refused
  // and stays put.
  EXPECT_FALSE(heap.view->read_int32(&before, &out));
  EXPECT_EQ(before, heap.copy.get());
  const char* past = heap.end() + 1;
  EXPECT_FALSE(heap.view->read_int32(&past, &out));
}

TEST(PickleTest, TwelveByteHeaderKeepsTheOwnersWords) {
  Pickle pickle(12);
  // Bytes 4 to 11 lie between the size word and the payload. Later writes must leave them alone,
  // and the stored size does not count them.
  std::memcpy(pickle.mutable_data() + 4, "ABCDEFGH", 8);
  ASSERT_TRUE(pickle.write_uint32(0x11223344));
  const std::vector<uint8_t> expected = {4,   0,   0,   0,   'A',  'B',  'C',  'D',
                                         'E', 'F', 'G', 'H', 0x44, 0x33, 0x22, 0x11};
  EXPECT_EQ(bytes_of(pickle), expected);

  HeapView heap(expected);
  // The view finds the header size by subtraction: 16 bytes in all less a stored size of 4 gives
  // 12.
  EXPECT_EQ(heap.view->header_size(), 12u);
  const char* cursor = nullptr;
  uint32_t out = 0;
  EXPECT_TRUE(heap.view->read_uint32(&cursor, &out));
  EXPECT_EQ(out, 0x11223344u);
}

TEST(PickleTest, ViewCountsExtraLeadingBytesIntoTheHeader) {
  std::vector<uint8_t> bytes = kExample;
  bytes.insert(bytes.end(), {0xee, 0xee, 0xee});  // extra bytes after the record
  HeapView heap(bytes);
  // 17 bytes less the stored 10 gives 7. A view therefore needs the record's exact length, since
  // surplus bytes shift where the payload seems to start.
  EXPECT_EQ(heap.view->header_size(), 7u);
  EXPECT_EQ(heap.view->size(), bytes.size());
  // The payload is the last 10 bytes: it starts inside the written payload.
  const char* cursor = nullptr;
  uint32_t first = 0;
  ASSERT_TRUE(heap.view->read_uint32(&cursor, &first));
  EXPECT_EQ(first, 0x200u);  // bytes 7..10 are 00 02 00 00
}

TEST(PickleTest, ViewRefusesEveryWrite) {
  HeapView heap(kExample);
  Pickle& view = *heap.view;
  const char byte = 0;
  EXPECT_FALSE(view.write_int32(1));
  EXPECT_FALSE(view.write_uint32(1));
  EXPECT_FALSE(view.write_int64(1));
  EXPECT_FALSE(view.write_uint64(1));
  EXPECT_FALSE(view.write_float(1));
  EXPECT_FALSE(view.write_double(1));
  EXPECT_FALSE(view.write_bytes(&byte, 1));
  EXPECT_FALSE(view.write_string("x"));
  EXPECT_FALSE(view.write_data(&byte, 1));
  EXPECT_EQ(view.claim_bytes(1), nullptr);
  EXPECT_FALSE(view.resize(128));
  // A view gives out no writable pointer, so callers have to test for null before patching a
  // header through it.
  EXPECT_EQ(view.mutable_data(), nullptr);
  EXPECT_EQ(bytes_of(view), kExample);
}

// Bytes that cannot hold the record they claim: empty payload, no reads, and
// nothing read outside them (checked by the sanitizer build).
TEST(PickleTest, MalformedViewsReadNothing) {
  const std::vector<std::vector<uint8_t>> inputs = {
      {},
      {1, 0},
      {0, 0, 0},
      {5, 0, 0, 0, 1, 2, 3, 4},                 // stored size > length - 4
      {0xff, 0xff, 0xff, 0xff, 1, 2, 3, 4},     // stored size near 2^32
      {8, 0, 0, 0, 1, 2, 3, 4},                 // payload overlapping the size
  };
  for (const std::vector<uint8_t>& input : inputs) {
    SCOPED_TRACE(testing::PrintToString(input));
    HeapView heap(input);
    const Pickle& view = *heap.view;
    // A rejected record counts wholly as header: size() stays the input length and the payload is
    // empty. For a stored 5 in 8 bytes, the header would be 3, too short for the size word.
    EXPECT_EQ(view.payload_size(), 0u);
    EXPECT_EQ(view.size(), input.size());
    const char* cursor = nullptr;
    int32_t i32 = 0;
    std::string text;
    EXPECT_FALSE(view.read_int32(&cursor, &i32));
    EXPECT_FALSE(view.read_string(&cursor, &text));
    // The null cursor was set to the payload start, which for an empty payload is also the end.
    EXPECT_EQ(cursor, heap.end());
  }
}

TEST(PickleTest, RecordSizeNeedsTheWholeRecord) {
  struct Case {
    unsigned header_size;
    uint32_t stored;
    unsigned available;
    unsigned expected;
  };
  // The result is header plus stored size, or 0 when fewer bytes are available. With 4 + 10 = 14,
  // 14 bytes suffice and 13 do not. A wrapped sum of 1 would wrongly seem to fit in 100.
  const Case cases[] = {
      {4, 10, 14, 14},
      {4, 10, 13, 0},
      {12, 0, 12, 12},
      {12, 0, 11, 0},
      {4, 0xfffffffc, 100, 0},  // sum wraps to 0 in 32 bits
      {4, 0xfffffffd, 100, 0},  // sum wraps to 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.header_size << "+" << c.stored << " in "
                                    << c.available);
    // The buffer holds the header alone, even when more bytes are said to be available, so
    // record_size may look at nothing beyond it.
    std::vector<char> header(c.header_size);
    std::memcpy(header.data(), &c.stored, sizeof c.stored);
    EXPECT_EQ(Pickle::record_size(c.header_size, header.data(), c.available),
              c.expected);
  }
}

TEST(PickleTest, GrowthIsInvisibleInTheRecord) {
  Pickle pickle;
  std::vector<uint8_t> expected_payload;
  int64_t last_capacity = pickle.capacity();
  int reallocations = 0;
  for (uint32_t i = 0; i < 5000; ++i) {
    // Multiplying by an odd constant modulo 2^32 gives a different word for each index, so a lost
    // or misplaced word changes the comparison.
    ASSERT_TRUE(pickle.write_uint32(i * 2654435761u));
    const uint32_t value = i * 2654435761u;
    const auto* b = reinterpret_cast<const uint8_t*>(&value);
    expected_payload.insert(expected_payload.end(), b, b + 4);
    // A changed capacity is the outward sign that the buffer was replaced.
    if (pickle.capacity() != last_capacity) {
      ++reallocations;
      last_capacity = pickle.capacity();
    }
  }
  std::vector<uint8_t> expected(4);
  const uint32_t size = static_cast<uint32_t>(expected_payload.size());
  std::memcpy(expected.data(), &size, 4);
  expected.insert(expected.end(), expected_payload.begin(), expected_payload.end());
  EXPECT_EQ(bytes_of(pickle), expected);
  EXPECT_GE(pickle.capacity(), static_cast<int64_t>(pickle.size()));
  // The record ends at 4 + 20000 bytes. Doubling from 64 would get there in 9 steps, whereas
  // growing by a fixed small amount would take far more than 20.
  EXPECT_LT(reallocations, 20);  // geometric, not one per write
}

TEST(PickleTest, ResizeKeepsTheRecord) {
  Pickle pickle;
  ASSERT_TRUE(pickle.write_int32(1));
  EXPECT_FALSE(pickle.resize(7));  // below the record's 8 bytes
  EXPECT_EQ(pickle.capacity(), 64);
  ASSERT_TRUE(pickle.resize(8));
  EXPECT_EQ(pickle.capacity(), 8);
  // The buffer is exactly full at 8 bytes, so this write has to grow it.
  ASSERT_TRUE(pickle.write_int32(2));
  EXPECT_EQ(pickle.size(), 12u);
}

TEST(PickleTest, ClaimedBytesAreCountedAndFillable) {
  Pickle pickle;
  ASSERT_TRUE(pickle.write_int32(1));
  // The claimed bytes enter the payload size at once, before they are filled. They start at offset
  // 8, after the 4-byte header and the first integer.
  void* field = pickle.claim_bytes(4);
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field, pickle.data() + 8);
  std::memcpy(field, "wxyz", 4);
  EXPECT_EQ(pickle.payload_size(), 8u);
  EXPECT_EQ(std::string(pickle.data() + 8, 4), "wxyz");
}

// The record must stay under 4 GiB; refusals leave it as it was, and a data
// write leaves no orphaned length behind.
TEST(PickleTest, RefusesToReachFourGiB) {
  Pickle pickle;
  ASSERT_TRUE(pickle.write_int32(1));
  const std::vector<uint8_t> before = bytes_of(pickle);
  const char byte = 0;
  EXPECT_EQ(pickle.claim_bytes(0xfffffff8u), nullptr);  // 8 + that = 2^32
  // The source is a single byte, so the refusal has to come before anything is copied from it.
  EXPECT_FALSE(pickle.write_bytes(&byte, 0xffffffffu));
  EXPECT_FALSE(pickle.write_data(&byte, 0xfffffff4u));  // 8 + 4 + that = 2^32
  EXPECT_EQ(bytes_of(pickle), before);
  // The capacity shows that the refused calls did not grow the buffer either.
  EXPECT_EQ(pickle.capacity(), 64);
}

TEST(PickleTest, HeaderSmallerThanTheSizeWordIsACheckFailure) {
  // A header must have room for the 4-byte size word, so 3 is rejected in the constructor.
  EXPECT_THROW(Pickle(3), CheckException);
}

}  // namespace
}  // namespace base
