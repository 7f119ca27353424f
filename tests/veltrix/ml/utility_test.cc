/*
 * Checks the shape arithmetic behind the kernels: broadcasting rules, conversion between indices
 * and flat offsets, and padding. Shapes are aligned at their last dimension, and strides count
 * elements.
 */
#include "veltrix/ml/utility.h"

#include <gtest/gtest.h>

#include <vector>

#include "veltrix/ml/ml_test_util.h"

namespace {

using V = std::vector<int>;

TEST(Broadcast, CopyBroadcastable) {
  // The second shape must repeat as a whole block inside the first: leading ones are fine, but {3,
  // 1} would have to stretch its last extent and is refused.
  const struct {
    V a, b;
    bool expected;
  } cases[] = {
      {{2, 3, 4}, {4}, true},     {{2, 3, 4}, {3, 4}, true},  {{2, 3, 4}, {1, 3, 4}, true},
      {{2, 3, 4}, {1, 1, 4}, true}, {{2, 3, 4}, {3, 1}, false}, {{4}, {1, 3}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(ml::is_copy_broadcastable(c.a, c.b), c.expected);
}

TEST(Broadcast, GeneralBroadcastable) {
  // Aligned at the right, {2, 1, 4} and {1, 3, 1} give {2, 3, 4}.
  EXPECT_TRUE(ml::is_general_broadcastable({2, 1, 4}, {3, 1}, {2, 3, 4}));
  EXPECT_FALSE(ml::is_general_broadcastable({2, 1, 4}, {3, 1}, {2, 3, 5}));
  EXPECT_FALSE(ml::is_general_broadcastable({2, 1, 4}, {3, 1}, {3, 4}));
  EXPECT_FALSE(ml::is_general_broadcastable({2}, {3}, {3}));
  // An output extent is the broadcast one, never the input's 1 beside a
  // larger extent: the kernels would write past a smaller output.
  EXPECT_FALSE(ml::is_general_broadcastable({2, 3}, {1}, {2, 1}));
  EXPECT_FALSE(ml::is_general_broadcastable({2, 1}, {2, 3}, {2, 1}));
  EXPECT_TRUE(ml::is_general_broadcastable({2, 1}, {1, 3}, {2, 3}));
  // NumPy's zero extents: 0 against 1 broadcasts to 0.
  EXPECT_TRUE(ml::is_general_broadcastable({0, 3}, {1}, {0, 3}));
  EXPECT_FALSE(ml::is_general_broadcastable({0, 3}, {1}, {1, 3}));
}

TEST(Indices, StridesRavelUnravelAndBroadcastOffset) {
  EXPECT_EQ(ml::compute_strides({2, 3, 4}), (V{12, 4, 1}));
  EXPECT_EQ(ml::compute_strides({}), V{});
  EXPECT_EQ(ml::ravel_index({1, 2, 3}, {12, 4, 1}), 23);
  // The vector is sized beforehand, since its length gives the number of dimensions to fill.
  V index(3);
  // 23 / 12 = 1 leaves 11, and 11 / 4 = 2 leaves 3.
  ml::unravel_index(index, 23, {12, 4, 1});
  EXPECT_EQ(index, (V{1, 2, 3}));
  // Operand (3, 1) spread over (2, 3, 4): strides (1, 1) mark the extent 1.
  EXPECT_EQ(ml::broadcast_offset({1, 2, 3}, {1, 1}, 0), 2);
  EXPECT_EQ(ml::broadcast_offset({1, 2, 3}, {4, 1}, 5), (2 * 4 + 3) % 5);
  ml_test::expect_check([] { ml::ravel_index({1}, {1, 1}); }, "utility.cc",
                        "cumulative_shape.size() == dims");
  V empty;
  ml_test::expect_check([&] { ml::unravel_index(empty, 0, {}); }, "utility.cc", "dims > 0");
}

TEST(Padding, SamePaddingSplits) {
  using P = std::pair<std::pair<int, int>, std::pair<int, int>>;
  // 112 outputs span 111 * 2 + 3 = 225, one more than 224; the odd unit goes after.
  EXPECT_EQ(ml::same_padding(224, 224, 3, 3, 2, 2), (P{{0, 1}, {0, 1}}));
  EXPECT_EQ(ml::same_padding(224, 224, 3, 3, 1, 1), (P{{1, 1}, {1, 1}}));
  // The second extent's pair comes first. Extent 7 needs 3 * 2 + 4 - 7 = 3, split into 1 and 2.
  EXPECT_EQ(ml::same_padding(7, 8, 4, 1, 2, 2), (P{{0, 0}, {1, 2}}));
  ml_test::expect_check([] { ml::same_padding(4, 4, 2, 2, 0, 1); }, "utility.cc", "stride > 0");
}

}  // namespace
