#include "base/image/convert.h"

#include <cstdint>
#include <stdexcept>

#include "base/cpu_features.h"
#include "base/image/convert_bodies.h"
#include "base/image/image_operation.h"
#include "base/logging.h"

namespace base {

namespace {

bool is_rgb_or_rgba(const Image<unsigned char>& src) {
  return src.format() == kImageFormatRGB || src.format() == kImageFormatRGBA;
}

// Fills an RGB or RGBA `dst` by the channel mapping; grey is replicated.
void fill_colour(Image<unsigned char>& dst, const Image<unsigned char>& src) {
#if defined(__x86_64__)
  if (src.channels() == 4 && dst.channels() == 3 && has_avx2())
    return avx2::convert_rgba_to_rgb(dst, src);
#endif
  const int in_channels = src.channels();
  const int out_channels = dst.channels();
  const int g = in_channels == 1 ? 0 : 1;
  const int b = in_channels == 1 ? 0 : 2;
  for (int y = 0; y < src.height(); ++y) {
    const uint8_t* in = src.data() + static_cast<size_t>(y) * src.stride();
    uint8_t* out = dst.data() + static_cast<size_t>(y) * dst.stride();
    for (int x = 0; x < src.width(); ++x, in += in_channels, out += out_channels) {
      out[0] = in[0];
      out[1] = in[g];
      out[2] = in[b];
      if (out_channels == 4) out[3] = 255;
    }
  }
}

// Builds and fills `dst` in `target`; false (nothing built) when the pair of
// source and target is not supported.
bool convert_into(Image<unsigned char>& dst, const Image<unsigned char>& src,
                  ImageFormat target) {
  if (target == kImageFormatRGB || target == kImageFormatRGBA) {
    // Sources of 2 channels have no blue to map.
    if (src.channels() != 1 && src.channels() < 3) return false;
    dst = make_output_image(src, src.width(), src.height(), target);
    fill_colour(dst, src);
    return true;
  }
  if (target == kImageFormatGrayscale) {
    // The luma body reads only RGB and RGBA; anything else would be
    // returned uninitialised.
    if (!is_rgb_or_rgba(src)) return false;
    dst = make_output_image(src, src.width(), src.height(), target);
    neon::convert_grayscale(dst, src);
    return true;
  }
  return false;
}

Image<unsigned char> convert_named(const Image<unsigned char>& src, ImageFormat target,
                                   const char* name, const char* same_format_warning) {
  if (src.format() == target) {
    LOG(WARNING) << same_format_warning;
    return src;
  }
  Image<unsigned char> dst;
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
  parallel_rows(src.height(), 1, [&](RowRange rows) {
    for (int y = rows.first; y < rows.first + rows.count; ++y) {
      const uint8_t* in = src.data() + static_cast<size_t>(y) * src.stride();
      uint8_t* out = dst.data() + static_cast<size_t>(y) * dst.stride();
      for (int x = 0; x < src.width(); ++x, in += channels) {
        const uint32_t sum = 9798u * in[0] + 19235u * in[1] + 3735u * in[2];
        out[x] = static_cast<uint8_t>(sum >> 15);
      }
    }
  });
  return dst;
}

}  // namespace base
