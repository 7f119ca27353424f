/*
 * Rotates seeded noise and uniform pictures and compares the bytes that the serial, parallel and
 * reference entries and the kernels beneath them give. The helper rotated_by sizes a destination
 * from the angle and runs one kernel over all its rows, so a kernel can be tested without the
 * entry that would choose it. The twins are the expected side: neon kernels are held to them bit
 * for bit, and the entries are held to the twin that selected_twin picks for this processor. The
 * tests share no mutable state and the noise seeds are fixed, so a failure repeats.
 */
#include "base/image/rotate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "base/check_exception.h"
#include "base/cpu_features.h"
#include "base/image/rotate_bodies.h"
#include "image_operation_test_util.h"
#include "image_test_util.h"

namespace {

using base::Image;
using base::RowRange;
using image_test::fingerprint;
using image_test::make_image;
using image_test::random_image;
using image_test::samples;

using Kernel = void (*)(const Image<unsigned char>&, Image<unsigned char>&, RowRange, float,
                        float);

// src rotated by `kernel` into a destination of the crop size.
Image<unsigned char> rotated_by(Kernel kernel, const Image<unsigned char>& src, float angle) {
  // The crop size depends on the angle, so it has to be known before the destination can be
  // allocated.
  const auto [w, h] = base::rotated_crop_size(src.width(), src.height(), angle);
  // An alignment below 1 is raised to 1 before it reaches the constructor.
  Image<unsigned char> dst(w, h, src.format(), std::max(src.alignment(), 1));
  // Degrees become radians through pi / 180, so 60 gives about 1.0472.
  const float theta = angle * 0.017453292f;
  kernel(src, dst, RowRange{0, h}, std::cos(theta), std::sin(theta));
  return dst;
}

// The twin of the fast kernel this processor selects.
Kernel selected_twin() {
  // The half-precision twin itself is also called without this check in other tests, so only the
  // choice depends on the processor, not the ability to run it.
  return base::has_armv8_fp16() ? base::twin::rotate_rows_fp16 : base::twin::rotate_rows;
}

TEST(RotateTest, CropSizeTable) {
  struct Case {
    int width, height;
    float angle;
    std::pair<int, int> size;
  };
  // The expected crops keep the source's proportions and are even. At 60 degrees the scale is 480
  // / (640 x 0.8660 + 480 x 0.5) = 0.6043, which gives 386.8 x 290.1 and is listed as 386 x 290. A
  // square of 1000 at 45 degrees gives 707.1, listed as 706. The sign of the angle and a half turn
  // change nothing, and one zero side makes both sides zero.
  const Case cases[] = {{640, 480, 60.0f, {386, 290}},  {640, 480, -60.0f, {386, 290}},
                        {640, 480, 120.0f, {386, 290}}, {640, 480, -240.0f, {386, 290}},
                        {1000, 1000, 45.0f, {706, 706}}, {101, 77, 0.0f, {100, 76}},
                        {0, 77, 30.0f, {0, 0}},          {10, 0, 30.0f, {0, 0}}};
  for (const Case& k : cases)
    EXPECT_EQ(base::rotated_crop_size(k.width, k.height, k.angle), k.size)
        << k.width << "x" << k.height << " at " << k.angle;
}

// Exactly zero is a case of its own: the copy keeps the odd 101 x 77, although rotated_crop_size
// gives 100 x 76 for the same angle.
TEST(RotateTest, AngleZeroCopiesAndAnyOtherAngleCrops) {
  Image<unsigned char> src = random_image(101, 77, base::kImageFormatRGBA, 64, 2);
  for (const Image<unsigned char>& out :
       {base::rotate(src, 0.0f), base::rotate_tbb(src, 0.0f), base::rotate_reference(src, 0.0f),
        base::rotate_tbb_reference(src, 0.0f)}) {
    ASSERT_EQ(out.width(), 101);
    // The memcmp below compares the buffers as one run of bytes, which has meaning only when both
    // use the same stride.
    ASSERT_EQ(out.stride(), src.stride());
    EXPECT_EQ(out.alignment(), 64);
    EXPECT_EQ(0, std::memcmp(out.data(), src.data(), src.bytes()));
  }
  // Even a thousandth of a degree leaves the copying path, and the odd sides drop to even ones.
  const Image<unsigned char> tiny = base::rotate(src, 0.001f);
  EXPECT_EQ(tiny.width(), 100);
  EXPECT_EQ(tiny.height(), 76);

  const Image<unsigned char> photo = random_image(640, 480, base::kImageFormatRGBA, 32, 3);
  for (float angle : {60.0f, -60.0f}) {
    const Image<unsigned char> out = base::rotate_tbb(photo, angle);
    EXPECT_EQ(out.width(), 386);
    EXPECT_EQ(out.height(), 290);
    EXPECT_EQ(out.format(), base::kImageFormatRGBA);
    EXPECT_EQ(out.alignment(), 32);
  }
}

TEST(RotateTest, UniformImageKeepsItsValue) {
  // Equal samples give exactly v on the vector steps; the portable rule's
  // separately rounded weights may land just below v. The half-precision
  // kernel takes that rule for the last (width mod 4) columns; 90 x 61 at
  // these angles gives widths of both kinds.
  for (int v : {0, 1, 128, 255}) {
    const Image<unsigned char> src =
        make_image(90, 61, base::kImageFormatRGBA, 1, [&](int, int, int) { return v; });
    for (float angle : {15.0f, -33.0f, 90.0f}) {
      for (int sample : samples(rotated_by(base::twin::rotate_rows, src, angle)))
        ASSERT_EQ(sample, v);
      const Image<unsigned char> half = rotated_by(base::twin::rotate_rows_fp16, src, angle);
      // Rounds the width down to a multiple of 4: a width of 66 gives 64 exact columns and leaves
      // two that may be one level low. For v = 0 the alternative is -1, which no sample can hold,
      // so black must stay exact in the tail too.
      const int vector_columns = half.width() - half.width() % 4;
      for (int y = 0; y < half.height(); ++y)
        for (int x = 0; x < half.width(); ++x)
          for (int c = 0; c < 4; ++c) {
            const int sample = image_test::at(half, x, y, c);
            if (x < vector_columns)
              ASSERT_EQ(sample, v) << x << "," << y;
            else
              ASSERT_TRUE(sample == v || sample == v - 1) << x << "," << y;
          }
      // The reference applies the portable rule in every column, so the one level of slack holds
      // for the whole picture here.
      for (int sample : samples(base::rotate_reference(src, angle)))
        ASSERT_TRUE(sample == v || sample == v - 1);
    }
  }
}

// The kernels against their twins, bit for bit, and the entries against the
// kernel this processor selects.
TEST(RotateTest, FastKernelsMatchTheirTwinsAndTheParallelForms) {
  Image<unsigned char> rgba = random_image(77, 53, base::kImageFormatRGBA, 1, 4);
  for (float angle : {15.0f, -7.5f, 89.0f, 179.0f}) {
    SCOPED_TRACE(angle);
    const Image<unsigned char> serial = base::rotate(rgba, angle);
    const Image<unsigned char> half = rotated_by(base::twin::rotate_rows_fp16, rgba, angle);
#if defined(__aarch64__)
    EXPECT_EQ(samples(rotated_by(base::neon::rotate_rows, rgba, angle)),
              samples(rotated_by(base::twin::rotate_rows, rgba, angle)));
    // Building for this architecture does not promise half-precision arithmetic, so this kernel
    // runs only after the check at run time.
    if (base::has_armv8_fp16())
      EXPECT_EQ(samples(rotated_by(base::neonfp16::rotate_rows, rgba, angle)), samples(half));
#endif
    EXPECT_EQ(samples(serial), samples(rotated_by(selected_twin(), rgba, angle)));
    // The parallel form must give the serial bytes exactly, with no tolerance where one piece of
    // work meets the next.
    EXPECT_EQ(samples(base::rotate_tbb(rgba, angle)), samples(serial));
    EXPECT_EQ(samples(base::rotate_tbb_reference(rgba, angle)),
              samples(base::rotate_reference(rgba, angle)));
    // Inside the picture both fast kernels compute the same interpolation,
    // with binary16 fractions and steps: a few levels apart at most.
    const std::vector<unsigned char> a = samples(half);
    const std::vector<unsigned char> b = samples(rotated_by(base::twin::rotate_rows, rgba, angle));
    // The samples promote to int before the subtraction, so a negative difference reaches abs
    // intact.
    for (size_t i = 0; i < a.size(); ++i) ASSERT_LE(std::abs(a[i] - b[i]), 3) << i;
  }
}

// With one or three channels both entries equal the reference byte for byte. RGBA differs, as its
// two separate fingerprints in BytesArePinned show.
TEST(RotateTest, GreyAndRgbTakeThePortableKernel) {
  for (base::ImageFormat format : {base::kImageFormatGrayscale, base::kImageFormatRGB}) {
    Image<unsigned char> src = random_image(64, 48, format, 1, 5);
    const Image<unsigned char> reference = base::rotate_reference(src, 20.0f);
    EXPECT_EQ(reference.channels(), src.channels());
    EXPECT_EQ(samples(base::rotate(src, 20.0f)), samples(reference));
    EXPECT_EQ(samples(base::rotate_tbb(src, 20.0f)), samples(reference));
  }
}

TEST(RotateTest, MatchingDestinationIsWrittenInPlace) {
  Image<unsigned char> src = random_image(64, 48, base::kImageFormatRGBA, 16, 6);
  const auto [w, h] = base::rotated_crop_size(64, 48, 10.0f);
  Image<unsigned char> dst(w, h, base::kImageFormatRGBA, 16);
  // The pointer is kept because equal pixels alone could not tell reuse of the buffer from a new
  // allocation.
  const unsigned char* buffer = dst.data();
  base::rotate(src, dst, 10.0f);
  EXPECT_EQ(dst.data(), buffer);
  base::rotate_tbb(src, dst, 10.0f);
  EXPECT_EQ(dst.data(), buffer);
  EXPECT_EQ(samples(dst), samples(base::rotate(src, 10.0f)));

  // Only the alignment differs from the source here. That is enough for the destination to come
  // back with the source's alignment of 16, holding the same pixels.
  Image<unsigned char> other(w, h, base::kImageFormatRGBA, 8);
  base::rotate(src, other, 10.0f);
  EXPECT_EQ(other.alignment(), 16);
  EXPECT_EQ(samples(other), samples(dst));

  // Cosine 1 and sine 0 are an ordinary rotation by zero, so it is the row range, which does not
  // fit the h rows of dst, that fails the check.
  EXPECT_THROW(base::rotate_rows(src, dst, RowRange{h - 1, 2}, 1.0f, 0.0f),
               base::CheckException);
}

// An image rotated into itself comes out as rotating a copy does, in both
// the serial and the parallel form.
TEST(RotateTest, RotatingIntoTheSourceWorksThroughACopy) {
  // A half turn takes pixels from the opposite end of the picture, so writing straight into the
  // source would overwrite samples that later rows still need.
  for (float angle : {10.0f, 180.0f}) {
    const Image<unsigned char> original = random_image(64, 48, base::kImageFormatRGBA, 16, 7);
    const Image<unsigned char> expected = base::rotate(original, angle);
    Image<unsigned char> serial = original;
    base::rotate(serial, serial, angle);
    EXPECT_EQ(samples(serial), samples(expected)) << angle;
    Image<unsigned char> parallel = original;
    base::rotate_tbb(parallel, parallel, angle);
    EXPECT_EQ(samples(parallel), samples(expected)) << angle;
  }
}

// A NaN or infinite angle fails a check before the destination is touched.
TEST(RotateTest, NonFiniteAnglesAreRefused) {
  const Image<unsigned char> src = random_image(16, 12, base::kImageFormatRGB, 4, 8);
  for (float angle : {std::nanf(""), INFINITY, -INFINITY}) {
    EXPECT_THROW(base::rotated_crop_size(16, 12, angle), base::CheckException);
    EXPECT_THROW(base::rotate(src, angle), base::CheckException);
    // Size and format differ on purpose from what rotating src would give, so a destination
    // replaced before the angle is checked would show in the comparisons below.
    Image<unsigned char> dst = random_image(4, 4, base::kImageFormatGrayscale, 4, 9);
    const Image<unsigned char> before = dst;
    EXPECT_THROW(base::rotate(src, dst, angle), base::CheckException);
    // This form takes its source by non-const reference, hence the cast; the form that returns an
    // image accepts a const one.
    EXPECT_THROW(base::rotate_tbb(const_cast<Image<unsigned char>&>(src), dst, angle),
                 base::CheckException);
    EXPECT_EQ(dst.format(), base::kImageFormatGrayscale);
    EXPECT_EQ(samples(dst), samples(before));
  }
}

// The bytes of both kernels on seeded noise, pinned: faster loops must give
// exactly these.
TEST(RotateTest, BytesArePinned) {
  // Holds one rotation and the fingerprints of its two results. They are equal for RGB and
  // greyscale, where both paths run the portable kernel.
  struct Case {
    base::ImageFormat format;
    int width, height;
    float angle;
    uint64_t fast, portable;
  };
  const Case cases[] = {
      {base::kImageFormatRGBA, 301, 203, 15.0f,
       13229841005926334665ull, 9296727569950672080ull},
      {base::kImageFormatRGBA, 301, 203, -37.0f,
       15804138165391891489ull, 12247278165810893441ull},
      {base::kImageFormatRGBA, 203, 301, 89.5f,
       5997505183968266330ull, 13627277075133853080ull},
      {base::kImageFormatRGBA, 120, 90, 179.0f,
       7610853141434823536ull, 12188671151641557073ull},
      {base::kImageFormatRGBA, 40, 3, 1.0f,
       15038639776545233798ull, 13895414544747921483ull},
      {base::kImageFormatRGB, 97, 71, 23.0f,
       4835704013732430086ull, 4835704013732430086ull},
      {base::kImageFormatGrayscale, 97, 71, -23.0f,
       17935299784582748880ull, 17935299784582748880ull},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.width << "x" << k.height << " at " << k.angle);
    // The seed, the alignment and the sizes all feed the pinned values, so changing one of them
    // means new fingerprints.
    const Image<unsigned char> src = random_image(k.width, k.height, k.format, 1, 13);
    // RGBA calls the twin directly because base::rotate may select the half-precision kernel, and
    // the pinned bytes would then depend on the processor running the test.
    const Image<unsigned char> fast = k.format == base::kImageFormatRGBA
                                          ? rotated_by(base::twin::rotate_rows, src, k.angle)
                                          : base::rotate(src, k.angle);
    EXPECT_EQ(fingerprint(fast), k.fast);
    EXPECT_EQ(fingerprint(base::rotate_reference(src, k.angle)), k.portable);
  }
}

}  // namespace
