#include "veltrix/workload/cpu/log_mel_transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "base/cpu_features.h"

namespace {

// The vector body against the scalar transform, float for float, on frames
// of ordinary, tiny (subnormal products), huge (overflowing sums) and
// non-finite samples.
TEST(LogMelTransformTest, VectorDftGivesTheScalarFloats) {
  if (!base::has_avx2()) GTEST_SKIP() << "no AVX2";
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> real(-1.0f, 1.0f);
  const float scales[] = {1.0f, 1e-38f, 3e37f};
  for (int trial = 0; trial < 60; ++trial) {
    float in[25];
    for (float& x : in) x = real(rng) * scales[trial % 3];
    if (trial % 10 == 7) in[trial % 25] = std::numeric_limits<float>::infinity();
    if (trial % 10 == 9) in[3] = std::nanf("");
    float scalar[50], vector[50];
    veltrix::log_mel_dft(in, 25, scalar);
    veltrix::log_mel_dft25_avx2(in, vector);
    for (int i = 0; i < 50; ++i)
      ASSERT_TRUE(scalar[i] == vector[i] || (std::isnan(scalar[i]) && std::isnan(vector[i])))
          << "trial " << trial << " value " << i << ": " << scalar[i] << " " << vector[i];
  }
}

}  // namespace
