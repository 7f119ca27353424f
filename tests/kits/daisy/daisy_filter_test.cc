// Every instruction-set body of the layer filtering gives its twin's floats
// bit for bit, over widths that exercise the register blocks and every tail.
#include "kits/daisy/daisy_filter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

struct Named {
  daisy::filter::SymmetricRow run;
  std::string name;
};

std::vector<Named> bodies() {
  std::vector<Named> list;
#if defined(__aarch64__)
  list.push_back({daisy::filter::neon::symmetric_row, "neon"});
#endif
#if defined(__x86_64__)
  list.push_back({daisy::filter::avx2::symmetric_row, "avx2"});
  if (__builtin_cpu_supports("avx512f")) list.push_back({daisy::filter::avx512::symmetric_row, "avx512"});
#endif
  return list;
}

uint32_t bits(float v) {
  uint32_t u;
  std::memcpy(&u, &v, sizeof u);
  return u;
}

TEST(DaisyFilterBodies, EqualTheTwinBitForBit) {
  ASSERT_FALSE(bodies().empty());
  std::mt19937 random(93);
  std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
  // The kit's own halves (3, 6, 10, 13), a lone centre tap and one pair.
  const int halves[] = {0, 1, 3, 6, 10, 13};
  const int widths[] = {0, 1, 3, 4, 7, 8, 15, 16, 17, 23, 24, 31, 47, 48, 49, 95, 96, 97, 191, 200, 3024};
  for (const int half : halves) {
    const int taps = 2 * half + 1;
    std::vector<float> f(taps);
    for (float& tap : f) tap = sample(random);
    for (const int width : widths) {
      // Separate rows, each one float off alignment so loads are unaligned.
      std::vector<std::vector<float>> source(taps, std::vector<float>(width + 1));
      std::vector<const float*> rows(taps);
      for (int k = 0; k < taps; ++k) {
        for (float& v : source[k]) v = sample(random);
        rows[k] = source[k].data() + 1;
      }
      std::vector<float> expected(width + 1, 7.0f);
      daisy::filter::twin::symmetric_row(f.data(), half, width, expected.data(), rows.data());
      for (const Named& body : bodies()) {
        std::vector<float> got(width + 1, 7.0f);
        body.run(f.data(), half, width, got.data(), rows.data());
        for (int x = 0; x <= width; ++x) {
          ASSERT_EQ(bits(got[x]), bits(expected[x]))
              << body.name << " half " << half << " width " << width << " column " << x;
        }
      }
    }
  }
}

TEST(DaisyFilterBodies, ChooserTakesTheWidestBodyThisProcessorRuns) {
  const daisy::filter::Body chosen = daisy::filter::choose();
  EXPECT_NE(chosen.run, nullptr);
#if defined(__x86_64__)
  EXPECT_STREQ(chosen.name, __builtin_cpu_supports("avx512f") ? "avx512" : "avx2");
#elif defined(__aarch64__)
  EXPECT_STREQ(chosen.name, "neon");
#endif
}

}  // namespace
