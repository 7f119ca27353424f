// Fixtures for the vision-kernel tests: RGBA images by formula, working
// arrays, task arenas of a given size and a real photograph when installed.
#pragma once

#include <tbb/task_arena.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "base/image/image.h"
#include "base/image/jpeg_codec.h"
#include "veltrix/workload/canny.h"

namespace vision_test {

using base::Image;

// An RGBA image whose grey pixel (x, y) is value(x, y), alpha 255.
inline Image<unsigned char> grey_rgba(int width, int height,
                                      const std::function<int(int, int)>& value) {
  Image<unsigned char> image(width, height, base::kImageFormatRGBA, 1);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      unsigned char* p = image.data() + static_cast<size_t>(y) * image.stride() + 4 * x;
      p[0] = p[1] = p[2] = static_cast<unsigned char>(value(x, y));
      p[3] = 255;
    }
  return image;
}

inline std::vector<veltrix::GradientPoint> fresh_points(const Image<unsigned char>& image) {
  return std::vector<veltrix::GradientPoint>(static_cast<size_t>(image.width()) * image.height());
}

// Pixel (x, y) of a one-channel image.
inline int at(const Image<unsigned char>& image, int x, int y) {
  return image.data()[static_cast<size_t>(y) * image.stride() + x];
}

// The meaningful bytes of a one-channel image, row after row.
inline std::vector<unsigned char> pixels(const Image<unsigned char>& image) {
  std::vector<unsigned char> out;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) out.push_back(at(image, x, y));
  return out;
}

inline bool same_points(const std::vector<veltrix::GradientPoint>& a,
                        const std::vector<veltrix::GradientPoint>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].magnitude != b[i].magnitude || a[i].direction != b[i].direction ||
        a[i].state != b[i].state)
      return false;
  return true;
}

// A wallpaper photo of mate-backgrounds (scripts/install-deps), decoded to
// RGBA; nothing when the package is not installed.
inline std::optional<Image<unsigned char>> wallpaper(const std::string& name) {
  std::ifstream in("/usr/share/backgrounds/mate/nature/" + name, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return base::JPEGCodec::decompress(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                     base::kImageFormatRGBA, 1);
}

}  // namespace vision_test
