#include "veltrix/sfm/fast_segment_test.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace veltrix::sfm::fast_segment_test {
namespace {

constexpr int kOffsets[kCircle][2] = {{0, 3},   {1, 3},   {2, 2},   {3, 1},  {3, 0},   {3, -1},
                                      {2, -2},  {1, -3},  {0, -3},  {-1, -3}, {-2, -2}, {-3, -1},
                                      {-3, 0},  {-3, 1},  {-2, 2},  {-1, 3}};

// The definition, pixel by pixel: 9 cyclically consecutive circle pixels
// all above centre + threshold, or all below centre - threshold.
bool is_segment(const unsigned char* centre, const std::array<int, kCircle>& offsets,
                int threshold) {
  for (int sign : {1, -1})
    for (int start = 0; start < kCircle; ++start) {
      bool run = true;
      for (int k = 0; k < 9 && run; ++k) {
        const int d = centre[offsets[(start + k) % kCircle]] - *centre;
        run = sign * d > threshold;
      }
      if (run) return true;
    }
  return false;
}

TEST(FastSegmentTest, ChosenBodyAndTwinFollowTheDefinition) {
  const Choice chosen = choose();
#if defined(__aarch64__)
  EXPECT_STREQ(chosen.name, "neon");
#else
  EXPECT_STREQ(chosen.name, "twin");
#endif
  constexpr int kStride = 48;
  std::array<int, kCircle> offsets;
  for (int i = 0; i < kCircle; ++i) offsets[i] = kOffsets[i][1] * kStride + kOffsets[i][0];
  std::mt19937 rng(7);
  // Few grey levels, so that runs of 9 and ties at the threshold both occur,
  // and the extremes, where a sum would overflow a byte.
  const unsigned char levels[] = {0, 1, 60, 61, 120, 200, 254, 255};
  int segments = 0, others = 0;
  for (int threshold : {0, 1, 59, 60, 200, 254}) {
    for (int trial = 0; trial < 200; ++trial) {
      std::vector<unsigned char> image(kStride * 7);
      const bool flat = trial % 2 == 0;
      for (unsigned char& p : image) p = levels[rng() % (flat ? 2 : 8) + (flat ? 2 : 0)];
      const unsigned char* centre = image.data() + 3 * kStride + 3;
      unsigned char want[kBytes], got[kBytes];
      twin::segment_test(centre, offsets, threshold, want);
      chosen.body(centre, offsets, threshold, got);
      for (int i = 0; i < kBytes; ++i) {
        SCOPED_TRACE("threshold " + std::to_string(threshold) + " pixel " + std::to_string(i));
        const bool expected = is_segment(centre + i, offsets, threshold);
        ASSERT_EQ(want[i] != 0, expected);
        ASSERT_EQ(got[i] != 0, expected);
        ++(expected ? segments : others);
      }
    }
  }
  // Both answers, or the table shows nothing.
  EXPECT_GT(segments, 1000);
  EXPECT_GT(others, 1000);
}

}  // namespace
}  // namespace veltrix::sfm::fast_segment_test
