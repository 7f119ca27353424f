// SQLite's memory routines over the program's allocator.
#include "interface/console/sqlite_allocator.h"

#include <gtest/gtest.h>

#include <cstring>

namespace console {
namespace {

TEST(SqliteAllocatorTest, RoundsUpToAtLeastEightBytes) {
  const sqlite3_mem_methods& methods = sqlite_memory_methods();
  // Eight is a minimum and not a multiple: 9 stays 9.
  const int cases[][2] = {{0, 8}, {1, 8}, {8, 8}, {9, 9}, {4096, 4096}};
  for (const auto& [size, rounded] : cases) EXPECT_EQ(methods.xRoundup(size), rounded) << size;
}

TEST(SqliteAllocatorTest, ServesBlocksFromTheAllocator) {
  const sqlite3_mem_methods& methods = sqlite_memory_methods();
  // SQLite passes pAppData to xInit and xShutdown, and it is null here, so both get nullptr.
  EXPECT_EQ(methods.xInit(nullptr), SQLITE_OK);
  EXPECT_EQ(methods.pAppData, nullptr);
  auto* block = static_cast<char*>(methods.xMalloc(24));
  ASSERT_NE(block, nullptr);
  // At least, because an allocator may hand out more than was asked for.
  EXPECT_GE(methods.xSize(block), 24);
  // Seven bytes take in the terminating null, which the string comparison after xRealloc needs.
  std::memcpy(block, "sqlite", 7);
  block = static_cast<char*>(methods.xRealloc(block, 1000));
  ASSERT_NE(block, nullptr);
  EXPECT_GE(methods.xSize(block), 1000);
  EXPECT_STREQ(block, "sqlite");
  methods.xFree(block);
  methods.xShutdown(nullptr);
}

}  // namespace
}  // namespace console
