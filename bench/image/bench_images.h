// What the image benchmarks share: seeded noise pictures and the OpenCV view
// of one of our images.
#pragma once

#include <opencv2/core.hpp>

#include <random>

#include "base/image/image.h"

namespace bench {

// Seeded noise; alignment 1 so that both sides see the same dense rows.
inline base::Image<unsigned char> noise_image(int width, int height, base::ImageFormat format,
                                              unsigned seed) {
  base::Image<unsigned char> out(width, height, format, 1);
  std::mt19937 generator(seed);
  for (size_t i = 0; i < out.bytes(); ++i) out.data()[i] = static_cast<unsigned char>(generator());
  return out;
}

// The same pixels without a copy.
inline cv::Mat as_mat(const base::Image<unsigned char>& image) {
  return cv::Mat(image.height(), image.width(), CV_8UC(image.channels()),
                 const_cast<unsigned char*>(image.data()), static_cast<size_t>(image.stride()));
}

}  // namespace bench
