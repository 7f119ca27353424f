/*
 * Runs colour matrices over RGBA images through each entry point and row body that the processor
 * supports. A common list wraps them in one signature, so most tests loop over it and expect the
 * same bytes from all. The fast bodies are also compared with their twins, which must agree with
 * them bit for bit, while the portable filter serves as the reference within a small tolerance.
 */
#include "base/image/filter.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/check_exception.h"
#include "base/cpu_features.h"
#include "base/image/filter_bodies.h"
#include "image_operation_test_util.h"
#include "image_test_util.h"

namespace {

using base::FilterMatrix;
using base::Image;
using base::RowRange;
using image_test::at;
using image_test::random_image;
using image_test::samples;

using Body = std::function<void(Image<unsigned char>&, const FilterMatrix&)>;

using RowsBody = void (*)(Image<unsigned char>&, const FilterMatrix&, RowRange);

// The twin of the fast body this processor selects.
RowsBody selected_twin() {
  // Has to follow the same choice as the fast entry point: half precision rounds differently, so
  // comparing with the other twin could fail although both bodies are right.
  return base::has_armv8_fp16() ? base::twin::filter_fp16 : base::twin::filter;
}

// Every way to filter a whole image that runs here: the entries and the
// bodies.
std::vector<std::pair<std::string, Body>> all_bodies() {
  // The entries filter the whole image and the bodies a range of rows, so each lambda for a body
  // passes the full height to give all of them the same job.
  std::vector<std::pair<std::string, Body>> bodies = {
      {"filter", [](auto& i, auto& m) { base::filter(i, m); }},
      {"filter_fast", [](auto& i, auto& m) { base::filter_fast(i, m); }},
      {"filter_tbb", [](auto& i, auto& m) { base::filter_tbb(i, m); }},
      {"chosen",
       [](auto& i, auto& m) { base::filter_body().filter(i, m, RowRange{0, i.height()}); }},
      {"twin", [](auto& i, auto& m) { base::twin::filter(i, m, RowRange{0, i.height()}); }},
      {"half twin",
       [](auto& i, auto& m) { base::twin::filter_fp16(i, m, RowRange{0, i.height()}); }},
  };
#if defined(__aarch64__)
  bodies.push_back(
      {"neon", [](auto& i, auto& m) { base::neon::filter(i, m, RowRange{0, i.height()}); }});
  // Compiling for this architecture does not mean that the processor has half-precision
  // arithmetic; without the check the call could stop on an illegal instruction.
  if (base::has_armv8_fp16())
    bodies.push_back(
        {"half", [](auto& i, auto& m) { base::neonfp16::filter(i, m, RowRange{0, i.height()}); }});
#endif
  return bodies;
}

TEST(FilterTest, NeutralAmountsAreExactlyTheIdentity) {
  FilterMatrix identity{};
  // The matrix is stored row by row with five columns, so the diagonal entry of row i is at 5i + i
  // = 6i.
  for (int i = 0; i < 5; ++i) identity[6 * i] = 1.0f;
  const FilterMatrix neutral[] = {base::brightness_matrix(1), base::contrast_matrix(1),
                                  base::saturate_matrix(1), base::sepia_matrix(0),
                                  base::hue_rotate_matrix(0)};
  const Image<unsigned char> source = random_image(13, 3, base::kImageFormatRGBA, 4, 5);
  for (const FilterMatrix& m : neutral) {
    // Compared without a tolerance: the neutral amounts must give exact zeros and ones, hue
    // rotation by 0 degrees included.
    EXPECT_EQ(m, identity);
    for (const auto& [name, body] : all_bodies()) {
      Image<unsigned char> image = source;
      body(image, m);
      EXPECT_EQ(samples(image), samples(source)) << name;
    }
  }
}

TEST(FilterTest, BrightnessAndContrastTable) {
  struct Case {
    FilterMatrix matrix;
    int in, out;
  };
  // Doubling 128 gives 256, which is clamped to 255. Contrast 0 discards the input, so 3 and 250
  // both end at the same middle grey.
  const Case cases[] = {{base::brightness_matrix(2), 100, 200},
                        {base::brightness_matrix(2), 128, 255},
                        {base::contrast_matrix(0), 3, 127},
                        {base::contrast_matrix(0), 250, 127}};
  for (const Case& k : cases)
    for (const auto& [name, body] : all_bodies()) {
      // Alpha gets a value of its own, 77, so that a body that scales it along with the colours is
      // caught. Thirteen pixels are no multiple of 4 or 8, which also brings in the leftover
      // pixels of a vector loop.
      Image<unsigned char> image = image_test::make_image(
          13, 2, base::kImageFormatRGBA, 1, [&](int, int, int c) { return c == 3 ? 77 : k.in; });
      body(image, k.matrix);
      for (int x = 0; x < 13; ++x) {
        for (int c = 0; c < 3; ++c) ASSERT_EQ(at(image, x, 1, c), k.out) << name << " " << x;
        ASSERT_EQ(at(image, x, 1, 3), 77) << name;
      }
    }
}

TEST(FilterTest, HueRotationKeepsGreyGrey) {
  for (float degrees : {30.0f, 90.0f, 180.0f, 270.0f}) {
    const FilterMatrix m = base::hue_rotate_matrix(degrees);
    // A grey pixel v becomes v times the sum of the row's three colour weights, so grey stays grey
    // only if each sum is 1.
    for (int row = 0; row < 3; ++row)
      EXPECT_NEAR(m[5 * row] + m[5 * row + 1] + m[5 * row + 2], 1.0f, 1e-5f)
          << degrees << " row " << row;
  }
}

TEST(FilterTest, SumsFarOutOfRangeClampOnEveryBody) {
  // 255 * 200 and its negative lie beyond 16 bits.
  FilterMatrix m = base::brightness_matrix(200);
  m[5] = -200;  // green = -200 red
  for (const auto& [name, body] : all_bodies()) {
    Image<unsigned char> image = image_test::make_image(
        13, 2, base::kImageFormatRGBA, 1, [](int, int, int) { return 255; });
    body(image, m);
    for (int x = 0; x < 13; ++x) {
      // Red sums to 200 x 255 = 51000. Wrapped to signed 16 bits that would be -14536 and clamp to
      // 0, so 255 shows that the sum saturates at full size.
      EXPECT_EQ(at(image, x, 0, 0), 255) << name << " " << x;
      EXPECT_EQ(at(image, x, 0, 1), 0) << name << " " << x;
    }
  }
}

TEST(FilterTest, FastBodiesEqualTheirTwinAndEachOther) {
  const FilterMatrix m = base::hue_rotate_matrix(47);
  // Widths 1 to 20 go through full vector groups as well as every remainder that groups of 4, 8 or
  // 16 pixels can leave.
  for (int width = 1; width <= 20; ++width) {
    const Image<unsigned char> source =
        random_image(width, 5, base::kImageFormatRGBA, 4, 100 + width);
    Image<unsigned char> neon = source, twin = source, half_twin = source, fast = source,
                         tbb = source, selected = source, portable = source;
    // The single-precision body: Advanced SIMD or AVX2.
#if defined(__aarch64__)
    base::neon::filter(neon, m, RowRange{1, 3});
#else
    // Elsewhere the variable holds the result of the selected body, which must match the same
    // single-precision twin.
    base::filter_body().filter(neon, m, RowRange{1, 3});
#endif
    base::twin::filter(twin, m, RowRange{1, 3});
    base::twin::filter_fp16(half_twin, m, RowRange{1, 3});
    EXPECT_EQ(samples(neon), samples(twin)) << width;
    // The range starts at row 1, so the first byte of row 0 must still be that of the source.
    EXPECT_EQ(samples(neon)[0], samples(source)[0]);
    EXPECT_EQ(samples(half_twin)[0], samples(source)[0]);
#if defined(__aarch64__)
    if (base::has_armv8_fp16()) {
      Image<unsigned char> half = source;
      base::neonfp16::filter(half, m, RowRange{1, 3});
      EXPECT_EQ(samples(half), samples(half_twin)) << width;
    }
#endif
    base::filter_fast(fast, m);
    base::filter_tbb(tbb, m);
    // The entry points are compared over all 5 rows with the twin of the body they select, and
    // must match it exactly.
    selected_twin()(selected, m, RowRange{0, 5});
    base::filter(portable, m);
    EXPECT_EQ(samples(fast), samples(tbb)) << width;
    EXPECT_EQ(samples(fast), samples(selected)) << width;
    Image<unsigned char> whole = source, half_whole = source;
    base::twin::filter(whole, m, RowRange{0, 5});
    base::twin::filter_fp16(half_whole, m, RowRange{0, 5});
    const std::vector<unsigned char> a = samples(whole), b = samples(portable);
    const std::vector<unsigned char> h = samples(half_whole);
    // The twin and the portable filter may round differently, so only closeness is asked here;
    // exact equality is reserved for a body and its own twin.
    for (size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], 1) << width << " " << i;
    // Eleven significant bits: one level off in many pixels, rarely more.
    for (size_t i = 0; i < h.size(); ++i) ASSERT_NEAR(h[i], b[i], 2) << width << " " << i;
  }
}

TEST(FilterTest, NoByteOutsideTheRowsIsTouched) {
  // Stride exactly 4 x 13: the last pixel of the last row ends the buffer.
  const Image<unsigned char> source = random_image(13, 3, base::kImageFormatRGBA, 4, 9);
  image_test::GuardPageImage image(source);
  // A row is 13 x 4 = 52 bytes with no padding, so the leftover pixels cannot be handled by a
  // wider access that runs over the end.
  base::filter_fast(image, base::sepia_matrix(0.5f));
  Image<unsigned char> expected = source;
  selected_twin()(expected, base::sepia_matrix(0.5f), RowRange{0, 3});
  EXPECT_EQ(samples(image), samples(expected));
}

TEST(FilterTest, OtherFormatsFailAndStayUnchanged) {
  // BGRA has the same four bytes per pixel as RGBA, so only a check of the format itself can
  // refuse it.
  const Image<unsigned char> source = random_image(9, 2, base::kImageFormatBGRA, 1, 3);
  for (const auto& [name, body] : all_bodies()) {
    Image<unsigned char> image = source;
    EXPECT_THROW(body(image, base::brightness_matrix(2)), base::CheckException) << name;
    // The format must be checked before the first pixel is written, so that a refused image keeps
    // its contents.
    EXPECT_EQ(samples(image), samples(source)) << name;
  }
}

}  // namespace
