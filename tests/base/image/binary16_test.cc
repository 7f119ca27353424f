#include "base/image/twin/binary16.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using base::twin::binary16_fma;
using base::twin::to_binary16;

TEST(Binary16Test, RoundsToNearestEvenAndOverflowsAt65520) {
  struct Case {
    double in;
    float out;
  };
  const Case cases[] = {
      {1.0, 1.0f},
      {2049.0, 2048.0f},  // tie between 2048 and 2050: even
      {2051.0, 2052.0f},  // tie between 2050 and 2052: even
      {0.1, 0.0999755859375f},
      {255.75, 255.75f},
      {65504.0, 65504.0f},
      {65519.99, 65504.0f},
      {std::ldexp(1.0, -25), 0.0f},                     // half the smallest subnormal: even
      {3.0 * std::ldexp(1.0, -26), std::ldexp(1.0f, -24)},
      {std::ldexp(1.0, -14) * 1.00048828125, std::ldexp(1.0f, -14)},  // normal range tie
  };
  for (const Case& k : cases) {
    EXPECT_EQ(to_binary16(k.in), k.out) << k.in;
    EXPECT_EQ(to_binary16(-k.in), -k.out) << -k.in;
  }
  EXPECT_EQ(to_binary16(65520.0), std::numeric_limits<float>::infinity());
  EXPECT_EQ(to_binary16(-70000.0), -std::numeric_limits<float>::infinity());
  EXPECT_TRUE(std::signbit(to_binary16(-0.0)));
  EXPECT_TRUE(std::isnan(to_binary16(std::nan(""))));
}

TEST(Binary16Test, FusedMultiplyAddRoundsOnce) {
  // a * b + c = 1 + 2^-11 + 2^-31, just above the tie between 1 and
  // 1 + 2^-10; rounding to single precision first would land on the tie and
  // then on 1.
  const float a = 1.0f + std::ldexp(1.0f, -10);
  const float b = -(std::ldexp(1.0f, -11) - std::ldexp(1.0f, -21));
  EXPECT_EQ(binary16_fma(a, b, a), a);
  EXPECT_EQ(binary16_fma(2.0f, 3.0f, 0.5f), 6.5f);
  EXPECT_EQ(binary16_fma(256.0f, 256.0f, 0.0f), std::numeric_limits<float>::infinity());
  EXPECT_EQ(binary16_fma(0.5f, 0.25f, -0.125f), 0.0f);
}

}  // namespace
