// The interpreter's raw-domain routines and the hook that hands them over.
#include "interface/console/python_allocator.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstring>

namespace console {
namespace {

// The C library may answer a request for zero bytes with null, which a caller would take for lack
// of memory. These routines must return a real block that can be freed.
TEST(PythonAllocatorTest, ServesEveryRequestOfZeroBytesWithABlock) {
  void* block = python_raw_malloc(nullptr, 0);
  ASSERT_NE(block, nullptr);
  EXPECT_GE(malloc_usable_size(block), 1u);
  python_raw_free(nullptr, block);

  // Either factor alone can make the product zero, so both are tried.
  block = python_raw_calloc(nullptr, 0, 8);
  ASSERT_NE(block, nullptr);
  python_raw_free(nullptr, block);
  block = python_raw_calloc(nullptr, 8, 0);
  ASSERT_NE(block, nullptr);
  python_raw_free(nullptr, block);

  // realloc(p, 0) may free p and answer null; the block must survive.
  block = python_raw_malloc(nullptr, 16);
  ASSERT_NE(block, nullptr);
  // The mark shows that shrinking to zero keeps the first byte.
  std::memset(block, 'v', 16);
  block = python_raw_realloc(nullptr, block, 0);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(*static_cast<char*>(block), 'v');
  python_raw_free(nullptr, block);
}

TEST(PythonAllocatorTest, OtherwiseCallsTheAllocatorAsAsked) {
  auto* bytes = static_cast<unsigned char*>(python_raw_calloc(nullptr, 3, 5));
  ASSERT_NE(bytes, nullptr);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(bytes[i], 0) << i;
  bytes = static_cast<unsigned char*>(python_raw_realloc(nullptr, bytes, 4096));
  ASSERT_NE(bytes, nullptr);
  EXPECT_GE(malloc_usable_size(bytes), 4096u);
  // Byte 14 is the last of the 3 * 5 cleared ones, so growing the block has kept its old content.
  EXPECT_EQ(bytes[14], 0);
  python_raw_free(nullptr, bytes);
  python_raw_free(nullptr, nullptr);  // as free(nullptr)

  const RawAllocator& routines = python_raw_allocator();
  EXPECT_EQ(routines.ctx, nullptr);
  EXPECT_EQ(routines.malloc, &python_raw_malloc);
  EXPECT_EQ(routines.calloc, &python_raw_calloc);
  EXPECT_EQ(routines.realloc, &python_raw_realloc);
  EXPECT_EQ(routines.free, &python_raw_free);
}

// The setter leaves its results here for the test, which clears the count before use.
int setter_calls = 0;
const RawAllocator* handed_over = nullptr;

void counting_setter(const RawAllocator& allocator) {
  ++setter_calls;
  handed_over = &allocator;
}

TEST(PythonAllocatorTest, InstallsOnceUntilReset) {
  // An installation made earlier in the process would turn the first one below into a no-op.
  reset_python_allocator();
  const RawAllocatorSetter previous = set_python_allocator_setter(&counting_setter);
  setter_calls = 0;
  install_python_allocator();
  install_python_allocator();
  EXPECT_EQ(setter_calls, 1);
  // Compares addresses: the setter must get the one shared table, not a copy.
  EXPECT_EQ(handed_over, &python_raw_allocator());
  reset_python_allocator();
  // A second reset changes nothing; the next installation calls the setter just once more.
  reset_python_allocator();
  install_python_allocator();
  EXPECT_EQ(setter_calls, 2);
  // Clears the installed state before the former setter returns, so that later tests can install
  // afresh.
  reset_python_allocator();
  set_python_allocator_setter(previous);
}

}  // namespace
}  // namespace console
