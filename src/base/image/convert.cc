/*
 * Converts 8-bit images between grayscale, RGB and RGBA. The four convert entries share
 * convert_named, which returns a copy for an unchanged format and otherwise has convert_into check
 * the pair, allocate the output and run a body from convert_bodies(). The row-parallel grayscale
 * path stands apart, with its own checks and its own luma loop.
 */
#include "base/image/convert.h"

#include <cstdint>
#include <stdexcept>

#include "base/image/convert_bodies.h"
#include "base/image/image_operation.h"
#include "base/logging.h"

namespace base {

// The preprocessor makes the choice, so there is no processor probe at run time.
ConvertBodies convert_bodies() {
#if defined(__aarch64__)
  return {neon::convert_grayscale, neon::fill_colour, "neon"};
#elif defined(__x86_64__)
  return {avx2::convert_grayscale, avx2::fill_colour, "avx2"};
#else
  return {twin::convert_grayscale, twin::fill_colour, "twin"};
#endif
}

namespace {

// Goes by format rather than channel count, so a BGRA source is refused for grayscale although it
// has four channels.
bool is_rgb_or_rgba(const Image<unsigned char>& src) {
  return src.format() == kImageFormatRGB || src.format() == kImageFormatRGBA;
}

// Builds and fills `dst` in `target`; false (nothing built) when the pair of
// source and target is not supported.
bool convert_into(Image<unsigned char>& dst, const Image<unsigned char>& src,
                  ImageFormat target) {
  if (target == kImageFormatRGB || target == kImageFormatRGBA) {
    // Sources of 2 channels have no blue to map.
    if (src.channels() != 1 && src.channels() < 3) return false;
    // Allocation waits until the pair is accepted, because the bodies write nothing for channel
    // counts they do not know and the image would stay unfilled.
    dst = make_output_image(src, src.width(), src.height(), target);
    convert_bodies().fill_colour(dst, src);
    return true;
  }
  if (target == kImageFormatGrayscale) {
    // The luma body reads only RGB and RGBA; anything else would be
    // returned uninitialised.
    if (!is_rgb_or_rgba(src)) return false;
    dst = make_output_image(src, src.width(), src.height(), target);
    convert_bodies().convert_grayscale(dst, src);
    return true;
  }
  return false;
}

Image<unsigned char> convert_named(const Image<unsigned char>& src, ImageFormat target,
                                   const char* name, const char* same_format_warning) {
  // This comes before the support check, so a source already in a target that convert_into rejects
  // is returned as a copy instead of throwing.
  if (src.format() == target) {
    LOG(WARNING) << same_format_warning;
    return src;
  }
  Image<unsigned char> dst;
  // The entry's own name becomes the exception text, which tells a caller which conversion refused
  // the image.
  if (!convert_into(dst, src, target)) throw std::invalid_argument(name);
  return dst;
}

}  // namespace

Image<unsigned char> convert(const Image<unsigned char>& src, ImageFormat target) {
  return convert_named(src, target, "convert()",
                       "convert() called on an image with the same format");
}

Image<unsigned char> convert_grayscale(const Image<unsigned char>& src) {
  return convert_named(src, kImageFormatGrayscale, "convert_grayscale()",
                       "convert_grayscale() called on a grayscale image");
}

Image<unsigned char> convert_rgb(const Image<unsigned char>& src) {
  return convert_named(src, kImageFormatRGB, "convert_rgb()",
                       "convert_rgb() called on an RGB image");
}

Image<unsigned char> convert_rgba(const Image<unsigned char>& src) {
  return convert_named(src, kImageFormatRGBA, "convert_rgba()",
                       "convert_rgba() called on an RGBA image");
}

// Unlike convert(), this accepts sources by channel count, so a BGRA image passes and its channel
// 0 gets the red weight.
Image<unsigned char> convert_tbb(const Image<unsigned char>& src, ImageFormat target) {
  if (src.format() == target) {
    LOG(WARNING) << "convert() called on an image with the same format";
    return src;
  }
  // The row body writes luma only, and reads three channels per pixel.
  if (target != kImageFormatGrayscale || src.channels() < 3)
    throw std::invalid_argument("convert_tbb()");
  Image<unsigned char> dst = make_output_image(src, src.width(), src.height(), target);
  const int channels = src.channels();
  // Each chunk writes only the dst rows in its own range and just reads src, so the rows need no
  // locking.
  parallel_rows(src.height(), 1, [&](RowRange rows) {
    for (int y = rows.first; y < rows.first + rows.count; ++y) {
      const uint8_t* in = src.data() + static_cast<size_t>(y) * src.stride();
      uint8_t* out = dst.data() + static_cast<size_t>(y) * dst.stride();
      for (int x = 0; x < src.width(); ++x, in += channels) {
        // The weights are half of 19596, 38470 and 7470 and add up to 32768, so shifting by 15
        // gives the same luma as the 16-bit form and white stays 255. Example: (100, 150, 200)
        // sums to 4612050, which shifts to 140.
        const uint32_t sum = 9798u * in[0] + 19235u * in[1] + 3735u * in[2];
        out[x] = static_cast<uint8_t>(sum >> 15);
      }
    }
  });
  return dst;
}

}  // namespace base
