#include "veltrix/hdr/fast_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace veltrix::hdr {
namespace {

TEST(FastMathTest, SeriesTables) {
  const float log2_values[] = {0.58496249f, 0.96179670f, -0.32059890f, 0.14248841f, -0.07124420f};
  const float exp2_values[] = {1.0f, 0.69314718f, 0.24022651f, 0.05550411f, 0.00961813f};
  for (int i = 0; i < 5; ++i) {
    EXPECT_NEAR(log2_series[i], log2_values[i], 1e-7f) << i;
    EXPECT_NEAR(exp2_series[i], exp2_values[i], 1e-7f) << i;
  }
}

TEST(FastMathTest, PowersOfTwo) {
  EXPECT_EQ(fast_exp2(0.0f), 1.0f);
  EXPECT_EQ(fast_exp2(1.0f), 2.0f);
  EXPECT_EQ(fast_exp2(-3.0f), 0.125f);
  EXPECT_NEAR(fast_exp2(-1.5f), 0.35357f, 2e-5f);
  // The series stops at the fourth power: up to 2.5e-3 off near |f| = 1.
  for (float t = -20.0f; t <= 20.0f; t += 0.37f)
    EXPECT_NEAR(fast_exp2(t) / std::exp2(t), 1.0f, 2.5e-3f) << t;
}

// n is not clamped: from 128 on it carries out of the exponent field into
// the sign bit, below -126 it borrows from it, and beyond the int32 range the
// conversion saturates (the whole-number t have f = 0, so the series is 1).
TEST(FastMathTest, PowersOfTwoOutOfRange) {
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    float t;
    uint32_t bits;
  } cases[] = {
      {127.0f, 0x7f000000u},      // 2^127
      {-126.0f, 0x00800000u},     // 2^-126
      {-127.0f, 0x00000000u},     // exponent field 0: +0
      {128.0f, 0x7f800000u},      // +infinity
      {129.0f, 0x80000000u},      // -0
      {130.0f, 0x80800000u},      // -2^-126
      {-128.0f, 0xff800000u},     // -infinity
      {16777218.0f, 0x40800000u}, // n = 2^24 + 2 wraps to 2: 4
      {3e9f, 0x3f000000u},        // n saturates at 2^31 - 1: 0.5
      {-3e9f, 0x3f800000u},       // n saturates at -2^31: 1
  };
  for (const auto& c : cases) {
    uint32_t bits;
    const float value = fast_exp2(c.t);
    std::memcpy(&bits, &value, sizeof bits);
    EXPECT_EQ(bits, c.bits) << c.t;
  }
  for (float t : {std::numeric_limits<float>::quiet_NaN(), inf, -inf})
    EXPECT_TRUE(std::isnan(fast_exp2(t))) << t;
}

TEST(FastMathTest, Powers) {
  EXPECT_NEAR(fast_pow(1.0f, 1.0f), 1.00114f, 1e-5f);
  EXPECT_NEAR(fast_pow(3.0f, 2.0f), 8.999998f, 1e-4f);
  EXPECT_NEAR(fast_pow(100.0f, 0.3f), 3.98107f, 1e-3f);
  EXPECT_NEAR(fast_pow(-100.0f, 0.3f), 3.98107f, 1e-3f);  // sign ignored
  EXPECT_EQ(fast_pow(0.0f, 0.5f), 0.0f);
  EXPECT_EQ(fast_pow(1e-40f, 0.5f), 0.0f);  // subnormal
  EXPECT_EQ(fast_pow_add(0.0f, 0.5f, 7.0f), 7.0f);
  // A NaN exponent clamps to 2^127.
  EXPECT_EQ(fast_pow(2.0f, std::numeric_limits<float>::quiet_NaN()), std::ldexp(1.0f, 127));
  for (float x = 0.01f; x < 1000.0f; x *= 1.7f)
    EXPECT_NEAR(fast_pow(x, 0.6f) / std::pow(x, 0.6f), 1.0f, 3e-3f) << x;
}

}  // namespace
}  // namespace veltrix::hdr
