// The processor's (or emulator's) SME and SME2 instructions that the
// matrix kernels rest on, against hand-computed results: a kernel test
// that fails beside a failing case here points at the processor model.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "base/cpu_features.h"

extern "C" {
int64_t veltrix_probe_svl_bytes();
void veltrix_probe_smopa(const int8_t* zn, const int8_t* zm, int32_t* tile);
void veltrix_probe_sme2_moves(const int32_t* in, int64_t count, int32_t* rows, int32_t* columns,
                              int32_t* slices);
}

namespace {

// Lane i of the left operand pairs with row i of the tile, lane j of the
// right one with column j; each lane sums its four byte products in 32 bits.
TEST(SmeInstructions, SmopaSumsFourBytePairsPerLane) {
  if (!base::has_armv8_sme()) GTEST_SKIP() << "no SME";
  const int64_t svl = veltrix_probe_svl_bytes();
  const int64_t side = svl / 4;
  std::vector<int8_t> zn(svl, 0), zm(svl, 0);
  const int8_t left[3][4] = {{1, 2, 3, 4}, {-1, -2, -3, -4}, {-128, -128, -128, -128}};
  const int8_t right[3][4] = {{5, 6, 7, 8}, {127, -128, 1, 0}, {-128, -128, -128, -128}};
  for (int g = 0; g < 3; ++g)
    for (int t = 0; t < 4; ++t) {
      zn[4 * g + t] = left[g][t];
      zm[4 * g + t] = right[g][t];
    }
  std::vector<int32_t> tile(side * side, -1);
  veltrix_probe_smopa(zn.data(), zm.data(), tile.data());
  struct Case {
    int row, column;
    int32_t want;
  };
  const Case cases[] = {
      {0, 0, 70},   {0, 1, -126}, {1, 0, -70},     {1, 1, 126},
      {0, 2, -1280}, {2, 0, -3328}, {2, 2, 65536}, {2, 1, -128 * 127 + 128 * 128 - 128},
      {3, 3, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(tile[c.row * side + c.column], c.want) << c.row << " " << c.column;
  for (int64_t i = 3; i < side; ++i)
    for (int64_t j = 0; j < side; ++j) ASSERT_EQ(tile[i * side + j], 0) << i << " " << j;
}

// A counter predicate of 4·SVLs − 3 lanes over four vectors, a four-vector
// load and store under it, and the multi-vector moves between vectors and
// ZA slices, horizontal and vertical.
TEST(SmeInstructions, Sme2MultiVectorFormsKeepLaneOrder) {
  if (!base::has_armv8_sme2()) GTEST_SKIP() << "no SME2";
  const int64_t side = veltrix_probe_svl_bytes() / 4;
  const int64_t count = 4 * side - 3;
  std::vector<int32_t> in(4 * side);
  for (int64_t i = 0; i < 4 * side; ++i) in[i] = static_cast<int32_t>(i + 1);
  std::vector<int32_t> rows(4 * side, -7), columns(4 * side, -7), slices(4 * side, -7);
  veltrix_probe_sme2_moves(in.data(), count, rows.data(), columns.data(), slices.data());
  for (int64_t i = 0; i < 4 * side; ++i) {
    // Lanes past the counter are neither loaded nor stored.
    EXPECT_EQ(rows[i], i < count ? in[i] : -7) << i;
    EXPECT_EQ(slices[i], i < count ? in[i] : 0) << i;
  }
  // Vertical slice k of ZA1.S: lane 0 is lane k of ZA row 1, the rest of the
  // tile is zero.
  for (int64_t k = 0; k < 4; ++k)
    for (int64_t lane = 0; lane < side; ++lane)
      EXPECT_EQ(columns[k * side + lane], lane == 0 ? side + k + 1 : 0) << k << " " << lane;
}

}  // namespace
