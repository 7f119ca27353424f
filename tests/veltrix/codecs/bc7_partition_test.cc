#include "veltrix/codecs/bc7_partition.h"

#include <gtest/gtest.h>

#include "veltrix/codecs/bc7_encoder.h"
#include "veltrix/codecs/bc7_tables.h"

namespace codecs {
namespace {

const uint32_t kWeights[4] = {128, 64, 16, 32};

// Two flat colours laid out as two-subset partition p: estimate 0 there.
void two_colours(uint32_t p, uint8_t pixels[64]) {
  const uint8_t colors[2][4] = {{200, 30, 40, 255}, {10, 220, 90, 128}};
  for (uint32_t t = 0; t < 16; ++t)
    for (int c = 0; c < 4; ++c) pixels[4 * t + c] = colors[kBC7Partition2[p][t]][c];
}

TEST(BC7Partition, LimitBelowTwoReturnsZero) {
  uint8_t pixels[64];
  two_colours(13, pixels);
  BC7EncodeParams params;
  for (uint32_t limit : {0u, 1u}) {
    params.partition_limit = limit;
    EXPECT_EQ(bc7_estimate_partition(pixels, params, kWeights, 1), 0u) << limit;
  }
  params.partition_limit = 2;
  EXPECT_EQ(bc7_estimate_partition(pixels, params, kWeights, 1), 13u);
}

TEST(BC7Partition, ExactEstimateWinsAndTiesKeepTheFirst) {
  uint8_t pixels[64];
  BC7EncodeParams params;
  params.partition_limit = 64;
  params.partition_filter = false;
  for (uint32_t mode : {1u, 7u})
    for (uint32_t p : {13u, 2u, 30u, 45u, 61u}) {
      two_colours(p, pixels);
      EXPECT_EQ(bc7_estimate_partition(pixels, params, kWeights, mode), p) << "mode " << mode;
    }
  // A flat block estimates 0 everywhere: the first candidate stays.
  for (int i = 0; i < 64; ++i) pixels[i] = static_cast<uint8_t>(i % 4 == 3 ? 255 : 77);
  EXPECT_EQ(bc7_estimate_partition(pixels, params, kWeights, 1), 0u);
}

TEST(BC7Partition, FilterEndsTheSearchAtPosition34) {
  // Partition 61 is examined last; only the unfiltered search reaches it.
  uint8_t pixels[64];
  two_colours(61, pixels);
  BC7EncodeParams params;
  params.partition_limit = 64;
  params.partition_filter = false;
  EXPECT_EQ(bc7_estimate_partition(pixels, params, kWeights, 1), 61u);
  params.partition_filter = true;
  EXPECT_NE(bc7_estimate_partition(pixels, params, kWeights, 1), 61u);
  // With the front end's limit of 32, positions 32 and beyond are never seen.
  two_colours(33, pixels);
  params.partition_limit = 32;
  params.partition_filter = false;
  EXPECT_NE(bc7_estimate_partition(pixels, params, kWeights, 1), 33u);
}

}  // namespace
}  // namespace codecs
