/*
 * Checks that a byte buffer owns its block alone: copies get a block of their own, moves hand the
 * block over and empty the source, and assigning a buffer to itself changes nothing. The tests
 * compare block addresses as well as contents, because contents alone cannot tell a copy from a
 * move.
 */
#include "base/byte_buffer.h"

#include <cstring>
#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace base {
namespace {

std::string contents(const ByteBuffer& buffer) {
  // The explicit size keeps zero bytes inside the buffer from ending the string.
  return std::string(reinterpret_cast<const char*>(buffer.data), buffer.size);
}

ByteBuffer make(const std::string& bytes) {
  return ByteBuffer(bytes.data(), bytes.size());
}

TEST(ByteBuffer, DefaultIsEmptyAndSizedOwnsABlock) {
  ByteBuffer empty;
  EXPECT_EQ(empty.data, nullptr);
  EXPECT_EQ(empty.size, 0u);

  ByteBuffer sized(64);
  ASSERT_NE(sized.data, nullptr);
  EXPECT_EQ(sized.size, 64u);
  std::memset(sized.data, 0x5a, sized.size);  // the whole block is writable
}

TEST(ByteBuffer, CopiesAreIndependent) {
  // The length 7 is needed because a string built from the bare literal would stop at the zero
  // after "abc".
  const ByteBuffer original = make(std::string("abc\0def", 7));
  ByteBuffer copy(original);
  ASSERT_NE(copy.data, original.data);
  EXPECT_EQ(contents(copy), std::string("abc\0def", 7));
  copy.data[0] = 'X';
  EXPECT_EQ(original.data[0], 'a');

  ByteBuffer assigned = make("longer contents");
  assigned = original;
  ASSERT_NE(assigned.data, original.data);
  EXPECT_EQ(contents(assigned), contents(original));

  const ByteBuffer empty;
  // Starts with a byte in it, so the assignment has to clear old contents.
  ByteBuffer from_empty = make("x");
  from_empty = empty;
  EXPECT_EQ(from_empty.size, 0u);
  ByteBuffer copy_of_empty(empty);
  EXPECT_EQ(copy_of_empty.size, 0u);
}

TEST(ByteBuffer, MoveLeavesTheSourceEmpty) {
  ByteBuffer source = make("payload");
  uint8_t* const block = source.data;

  ByteBuffer moved(std::move(source));
  EXPECT_EQ(moved.data, block);
  EXPECT_EQ(contents(moved), "payload");
  EXPECT_EQ(source.data, nullptr);
  EXPECT_EQ(source.size, 0u);

  ByteBuffer target = make("old");
  target = std::move(moved);
  EXPECT_EQ(target.data, block);
  EXPECT_EQ(contents(target), "payload");
  EXPECT_EQ(moved.data, nullptr);
  EXPECT_EQ(moved.size, 0u);
}

TEST(ByteBuffer, SelfAssignmentKeepsTheBlock) {
  ByteBuffer buffer = make("keep me");
  uint8_t* const block = buffer.data;
  ByteBuffer& alias = buffer;  // hides the self-assignment from the compiler

  buffer = alias;
  EXPECT_EQ(buffer.data, block);
  EXPECT_EQ(contents(buffer), "keep me");

  // Emptying the source, as an ordinary move does, would here wipe the buffer being assigned to.
  buffer = std::move(alias);
  EXPECT_EQ(buffer.data, block);
  EXPECT_EQ(contents(buffer), "keep me");
}

}  // namespace
}  // namespace base
