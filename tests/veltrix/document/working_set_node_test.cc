// Working-set statistics from a workload's samples.
#include "veltrix/document/working_set_node.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace veltrix {
namespace {

TEST(WorkingSetNodeTest, StatisticsOfSamples) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    std::vector<int64_t> samples;
    int64_t minimum, maximum, median, mean;
    double stddev;  // NaN: not a number expected
  };
  const Case cases[] = {
      {{100, 300, 200, 400}, 100, 400, 250, 250, std::sqrt(50000.0 / 3.0)},  // ~129.1
      {{7, 1, 4}, 1, 7, 4, 4, 3.0},
      {{1, 2}, 1, 2, 1, 1, 1.0},  // median and mean truncated
      {{5}, 5, 5, 5, 5, std::nan("")},
      // Differences whose squares overflow 64-bit integers.
      {{0, 10000000000}, 0, 10000000000, 5000000000, 5000000000, 7071067811.865475},
      // Two middle values whose sum overflows 64-bit integers.
      {{kMax, kMax - 1}, kMax - 1, kMax, kMax - 1, kMax - 1, 1.0},
  };
  for (const Case& c : cases) {
    auto* node = new WorkingSetNode();
    node->set_samples(c.samples);
    EXPECT_EQ(node->minimum, c.minimum) << c.samples.size();
    EXPECT_EQ(node->maximum, c.maximum);
    EXPECT_EQ(node->median, c.median);
    EXPECT_EQ(node->mean, c.mean);
    if (std::isnan(c.stddev))
      EXPECT_TRUE(std::isnan(node->stddev));
    else
      EXPECT_NEAR(node->stddev, c.stddev, c.stddev * 1e-12);
    EXPECT_EQ(node->sizes, c.samples);  // in the order taken
    node->release();
  }
}

}  // namespace
}  // namespace veltrix
