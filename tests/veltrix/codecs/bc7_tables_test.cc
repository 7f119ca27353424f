/*
 * Checks the constant BC7 tables for internal consistency: partitions against their anchors, mode
 * layouts against the block size, and the search order against the filter that prunes it.
 */
#include "veltrix/codecs/bc7_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace codecs {
namespace {

TEST(BC7Tables, EveryPartitionUsesItsSubsetsAndStartsInSubsetZero) {
  for (uint32_t p = 0; p < 64; ++p) {
    std::set<int> two(kBC7Partition2[p], kBC7Partition2[p] + 16);
    std::set<int> three(kBC7Partition3[p], kBC7Partition3[p] + 16);
    EXPECT_EQ(two, (std::set<int>{0, 1})) << p;
    EXPECT_EQ(three, (std::set<int>{0, 1, 2})) << p;
    EXPECT_EQ(kBC7Partition2[p][0], 0) << p;
    EXPECT_EQ(kBC7Partition3[p][0], 0) << p;
  }
}

TEST(BC7Tables, EachAnchorLiesInItsSubset) {
  for (uint32_t p = 0; p < 64; ++p) {
    EXPECT_EQ(kBC7Partition2[p][bc7_anchor(2, p, 1)], 1) << p;
    EXPECT_EQ(kBC7Partition3[p][bc7_anchor(3, p, 1)], 1) << p;
    EXPECT_EQ(kBC7Partition3[p][bc7_anchor(3, p, 2)], 2) << p;
    // Subset 0 is anchored at texel 0, which is why each partition has to start in subset 0.
    EXPECT_EQ(bc7_anchor(2, p, 0), 0u);
  }
}

TEST(BC7Tables, ModesFillExactly128Bits) {
  const uint32_t expected_subsets[8] = {3, 2, 3, 2, 1, 1, 1, 2};
  for (uint32_t mode = 0; mode < 8; ++mode) {
    const BC7ModeInfo& m = kBC7Modes[mode];
    EXPECT_EQ(m.subsets, expected_subsets[mode]);
    const uint32_t endpoints = 2 * m.subsets;
    // The mode prefix takes mode + 1 bits, and each subset's anchor index is stored one bit short,
    // hence the subtraction. Mode 1: 2 + 6 + 4 * 18 + 2 + 48 - 2 = 128.
    const uint32_t bits = mode + 1 + m.partition_bits + m.rotation_bits + m.selection_bits +
                          endpoints * (3 * m.color_bits + m.alpha_bits) + endpoints * m.endpoint_pbits +
                          m.subsets * m.shared_pbits + 16 * m.index_bits - m.subsets +
                          (m.index_bits2 != 0 ? 16 * m.index_bits2 - 1 : 0);
    EXPECT_EQ(bits, 128u) << "mode " << mode;
  }
}

TEST(BC7Tables, PartitionOrderIsAPermutation) {
  std::set<int> seen(kBC7PartitionOrder, kBC7PartitionOrder + 64);
  EXPECT_EQ(seen.size(), 64u);
  // With 64 distinct values, a largest value of 63 leaves no gap between 0 and 63.
  EXPECT_EQ(*seen.rbegin(), 63);
}

TEST(BC7Tables, FilterAfterWinnerZero) {
  for (uint32_t position : {14u, 18u, 19u, 24u, 26u, 27u, 34u})
    EXPECT_FALSE(bc7_partition_admitted(position, 0)) << position;
  for (uint32_t position : {0u, 13u, 15u, 20u, 29u, 33u, 35u})
    EXPECT_TRUE(bc7_partition_admitted(position, 0)) << position;
  // Positions 14 and 34 were refused above, so admission depends on the winner so far and not on
  // the position alone.
  EXPECT_TRUE(bc7_partition_admitted(14, 21));
  EXPECT_TRUE(bc7_partition_admitted(34, 26));
}

}  // namespace
}  // namespace codecs
