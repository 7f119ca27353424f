/*
 * Tests how cache sizes and sharing counts are read from a sysfs-style listing. The tests build
 * small cpu0 cache trees under a scratch root with write_index, pass that root to read_cache_sizes
 * and compare the ProcessorInfo it fills. Processor list parsing is tested separately, since it
 * yields the sharing counts. The last test, built for x86-64 only, asks the running machine
 * instead of a scratch tree.
 */
#include "base/gadget/topology/cache_sizes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/gadget/system.h"
#include "gadget_test_support.h"

namespace base {
namespace {

using gadget_test::missing_root;
using gadget_test::ScratchRoot;

// An empty size or shared leaves that file out altogether instead of writing a blank one, which is
// how the tests model an absent entry.
void write_index(const ScratchRoot& root, int index, const std::string& level,
                 const std::string& type, const std::string& size, const std::string& shared) {
  const std::string dir = "sys/devices/system/cpu/cpu0/cache/index" + std::to_string(index) + "/";
  root.write(dir + "level", level + "\n");
  root.write(dir + "type", type + "\n");
  if (!size.empty()) root.write(dir + "size", size + "\n");
  if (!shared.empty()) root.write(dir + "shared_cpu_list", shared + "\n");
}

// "0-3,8,10-11" gives 4 + 1 + 2 = 7. One bad part voids the whole list: "0," counts 0, not 1, and
// the ten-digit number is refused although it would fit in 32 bits.
TEST(CacheSizesTest, CountsProcessorLists) {
  const struct {
    const char* list;
    uint32_t count;
  } cases[] = {
      {"0", 1},     {"0-1", 2},   {"0-1,8-9", 4}, {"0-3,8,10-11", 7}, {"", 0},
      {"3-1", 0},   {"0,", 0},    {"a", 0},       {"0-", 0},          {"1234567890", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(processor_list_count(c.list), c.count) << c.list;
}

TEST(CacheSizesTest, ReadsEachLevelFromTheListing) {
  ScratchRoot root;
  write_index(root, 0, "1", "Data", "32K", "0-1");
  write_index(root, 1, "1", "Instruction", "32K", "0-1");
  write_index(root, 2, "2", "Unified", "1024K", "0-1");
  write_index(root, 3, "3", "Unified", "36M", "0-15");
  ProcessorInfo info;
  read_cache_sizes(info, root.path());
  EXPECT_EQ(info.l1d_cache_size, 32u * 1024);
  EXPECT_EQ(info.l1i_cache_size, 32u * 1024);
  EXPECT_EQ(info.l2_cache_size, 1024u * 1024);
  EXPECT_EQ(info.l3_cache_size, 36u * 1024 * 1024);
  EXPECT_EQ(info.l4_cache_size, 0u);
  EXPECT_EQ(info.l1d_cache_sharing, 2u);
  EXPECT_EQ(info.l2_cache_sharing, 2u);
  EXPECT_EQ(info.l3_cache_sharing, 16u);
}

TEST(CacheSizesTest, SkipsMalformedIndexesAndKeepsMissingSharingUndetermined) {
  ScratchRoot root;
  write_index(root, 0, "1", "Data", "32Q", "0");        // unknown unit
  write_index(root, 1, "1", "Instruction", "", "0");    // no size
  write_index(root, 2, "2", "Unified", "99999999999K", "0");  // too large
  write_index(root, 3, "3", "Unified", "8192K", "");    // no list
  ProcessorInfo info;
  // The three rejected indexes must not end the scan, because index 3 after them still has to be
  // read.
  read_cache_sizes(info, root.path());
  EXPECT_EQ(info.l1d_cache_size, 0u);
  EXPECT_EQ(info.l1i_cache_size, 0u);
  EXPECT_EQ(info.l2_cache_size, 0u);
  EXPECT_EQ(info.l3_cache_size, 8192u * 1024);
  EXPECT_EQ(info.l3_cache_sharing, 0u);

  // With no listing at all, the size keeps its initial 0.
  ProcessorInfo untouched;
  read_cache_sizes(untouched, missing_root());
  EXPECT_EQ(untouched.l2_cache_size, 0u);
}

#if defined(__x86_64__)
TEST(CacheSizesTest, ThisX86MachineReportsItsCaches) {
  if (!std::filesystem::exists("/sys/devices/system/cpu/cpu0/cache/index0/size"))
    GTEST_SKIP() << "no cache listing";
  const BaseSystem& system = *current_system();
  EXPECT_GT(system.l1d_cache_size(), 0u);
  EXPECT_GT(system.l2_cache_size(), 0u);
}
#endif

}  // namespace
}  // namespace base
