/*
 * Tests bilinear image resizing by comparing several implementations of the same row loop.
 * base::bilinear picks between a portable body, a faster lane kernel and shortcuts for equal size
 * and exact halving; rows_of runs one chosen body directly, so a test can tell which one the
 * public call used. The twins reproduce the lane kernels' bytes and can be called on any platform,
 * whereas the NEON kernels themselves are compared only on AArch64. Fast and portable results may
 * differ by one level, and the last test pins the exact bytes of both.
 */
#include "base/image/bilinear.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/check_exception.h"
#include "base/cpu_features.h"
#include "base/image/bilinear_bodies.h"
#include "image_operation_test_util.h"
#include "image_test_util.h"
#include "support/captured_log.h"

namespace {

using base::Image;
using base::RowRange;
using image_test::at;
using image_test::fingerprint;
using image_test::make_image;
using image_test::random_image;
using image_test::samples;

// Calls the body over all rows, bypassing the choice that base::bilinear makes from sizes and
// format. The output takes its format and alignment from the source, so only the width and height
// differ.
Image<unsigned char> rows_of(void (*body)(const Image<unsigned char>&, Image<unsigned char>&,
                                          RowRange),
                             const Image<unsigned char>& src, int width, int height) {
  Image<unsigned char> dst(width, height, src.format(), src.alignment());
  body(src, dst, RowRange{0, height});
  return dst;
}

using Body = void (*)(const Image<unsigned char>&, Image<unsigned char>&, RowRange);

// The twin of the fast body this processor selects.
Body selected_twin() {
  // Decided at run time, because processors with and without half-precision arithmetic run
  // different fast bodies whose bytes may differ.
  return base::has_armv8_fp16() ? base::twin::bilinear_rows_fp16 : base::twin::bilinear_rows;
}

// A row of 21 RGBA pixels takes 84 bytes, not a multiple of 64, so rows carry padding. Comparing
// src.bytes() bytes covers that padding too, which needs equal strides; hence the assertion first.
TEST(BilinearTest, SameSizeIsAByteCopyWithPadding) {
  const Image<unsigned char> src = random_image(21, 5, base::kImageFormatRGBA, 64, 1);
  for (const Image<unsigned char>& out :
       {base::bilinear(src, 21, 5), base::bilinear_tbb(src, 21, 5)}) {
    ASSERT_EQ(out.stride(), src.stride());
    EXPECT_EQ(0, std::memcmp(out.data(), src.data(), src.bytes()));
  }
}

TEST(BilinearTest, PortableUpscaleKeepsTheCorners) {
  // Positions -0.25, 0.25, 0.75, 1.25 clamp to 0, 0.25, 0.75, 1.
  const Image<unsigned char> src = make_image(
      2, 2, base::kImageFormatGrayscale, 1, [](int x, int y, int) { return x == y ? 0 : 255; });
  const Image<unsigned char> out = base::bilinear(src, 4, 4);
  // The first source row is 0, 255, so the weights give 0, 63.75, 191.25 and 255, rounded to 0,
  // 64, 191 and 255.
  const std::vector<unsigned char> first_row = {0, 64, 191, 255};
  for (int x = 0; x < 4; ++x) EXPECT_EQ(at(out, x, 0, 0), first_row[static_cast<size_t>(x)]);
  EXPECT_EQ(at(out, 3, 3, 0), 0);
  EXPECT_EQ(at(out, 0, 3, 0), 255);
}

// Halving both sides averages each 2x2 block in two rounding steps, so a single 1 among four
// samples survives. The expected values therefore differ between the fast and the portable result.
TEST(BilinearTest, ExactHalfShortcutRoundsHalvesTwice) {
  // Samples 0, 1 / 0, 0: rh(rh(0, 1), rh(0, 0)) = rh(1, 0) = 1; the
  // portable mean 0.25 rounds to 0.
  for (base::ImageFormat format : {base::kImageFormatGrayscale, base::kImageFormatRGBA}) {
    const Image<unsigned char> src = make_image(
        64, 64, format, 32, [](int x, int y, int) { return x % 2 == 1 && y % 2 == 0 ? 1 : 0; });
    const Image<unsigned char> fast = base::bilinear(src, 32, 32);
    const Image<unsigned char> portable = rows_of(base::generic::bilinear_rows, src, 32, 32);
    for (int c = 0; c < src.channels(); ++c) {
      EXPECT_EQ(at(fast, 5, 7, c), 1);
      EXPECT_EQ(at(portable, 5, 7, c), 0);
    }
    const Image<unsigned char> noise = random_image(64, 64, format, 32, 4);
    EXPECT_EQ(samples(base::bilinear(noise, 32, 32)),
              samples(rows_of(base::twin::bilinear_rows, noise, 32, 32)));
    // On an exact halving both twins must give the same bytes, whatever their precision; for other
    // sizes they are only held to within one level of the portable body.
    EXPECT_EQ(samples(rows_of(base::twin::bilinear_rows_fp16, noise, 32, 32)),
              samples(rows_of(base::twin::bilinear_rows, noise, 32, 32)));
  }
}

// Output column 3 sits at x = 6.5, halfway between source columns 6 and 7 with values 2 and 3, a
// mean of 2.5. Keeping the height avoids the exact-half shortcut, which would round this up to 3.
TEST(BilinearTest, LaneKernelRoundsTiesToEven) {
  // 32 -> 16 columns with the height kept: x = 2j + 0.5, a tie between 2 and
  // 3 gives 2 on the lane kernel and 3 on the portable body.
  const Image<unsigned char> src =
      make_image(32, 1, base::kImageFormatGrayscale, 1, [](int x, int, int) { return 2 + x % 2; });
  EXPECT_EQ(at(base::bilinear(src, 16, 1), 3, 0, 0), 2);
  EXPECT_EQ(at(rows_of(base::generic::bilinear_rows, src, 16, 1), 3, 0, 0), 3);
}

// Sources narrower than 16 columns, the lane kernel's window, must match the portable body even
// when enlarged. So must a width cut to less than half, which also logs a warning.
TEST(BilinearTest, NarrowOrOverHalvedSourcesTakeThePortableBody) {
  for (int width : {15, 1}) {
    const Image<unsigned char> src = random_image(width, 9, base::kImageFormatRGBA, 1, 6);
    EXPECT_EQ(samples(base::bilinear(src, 3 * width, 5)),
              samples(rows_of(base::generic::bilinear_rows, src, 3 * width, 5)));
  }
  const Image<unsigned char> src = random_image(40, 40, base::kImageFormatGrayscale, 1, 7);
  {
    // The inner scope ends this capture before the next one starts. Exactly half, 40 to 20, must
    // stay silent.
    test_support::CapturedLog log(logging::LOG_WARNING);
    base::bilinear(src, 20, 20);
    EXPECT_EQ(log.take(), "");
  }
  test_support::CapturedLog log(logging::LOG_WARNING);
  // 40 / 19 is about 2.1, past the limit in width; the height, 40 to 30, is well within it.
  const Image<unsigned char> out = base::bilinear(src, 19, 30);
  EXPECT_NE(log.take().find("bilinear() behavior is undefined when downsampling with factor > 2"),
            std::string::npos);
  EXPECT_EQ(samples(out), samples(rows_of(base::generic::bilinear_rows, src, 19, 30)));
}

// The lane kernel against its twin bit for bit, and against the portable
// body within one level: a right neighbour outside the 16-column window is
// never read as 0 (factors just above 2 included).
TEST(BilinearTest, LaneKernelMatchesTwinAndStaysNearThePortableBody) {
  struct Case {
    int src_w, src_h, w, h;
  };
  // 33 to 16 and 1921 to 960 shrink by slightly more than 2, yet the public call must still match
  // the twin, unlike 40 to 19 above. In 16x16 to 37x5 the height shrinks by 3.2, so a strong
  // vertical reduction alone does not switch to the portable body.
  const Case cases[] = {{33, 9, 16, 8},  {16, 16, 37, 5},  {100, 7, 51, 13},
                        {17, 17, 9, 9},  {64, 3, 35, 2},   {1921, 3, 960, 2}};
  for (base::ImageFormat format : {base::kImageFormatGrayscale, base::kImageFormatRGBA}) {
    for (const Case& k : cases) {
      SCOPED_TRACE(::testing::Message() << k.src_w << " -> " << k.w);
      const Image<unsigned char> src = random_image(k.src_w, k.src_h, format, 1, 8);
      const Image<unsigned char> twin = rows_of(base::twin::bilinear_rows, src, k.w, k.h);
      const Image<unsigned char> half_twin =
          rows_of(base::twin::bilinear_rows_fp16, src, k.w, k.h);
#if defined(__aarch64__)
      EXPECT_EQ(samples(rows_of(base::neon::bilinear_rows, src, k.w, k.h)), samples(twin));
      // The half-precision kernel may run only where the processor has those instructions;
      // elsewhere they would be illegal.
      if (base::has_armv8_fp16())
        EXPECT_EQ(samples(rows_of(base::neonfp16::bilinear_rows, src, k.w, k.h)),
                  samples(half_twin));
#endif
      const Image<unsigned char> portable =
          rows_of(base::generic::bilinear_rows, src, k.w, k.h);
      // Shows that the public call picks the body matching this processor, not merely that each
      // body is right by itself.
      EXPECT_EQ(samples(base::bilinear(src, k.w, k.h)),
                samples(rows_of(selected_twin(), src, k.w, k.h)));
      const std::vector<unsigned char> a = samples(twin), b = samples(portable);
      // Both operands are promoted to int before the subtraction, so a negative difference does
      // not wrap around.
      for (size_t i = 0; i < a.size(); ++i) ASSERT_LE(std::abs(a[i] - b[i]), 1) << i;
      // Binary16 steps above 128 are 1/8 apart: still within one level.
      const std::vector<unsigned char> h = samples(half_twin);
      for (size_t i = 0; i < h.size(); ++i) ASSERT_LE(std::abs(h[i] - b[i]), 1) << i;
    }
  }
}

// Covers the form that writes into a caller's image for a range of rows, and the parallel form.
// For one channel both must equal the plain call, so splitting the work into row ranges must not
// change a byte.
TEST(BilinearTest, RowRangeFormsAndTheParallelForm) {
  const Image<unsigned char> grey = random_image(50, 30, base::kImageFormatGrayscale, 1, 9);
  const Image<unsigned char> rgba = random_image(50, 30, base::kImageFormatRGBA, 1, 9);
  Image<unsigned char> out(30, 45, base::kImageFormatGrayscale, 1);
  base::bilinear(grey, out, RowRange{0, 45});
  EXPECT_EQ(samples(out), samples(base::bilinear(grey, 30, 45)));
  EXPECT_EQ(samples(base::bilinear_tbb(grey, 30, 45)), samples(out));
  // Four channels take the portable rows in the row-range form.
  EXPECT_EQ(samples(base::bilinear_tbb(rgba, 30, 45)),
            samples(rows_of(base::generic::bilinear_rows, rgba, 30, 45)));
  // A range that does not fit the 45 output rows is refused with an exception instead of being
  // clipped.
  EXPECT_THROW(base::bilinear(grey, out, RowRange{40, 6}), base::CheckException);
  // A zero-sized request is legal and gives an empty image.
  EXPECT_EQ(base::bilinear(grey, 0, 0).width(), 0);
}

// The bytes of every body on seeded noise, pinned: faster loops must give
// exactly these.
TEST(BilinearTest, BytesArePinned) {
  struct Case {
    base::ImageFormat format;
    int src_w, src_h, alignment, w, h;
    // Fingerprints of the fast and the portable result. They hold only for this exact source, so
    // changing a size, an alignment or the noise seed invalidates them.
    uint64_t fast, portable;
  };
  // Equal pairs are intended: the RGB case has no separate fast result, and for the 37x29
  // greyscale enlargement both bodies yield the same bytes. The 64x48 and 42x10 cases are exact
  // halvings.
  const Case cases[] = {
      {base::kImageFormatGrayscale, 203, 117, 1, 150, 80,
       9603204726853752052ull, 8689144867895456721ull},
      {base::kImageFormatRGBA, 203, 117, 1, 150, 80,
       14879918138353322542ull, 16374742171657583718ull},
      {base::kImageFormatRGBA, 1921, 3, 1, 960, 2,
       16319941345530817764ull, 2275453477306083766ull},
      {base::kImageFormatGrayscale, 37, 29, 1, 80, 61,
       14828415225023982230ull, 14828415225023982230ull},
      {base::kImageFormatRGBA, 37, 29, 4, 80, 61,
       113342163713739197ull, 10693197390548065290ull},
      {base::kImageFormatRGBA, 16, 16, 1, 37, 5,
       17263565962864432216ull, 4163849277781913177ull},
      {base::kImageFormatRGBA, 64, 48, 32, 32, 24,
       2763830443806844283ull, 1363703333959535138ull},
      {base::kImageFormatGrayscale, 42, 10, 32, 21, 5,
       3030691133825613146ull, 14169175189152280867ull},
      {base::kImageFormatRGB, 61, 40, 1, 45, 33,
       11388436713132824820ull, 11388436713132824820ull},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.src_w << "x" << k.src_h << " -> " << k.w << "x"
                                      << k.h << ", " << base::format_channels(k.format));
    const Image<unsigned char> src = random_image(k.src_w, k.src_h, k.format, k.alignment, 12);
    // RGB goes through the public call, whose result is pinned to the portable bytes. The other
    // formats call the full-precision twin directly, because base::bilinear could pick the
    // half-precision body on some processors and the pinned value would then depend on the
    // machine.
    const Image<unsigned char> fast = k.format == base::kImageFormatRGB
                                          ? base::bilinear(src, k.w, k.h)
                                          : rows_of(base::twin::bilinear_rows, src, k.w, k.h);
    EXPECT_EQ(fingerprint(fast), k.fast);
    EXPECT_EQ(fingerprint(rows_of(base::generic::bilinear_rows, src, k.w, k.h)), k.portable);
  }
}

}  // namespace
