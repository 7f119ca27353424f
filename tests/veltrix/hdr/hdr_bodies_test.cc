// Every instruction-set body of the HDR engine against the twin, bit for
// bit, on rows of every length around the vector steps, with the edge
// values (NaN, infinities, signed zeros, out-of-range powers) that the
// instruction sets treat differently. Runs on x86 (AVX2, AVX-512 where
// present) and, cross-built, on aarch64 under qemu (Advanced SIMD).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "base/cpu_features.h"
#include "veltrix/hdr/fast_math.h"
#include "veltrix/hdr/hdr_bodies.h"

namespace veltrix::hdr {
namespace {

const HDRBodies kTwin = {twin::threshold_row,    twin::downsample_row,   twin::difference_row,
                         twin::accumulate_row,   twin::exponentials_row, twin::luminance_row,
                         twin::tone_map_row,     "twin"};

// The bodies this processor can run, besides the twin.
std::vector<HDRBodies> fast_bodies() {
  std::vector<HDRBodies> sets;
#if defined(__x86_64__)
  sets.push_back({avx2::threshold_row, avx2::downsample_row, avx2::difference_row,
                  avx2::accumulate_row, avx2::exponentials_row, avx2::luminance_row,
                  avx2::tone_map_row, "avx2"});
  if (base::has_avx512f() && base::has_avx512bw())
    sets.push_back({avx512::threshold_row, avx512::downsample_row, avx512::difference_row,
                    avx512::accumulate_row, avx512::exponentials_row, avx2::luminance_row,
                    avx512::tone_map_row, "avx512"});
#elif defined(__aarch64__)
  sets.push_back({neon::threshold_row, neon::downsample_row, neon::difference_row,
                  twin::accumulate_row, neon::exponentials_row, neon::luminance_row,
                  neon::tone_map_row, "neon"});
#endif
  return sets;
}

// Lengths around every step of every body (64, 32, 16, 8, 4 and single
// pixels), and a long row.
const int kWidths[] = {0,  1,  3,  4,  5,  7,  8,  9,  12, 15,  16,  17,  20,   31,
                       32, 33, 47, 48, 63, 64, 65, 79, 96, 127, 128, 129, 2001, 5003};

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Equal bits, or both NaN (payloads differ between instruction sets).
bool same(float a, float b) {
  return (std::isnan(a) && std::isnan(b)) || bits_of(a) == bits_of(b);
}

std::string describe(float v) {
  char text[64];
  std::snprintf(text, sizeof text, "%g (0x%08x)", v, bits_of(v));
  return text;
}

::testing::AssertionResult same_floats(const std::vector<float>& a, const std::vector<float>& b) {
  for (size_t i = 0; i < a.size(); ++i)
    if (!same(a[i], b[i]))
      return ::testing::AssertionFailure()
             << "sample " << i << ": " << describe(a[i]) << " against " << describe(b[i]);
  return ::testing::AssertionSuccess();
}

std::vector<uint8_t> random_bytes(std::mt19937& rng, size_t n) {
  std::vector<uint8_t> bytes(n);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

class HDRBodiesTest : public ::testing::Test {
 protected:
  std::mt19937 rng_{403};
  std::vector<HDRBodies> bodies_ = fast_bodies();
};

TEST_F(HDRBodiesTest, ChooserNamesTheBody) {
  const std::string name = hdr_bodies().name;
#if defined(__x86_64__)
  EXPECT_EQ(name, base::has_avx512f() && base::has_avx512bw() ? "avx512" : "avx2");
#elif defined(__aarch64__)
  EXPECT_EQ(name, "neon");
#endif
}

TEST_F(HDRBodiesTest, BitmapsHalvingsAndDifferences) {
  for (const HDRBodies& body : bodies_) {
    for (int width : kWidths) {
      SCOPED_TRACE(std::string(body.name) + " width " + std::to_string(width));
      const std::vector<uint8_t> in = random_bytes(rng_, width);
      for (int median : {0, 1, 127, 200, 254, 255}) {
        std::vector<uint8_t> want(width + 1, 7), got(width + 1, 7);
        kTwin.threshold(in.data(), want.data(), width, static_cast<uint8_t>(median));
        body.threshold(in.data(), got.data(), width, static_cast<uint8_t>(median));
        EXPECT_EQ(want, got) << "median " << median;
      }
      // Full-range bytes: every 2 x 2 sum up to 1020.
      std::vector<uint8_t> top = random_bytes(rng_, 2 * width), bottom = random_bytes(rng_, 2 * width);
      if (width > 2) top[0] = top[1] = bottom[0] = bottom[1] = 255;
      std::vector<uint8_t> want(width + 1, 7), got(width + 1, 7);
      kTwin.downsample(top.data(), bottom.data(), want.data(), width);
      body.downsample(top.data(), bottom.data(), got.data(), width);
      EXPECT_EQ(want, got);
      // Differences of arbitrary bytes, not only of 0 and 1.
      const std::vector<uint8_t> a = random_bytes(rng_, width), b = random_bytes(rng_, width);
      EXPECT_EQ(kTwin.difference(a.data(), b.data(), width), body.difference(a.data(), b.data(), width));
      std::vector<uint8_t> zeros(width, 0), ones(width, 1);
      EXPECT_EQ(body.difference(zeros.data(), ones.data(), width), width);
    }
    // Long rows of maximal differences: the lane counters must not wrap.
    std::vector<uint8_t> zeros(70000, 0), full(70000, 255);
    EXPECT_EQ(body.difference(zeros.data(), full.data(), 70000), int64_t{70000} * 255) << body.name;
  }
}

TEST_F(HDRBodiesTest, Accumulation) {
  std::uniform_real_distribution<float> response(-14.0f, 2.0f), sum(-50.0f, 50.0f);
  std::vector<float> responses(768), weights(256);
  for (float& r : responses) r = response(rng_);
  for (int z = 0; z < 256; ++z) weights[z] = static_cast<float>(z);
  for (const HDRBodies& body : bodies_) {
    for (int width : kWidths) {
      for (int dx : {0, 2, -3}) {
        SCOPED_TRACE(std::string(body.name) + " width " + std::to_string(width) + " dx " +
                     std::to_string(dx));
        const int x0 = std::max(0, -dx), x1 = std::min(width, width - dx);
        std::vector<uint8_t> rgb = random_bytes(rng_, 3 * width);
        if (width > 1) rgb[0] = rgb[1] = rgb[2] = 255;  // the highest level
        std::vector<float> sums(3 * width), weight_row(width);
        for (float& s : sums) s = sum(rng_);
        for (float& w : weight_row) w = sum(rng_);
        std::vector<float> want_sums = sums, want_weights = weight_row;
        if (x1 > x0) {
          kTwin.accumulate(rgb.data(), x0, x1, dx, responses.data(), weights.data(),
                           want_sums.data(), want_weights.data());
          body.accumulate(rgb.data(), x0, x1, dx, responses.data(), weights.data(), sums.data(),
                          weight_row.data());
        }
        EXPECT_TRUE(same_floats(want_sums, sums));
        EXPECT_TRUE(same_floats(want_weights, weight_row));
      }
    }
  }
}

TEST_F(HDRBodiesTest, Exponentials) {
  std::uniform_real_distribution<float> weight(0.0f, 900.0f), sum(-9000.0f, 3000.0f);
  // Sums whose exponent runs out of range (wrapping powers), or is not a
  // number; weight sums at and around the threshold, zero and tiny.
  const float odd_sums[] = {0.0f, -0.0f, 1e10f, -1e10f, 200.0f, -200.0f, 90.0f, -89.0f,
                            kInf, -kInf, kNaN, 3e38f};
  const float odd_weights[] = {0.5f, 0.49999997f, 0.50000006f, 0.0f, 1e-30f, 1.0f, kInf, kNaN};
  for (const HDRBodies& body : bodies_) {
    for (int width : kWidths) {
      SCOPED_TRACE(std::string(body.name) + " width " + std::to_string(width));
      std::vector<float> sums(3 * width), weight_row(width);
      for (float& s : sums) s = sum(rng_);
      for (float& w : weight_row) w = weight(rng_);
      for (int i = 0; i < 3 * width; i += 5) sums[i] = odd_sums[(i / 5) % std::size(odd_sums)];
      for (int x = 1; x < width; x += 3) {
        weight_row[x] = odd_weights[(x / 3) % std::size(odd_weights)];
        if (x % 2 == 0) weight_row[x] = 1.0f;  // s = 1: the sum itself is the power
      }
      std::vector<float> want = sums;
      kTwin.exponentials(width, 0.5f, weight_row.data(), want.data());
      body.exponentials(width, 0.5f, weight_row.data(), sums.data());
      EXPECT_TRUE(same_floats(want, sums));
    }
  }
}

// Whole groups of four multiply by the reciprocal of the weight sum, the
// rest of the row divides by it.
TEST_F(HDRBodiesTest, ExponentialGroupsUseTheReciprocal) {
  // A sum where the two forms round apart.
  const float s = 3.0f;
  float value = 1.0f;
  for (int i = 0; i < 1000 && (value * 1.442695f) * (1.0f / s) == (value * 1.442695f) / s; ++i)
    value += 0.01f;
  const float by_reciprocal = fast_exp2((value * 1.442695f) * (1.0f / s));
  const float by_division = fast_exp2((value * 1.442695f) / s);
  ASSERT_NE(by_reciprocal, by_division);
  std::vector<HDRBodies> all = bodies_;
  all.push_back(kTwin);
  for (const HDRBodies& body : all) {
    std::vector<float> sums(3 * 6, value), weight_row(6, s);
    body.exponentials(6, 0.5f, weight_row.data(), sums.data());
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(sums[c], by_reciprocal) << body.name;           // pixel 0, in the group
      EXPECT_EQ(sums[3 * 5 + c], by_division) << body.name;     // pixel 5, the rest
    }
  }
}

TEST_F(HDRBodiesTest, Luminance) {
  std::uniform_real_distribution<float> sample(0.0f, 400.0f);
  const float odd[] = {0.0f, -0.0f, kNaN, kInf, 1e-39f, 3e38f, -1.0f};
  for (const HDRBodies& body : bodies_) {
    for (int width : kWidths) {
      for (int pattern = 0; pattern < 3; ++pattern) {
        SCOPED_TRACE(std::string(body.name) + " width " + std::to_string(width) + " pattern " +
                     std::to_string(pattern));
        std::vector<float> rgb(3 * width);
        for (float& v : rgb) v = sample(rng_);
        if (pattern == 1)
          for (int i = 0; i < 3 * width; i += 7) rgb[i] = odd[(i / 7) % std::size(odd)];
        // Only zeros, the first eight pixels +0 and some later ones -0: the
        // minimum is -0 whichever lane meets which zero first.
        if (pattern == 2)
          for (int i = 0; i < 3 * width; ++i) rgb[i] = i / 3 >= 8 && (i / 3) % 3 == 1 ? -0.0f : 0.0f;
        std::vector<float> want(width), got(width);
        LuminanceTotals want_totals, got_totals;
        kTwin.luminance(rgb.data(), want.data(), width, &want_totals);
        body.luminance(rgb.data(), got.data(), width, &got_totals);
        EXPECT_TRUE(same_floats(want, got));
        EXPECT_TRUE(same_floats({want_totals.sum, want_totals.channels[0], want_totals.channels[1],
                                 want_totals.channels[2], want_totals.min, want_totals.max},
                                {got_totals.sum, got_totals.channels[0], got_totals.channels[1],
                                 got_totals.channels[2], got_totals.min, got_totals.max}));
      }
    }
  }
}

TEST_F(HDRBodiesTest, ToneMapping) {
  std::uniform_real_distribution<float> sample(0.0f, 50.0f);
  const float odd[] = {0.0f, kNaN, kInf, 1e-39f, 3e38f, 1e37f, -2.0f, 1e-20f};
  const struct {
    float ca, la, contrast, k;
  } settings[] = {{0.0f, 0.8f, 0.6f, 1.0f},
                  {1.0f, 1.0f, 0.7f, 0.7408182f},
                  {0.35f, 0.0f, 1.4f, 2.7182817f},
                  {0.5f, 0.5f, kNaN, 1.0f},
                  {0.0f, 0.8f, 40.0f, 1.0f}};  // powers beyond the clamp
  for (const HDRBodies& body : bodies_) {
    for (int width : kWidths) {
      SCOPED_TRACE(std::string(body.name) + " width " + std::to_string(width));
      std::vector<float> rgb(3 * width), luminance(width);
      for (float& v : rgb) v = sample(rng_);
      for (int i = 0; i < 3 * width; i += 11) rgb[i] = odd[(i / 11) % std::size(odd)];
      LuminanceTotals totals;
      kTwin.luminance(rgb.data(), luminance.data(), width, &totals);
      const float means[3] = {3.5f, 7.25f, 1.0f / 3.0f};
      for (const auto& s : settings) {
        std::vector<uint8_t> want(3 * width + 1, 7), got(3 * width + 1, 7);
        kTwin.tone_map(luminance.data(), means, rgb.data(), width, want.data(), 4.4f, s.k,
                       s.contrast, s.la, s.ca);
        body.tone_map(luminance.data(), means, rgb.data(), width, got.data(), 4.4f, s.k,
                      s.contrast, s.la, s.ca);
        EXPECT_EQ(want, got) << "ca " << s.ca << " la " << s.la << " contrast " << s.contrast;
      }
    }
  }
}

// A last-bit change anywhere in a lane (a fused step where the rule has
// two roundings, say) moves a byte only where a quotient lies within an ulp
// of a whole number: millions of samples show it.
TEST_F(HDRBodiesTest, ToneMappingManyPixels) {
  std::uniform_real_distribution<float> sample(0.0f, 50.0f);
  const int width = 4000, rows = 250;
  std::vector<float> rgb(3 * width), luminance(width);
  const float means[3] = {3.5f, 7.25f, 1.0f / 3.0f};
  for (const HDRBodies& body : bodies_) {
    int64_t differing = 0;
    for (int y = 0; y < rows; ++y) {
      for (float& v : rgb) v = sample(rng_);
      LuminanceTotals totals;
      kTwin.luminance(rgb.data(), luminance.data(), width, &totals);
      std::vector<uint8_t> want(3 * width), got(3 * width);
      const float ca = y % 2 ? 0.35f : 0.6f;
      kTwin.tone_map(luminance.data(), means, rgb.data(), width, want.data(), 4.4f, 0.8f, 0.6f,
                     0.8f, ca);
      body.tone_map(luminance.data(), means, rgb.data(), width, got.data(), 4.4f, 0.8f, 0.6f,
                    0.8f, ca);
      for (int i = 0; i < 3 * width; ++i) differing += want[i] != got[i];
    }
    EXPECT_EQ(differing, 0) << body.name;
  }
}

}  // namespace
}  // namespace veltrix::hdr
