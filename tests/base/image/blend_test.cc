/*
 * Checks the blend entries and the bodies behind them on small synthetic images, by exact bytes
 * where the rounding is fixed and by a tolerance where precisions differ. Adapters give the bodies
 * one argument order, so a test can loop over function pointers and hand each a fresh copy of its
 * source, because blending works in place. The portable blend is the reference for closeness, and
 * the twins are the references for byte equality with the processor's own bodies. Which twin the
 * fast entries must match depends on base::has_armv8_fp16(), so some expectations are chosen at
 * run time.
 */
#include "base/image/blend.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/check_exception.h"
#include "base/cpu_features.h"
#include "base/image/blend_bodies.h"
#include "image_operation_test_util.h"
#include "image_test_util.h"

namespace {

using base::BlendColorMode;
using base::BlendMode;
using base::Image;
using base::RowRange;
using image_test::at;
using image_test::make_image;
using image_test::random_image;
using image_test::samples;

using Colour = std::array<float, 4>;
using Entry = void (*)(Image<unsigned char>&, Colour, BlendMode, BlendColorMode);

// The bodies in the entries' argument order. The single-precision body:
// Advanced SIMD on aarch64, AVX2 on x86_64.
void single_body(Image<unsigned char>& image, Colour colour, BlendMode mode,
                 BlendColorMode color_mode) {
#if defined(__aarch64__)
  base::neon::blend(image, mode, color_mode, colour);
#else
  // This body works on a range of rows, so the full height is passed to make its result comparable
  // with bodies that take the whole image.
  base::blend_body().blend(image, mode, color_mode, RowRange{0, image.height()}, colour);
#endif
}
void neon_twin(Image<unsigned char>& image, Colour colour, BlendMode mode,
               BlendColorMode color_mode) {
  base::twin::blend(image, mode, color_mode, colour);
}
#if defined(__aarch64__)
// Callers test base::has_armv8_fp16() before using this, because half-precision arithmetic is an
// optional extension even on aarch64.
void half_body(Image<unsigned char>& image, Colour colour, BlendMode mode,
               BlendColorMode color_mode) {
  base::neonfp16::blend(image, mode, color_mode, colour);
}
#endif
// Built on every platform, so the half-precision results can be tested on processors without that
// arithmetic.
void half_twin(Image<unsigned char>& image, Colour colour, BlendMode mode,
               BlendColorMode color_mode) {
  base::twin::blend_fp16(image, mode, color_mode, RowRange{0, image.height()}, colour);
}

// The twin of the fast body this processor selects.
Entry selected_twin() { return base::has_armv8_fp16() ? half_twin : neon_twin; }

// One pixel per byte value 0..255 in every channel.
Image<unsigned char> ramp() {
  // The column is the byte value, so the output at column v is the result for input v. Alpha
  // follows the same ramp, which makes the pixels differ in opacity too.
  return make_image(256, 1, base::kImageFormatRGBA, 1, [](int x, int, int) { return x; });
}

// The bytes of `entry` over the ramp that differ from the ramp.
std::vector<int> changed(Entry entry, Colour colour, BlendMode mode, int channel) {
  Image<unsigned char> image = ramp();
  entry(image, colour, mode, base::kBlendColorForeground);
  std::vector<int> out;
  // Values are collected in rising order, so callers can compare with a sorted list. An empty
  // result means the channel came back unchanged.
  for (int v = 0; v < 256; ++v)
    if (at(image, v, 0, channel) != v) out.push_back(v);
  return out;
}

// The array order fixes the numeric values of the modes. The values 6 and 2 are the first past the
// end of each enumeration and must throw rather than yield a name.
TEST(BlendTest, NamesOfModes) {
  const char* names[] = {"color-dodge", "hard-light", "hue", "lighten", "overlay", "screen"};
  for (int m = 0; m < 6; ++m) EXPECT_STREQ(base::to_string(BlendMode(m)), names[m]);
  EXPECT_STREQ(base::to_string(base::kBlendColorBackground), "background");
  EXPECT_STREQ(base::to_string(base::kBlendColorForeground), "foreground");
  EXPECT_THROW(base::to_string(BlendMode(6)), base::CheckException);
  EXPECT_THROW(base::to_string(BlendColorMode(2)), base::CheckException);
}

// With alpha 0 the colour contributes nothing, so what remains is the trip from byte to float and
// back. The half-precision losses are 9 and 13 with their doublings (9, 18, 36, 72, 144 and 13,
// 26, 52, 104, 208), since doubling a binary float changes its exponent and not its rounding.
TEST(BlendTest, AlphaZeroKeepsEveryByte) {
  // Except in half precision, where byte x r x 255 falls just below these.
  const std::vector<int> half_drops = {9, 13, 18, 26, 36, 52, 72, 104, 144, 208};
  // blend_fast and blend_tbb choose their body by processor, so they show the half-precision
  // losses just where that arithmetic is present.
  const std::vector<int> fast_drops = base::has_armv8_fp16() ? half_drops : std::vector<int>{};
  for (int m = 0; m < 6; ++m)
    for (int c = 0; c < 4; ++c) {
      const Colour colour = {0.3f, 0.6f, 0.9f, 0.0f};
      EXPECT_TRUE(changed(&base::blend, colour, BlendMode(m), c).empty()) << m;
      EXPECT_TRUE(changed(neon_twin, colour, BlendMode(m), c).empty()) << m;
      EXPECT_EQ(changed(half_twin, colour, BlendMode(m), c), half_drops) << m;
      EXPECT_EQ(changed(&base::blend_fast, colour, BlendMode(m), c), fast_drops) << m;
      EXPECT_EQ(changed(&base::blend_tbb, colour, BlendMode(m), c), fast_drops) << m;
      // A listed byte may lose exactly one level: 9 becomes 8, and 208 becomes 207.
      for (int v : changed(half_twin, colour, BlendMode(m), c)) {
        Image<unsigned char> image = ramp();
        half_twin(image, colour, BlendMode(m), base::kBlendColorForeground);
        ASSERT_EQ(at(image, v, 0, c), v - 1);
      }
    }
}

// Pins the exact rounding of each body, so a reordered multiply or a different reciprocal shows up
// here even when the result moves by a single level.
TEST(BlendTest, RoundingTable) {
  // Portable mix and division against the fast mix and reciprocal.
  std::vector<int> portable_screen, fast_screen;
  for (int v = 128; v <= 252; v += 4) portable_screen.push_back(v);
  for (int v = 96; v <= 188; v += 4) fast_screen.push_back(v);
  for (int v = 195; v <= 251; v += 4) fast_screen.push_back(v);
  const Colour white = {1, 1, 1, 1};
  Image<unsigned char> portable = ramp(), fast = ramp();
  // Screening with opaque white gives 1 for any pixel, so exact arithmetic would store 255
  // everywhere. The inputs that come out as 254 are therefore a fingerprint of the rounding.
  base::blend(portable, white, base::kBlendModeScreen, base::kBlendColorForeground);
  neon_twin(fast, white, base::kBlendModeScreen, base::kBlendColorForeground);
  std::vector<int> portable_254, fast_254;
  for (int v = 0; v < 256; ++v) {
    ASSERT_GE(at(portable, v, 0, 1), 254);
    if (at(portable, v, 0, 1) == 254) portable_254.push_back(v);
    if (at(fast, v, 0, 1) == 254) fast_254.push_back(v);
  }
  EXPECT_EQ(portable_254, portable_screen);
  EXPECT_EQ(fast_254, fast_screen);

  // Lighten with a black colour at alpha 0.33: B equals the pixel.
  Image<unsigned char> a = ramp(), b = ramp(), h = ramp();
  // Mixing a value with itself would return it in exact arithmetic, so the portable 6 for byte 7
  // comes from rounding alone.
  base::blend(a, {0, 0, 0, 0.33f}, base::kBlendModeLighten, base::kBlendColorForeground);
  neon_twin(b, {0, 0, 0, 0.33f}, base::kBlendModeLighten, base::kBlendColorForeground);
  half_twin(h, {0, 0, 0, 0.33f}, base::kBlendModeLighten, base::kBlendColorForeground);
  EXPECT_EQ(at(a, 7, 0, 0), 6);
  EXPECT_EQ(at(b, 7, 0, 0), 7);
  EXPECT_EQ(at(h, 7, 0, 0), 7);
}

TEST(BlendTest, OpaqueColourStoresTheBlend) {
  for (Entry entry : {&base::blend, neon_twin}) {
    Image<unsigned char> image = ramp();
    // At alpha 1 the mix keeps nothing of the old pixel. Lightening with black returns the pixel's
    // own colour, while alpha becomes 255 even in column 0, where it was 0.
    entry(image, {0, 0, 0, 1}, base::kBlendModeLighten, base::kBlendColorForeground);
    for (int v = 0; v < 256; ++v) {
      ASSERT_EQ(at(image, v, 0, 0), v);
      ASSERT_EQ(at(image, v, 0, 3), 255);
    }
    // Colour dodge with red exactly 1: byte 0 stays, every other becomes 255.
    image = ramp();
    // Dodge divides by one minus the colour, which is zero for red. Byte 0 must stay 0 instead of
    // turning into 0 / 0, and larger bytes must saturate.
    entry(image, {1, 0.5f, 0.5f, 1}, base::kBlendModeColorDodge, base::kBlendColorForeground);
    EXPECT_EQ(at(image, 0, 0, 0), 0);
    for (int v = 1; v < 256; ++v) ASSERT_EQ(at(image, v, 0, 0), 255) << v;
  }
  Image<unsigned char> image = ramp();
  // At 0.5 both branches of hard light reduce to the pixel: 2 x 0.5 x p = p, and 1 - 2 x 0.5 x (1
  // - p) = p. The ramp must survive whichever branch is taken.
  base::blend(image, {0.5f, 0.5f, 0.5f, 1}, base::kBlendModeHardLight,
              base::kBlendColorForeground);
  EXPECT_EQ(at(image, 255, 0, 3), 255);
  for (int v = 0; v < 256; ++v) ASSERT_EQ(at(image, v, 0, 0), v);
}

TEST(BlendTest, HueClipsAboveOneAndGreyTakesTheLuminosity) {
  for (Entry entry : {&base::blend, &base::blend_fast, &base::blend_tbb, neon_twin, half_twin}) {
    // Nine equal yellow pixels, so a difference between positions in the row would point to the
    // handling of the row's end.
    Image<unsigned char> image = make_image(9, 1, base::kImageFormatRGBA, 1, [](int, int, int c) {
      return c == 2 ? 0 : 255;
    });
    // With the usual weights 0.3, 0.59 and 0.11, yellow has luminosity 0.89 and red 0.3. Adding
    // the difference 0.59 to red gives (1.59, 0.59, 0.59). Clipping towards 0.89 brings red to 1
    // and the others to 0.89 - 0.3 x 0.11 / 0.7 = 0.8429, which times 255 is 214.9 and is stored
    // as 214.
    entry(image, {1, 0, 0, 1}, base::kBlendModeHue, base::kBlendColorForeground);
    for (int x = 0; x < 9; ++x)
      EXPECT_EQ((std::array<int, 4>{at(image, x, 0, 0), at(image, x, 0, 1), at(image, x, 0, 2),
                                    at(image, x, 0, 3)}),
                (std::array<int, 4>{255, 214, 214, 255}));
  }
  Image<unsigned char> image = random_image(17, 3, base::kImageFormatRGBA, 1, 8);
  // A grey has no hue to give, so the result is the pixel's luminosity in all three colour
  // channels.
  base::blend(image, {0.4f, 0.4f, 0.4f, 1}, base::kBlendModeHue, base::kBlendColorForeground);
  for (int x = 0; x < 17; ++x) {
    EXPECT_EQ(at(image, x, 2, 0), at(image, x, 2, 1));
    EXPECT_EQ(at(image, x, 2, 1), at(image, x, 2, 2));
    EXPECT_EQ(at(image, x, 2, 3), 255);
  }
}

TEST(BlendTest, ChecksAndTheirOrder) {
  const Image<unsigned char> rgba = random_image(5, 2, base::kImageFormatRGBA, 1, 2);
  const Image<unsigned char> bgra = random_image(5, 2, base::kImageFormatBGRA, 1, 2);
  const Colour colour = {0.2f, 0.4f, 0.6f, 0.5f};
  std::vector<Entry> bodies = {single_body, neon_twin, half_twin};
#if defined(__aarch64__)
  // Running this body on a processor without the extension would stop the test with an illegal
  // instruction.
  if (base::has_armv8_fp16()) bodies.push_back(half_body);
#endif
  for (Entry body : bodies) {
    // Returns the message of the failed check, or an empty string when the blend went through.
    // Each call below removes one error from the arguments, so the message tells which check comes
    // first: colour mode, then mode, then format.
    const auto condition = [&](const Image<unsigned char>& source, BlendMode mode,
                               BlendColorMode color_mode) -> std::string {
      Image<unsigned char> image = source;
      try {
        body(image, colour, mode, color_mode);
      } catch (const base::CheckException& e) {
        // The checks must come before the first write, so a rejected call leaves the image as it
        // was.
        EXPECT_EQ(samples(image), samples(source));
        return e.what();
      }
      return "";
    };
    EXPECT_NE(condition(bgra, BlendMode(7), BlendColorMode(2)).find("color_mode"),
              std::string::npos);
    EXPECT_NE(condition(bgra, BlendMode(7), base::kBlendColorForeground).find("mode"),
              std::string::npos);
    EXPECT_NE(condition(bgra, base::kBlendModeHue, base::kBlendColorForeground).find("format"),
              std::string::npos);
    EXPECT_EQ(condition(rgba, base::kBlendModeHue, base::kBlendColorForeground), "");
  }

  Image<unsigned char> image = rgba;
  EXPECT_THROW(base::blend(image, colour, BlendMode(6), base::kBlendColorForeground),
               base::CheckException);
  EXPECT_THROW(base::blend_fast(image, colour, base::kBlendModeScreen, BlendColorMode(2)),
               base::CheckException);
  EXPECT_THROW(base::blend_tbb(image, colour, base::kBlendModeScreen, BlendColorMode(2)),
               base::CheckException);
  // The three rejected calls above shared this image, so one comparison covers them together.
  EXPECT_EQ(samples(image), samples(rgba));
  // The portable body blends an unknown colour mode as foreground.
  Image<unsigned char> foreground = rgba;
  base::blend(image, colour, base::kBlendModeOverlay, BlendColorMode(2));
  base::blend(foreground, colour, base::kBlendModeOverlay, base::kBlendColorForeground);
  EXPECT_EQ(samples(image), samples(foreground));

  // No rows: blend_tbb runs no band, the others still check.
  Image<unsigned char> empty(4, 0, base::kImageFormatRGBA, 1);
  // Both modes are invalid here, yet no exception is expected: the checks are made inside the
  // bands, and zero rows give no band.
  base::blend_tbb(empty, colour, BlendMode(6), BlendColorMode(2));
  EXPECT_THROW(base::blend(empty, colour, BlendMode(6), base::kBlendColorForeground),
               base::CheckException);
  EXPECT_THROW(base::blend_fast(empty, colour, BlendMode(6), base::kBlendColorForeground),
               base::CheckException);
  // Zero width with three rows: the format is checked even though there is no pixel to blend.
  Image<unsigned char> empty_bgra(0, 3, base::kImageFormatBGRA, 1);
  EXPECT_THROW(base::blend(empty_bgra, colour, base::kBlendModeHue, base::kBlendColorForeground),
               base::CheckException);
}

TEST(BlendTest, GuardedAndUnguardedRowEnds) {
  // Stride exactly 4 x 13: every pixel blended, nothing past the buffer.
  const Image<unsigned char> tight = random_image(13, 3, base::kImageFormatRGBA, 4, 6);
  image_test::GuardPageImage guarded(tight);
  const Colour colour = {0.7f, 0.1f, 0.3f, 1};
  // A body that steps in groups of pixels has to finish 13 pixels without a full last group,
  // because the rows leave no spare bytes.
  base::blend_fast(guarded, colour, base::kBlendModeScreen, base::kBlendColorBackground);
  Image<unsigned char> expected = tight;
  selected_twin()(expected, colour, base::kBlendModeScreen, base::kBlendColorBackground);
  EXPECT_EQ(samples(guarded), samples(expected));
  for (int y = 0; y < 3; ++y) EXPECT_NE(at(guarded, 12, y, 3), 0) << "screen keeps alpha above 0.7";

  // Default alignment: pixels 13..15 lie in the padding and are blended too.
  Image<unsigned char> padded(13, 2, base::kImageFormatRGBA, 256);
  // The padding needs known contents, since the assertions below read bytes beyond the 13 visible
  // pixels.
  std::memset(padded.data(), 0, padded.bytes());
  base::blend_fast(padded, {1, 1, 1, 1}, base::kBlendModeLighten, base::kBlendColorForeground);
  // Pixel 15 ends the second group of eight and is written; pixel 16 begins a third group and must
  // keep its zero. Callers therefore can't rely on padding surviving blend_fast.
  EXPECT_EQ(padded.data()[15 * 4], 255);
  EXPECT_EQ(padded.data()[16 * 4], 0);
}

TEST(BlendTest, FastFormsAgreeAndStayNearThePortableBody) {
  // Two kinds of agreement are tested: byte equality between bodies that share an arithmetic, and
  // closeness to the portable body for those that do not.
  const Colour colour = {0.22f, 0.173f, 0.204f, 0.8f};
  for (int m = 0; m < 6; ++m)
    for (BlendColorMode color_mode : {base::kBlendColorBackground, base::kBlendColorForeground})
      for (int width : {1, 8, 13, 29}) {
        const Image<unsigned char> source =
            random_image(width, 7, base::kImageFormatRGBA, 4, 40 + width + m);
        Image<unsigned char> neon = source, twin = source, half = source, fast = source,
                             tbb = source, selected = source, portable = source;
        single_body(neon, colour, BlendMode(m), color_mode);
        base::twin::blend(twin, BlendMode(m), color_mode, colour);
        half_twin(half, colour, BlendMode(m), color_mode);
        base::blend_fast(fast, colour, BlendMode(m), color_mode);
        base::blend_tbb(tbb, colour, BlendMode(m), color_mode);
        selected_twin()(selected, colour, BlendMode(m), color_mode);
        base::blend(portable, colour, BlendMode(m), color_mode);
        EXPECT_EQ(samples(neon), samples(twin));
#if defined(__aarch64__)
        if (base::has_armv8_fp16()) {
          Image<unsigned char> body = source;
          base::neonfp16::blend(body, BlendMode(m), color_mode, colour);
          EXPECT_EQ(samples(body), samples(half));
        }
#endif
        EXPECT_EQ(samples(fast), samples(selected));
        // Splitting the rows into bands must not change a byte.
        EXPECT_EQ(samples(tbb), samples(fast));
        const std::vector<unsigned char> a = samples(twin), b = samples(portable);
        const std::vector<unsigned char> h = samples(half);
        for (size_t i = 0; i < a.size(); ++i) {
          ASSERT_NEAR(a[i], b[i], 1) << m << " " << color_mode << " " << width << " " << i;
          // Half precision: a few levels, most where colour dodge divides.
          ASSERT_NEAR(h[i], b[i], 4) << m << " " << color_mode << " " << width << " " << i;
        }
      }
}

}  // namespace
