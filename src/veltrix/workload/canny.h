// The Canny edge detector over RGBA photographs: grey conversion with a 3x3
// mean, a gradient with a direction code, non-maximum suppression with two
// thresholds and hysteresis. The edge image holds min(magnitude, 255) at
// every accepted edge pixel and 0 elsewhere.
#pragma once

#include <cstdint>

#include "base/image/image.h"
#include "base/image/image_operation.h"

namespace veltrix {

using base::Image;
using base::RowRange;

// The direction code of a pixel whose gradient did not exceed the threshold.
inline constexpr uint8_t kDirectionNone = 8;

// Hysteresis states; kEdgeAccepted also marks a pixel as visited.
enum EdgeState : uint8_t {
  kEdgeAccepted = 0,
  kEdgeStrong = 1,
  kEdgeWeak = 2,
  kEdgeNone = 3,
};

// The gradient's direction threshold and the low threshold of suppression.
inline constexpr int kCannyLowThreshold = 11;
// A kept pixel whose magnitude exceeds this is strong, else weak.
inline constexpr int kCannyHighThreshold = 33;

// The working record of one pixel, row-major (index y * width + x). The
// caller sets every record to the default values before each run; the steps
// leave records they do not reach (borders, weak gradients) as they were.
struct GradientPoint {
  int32_t magnitude = 0;              // |f| + |g|
  uint8_t direction = kDirectionNone;  // 0..7, or kDirectionNone
  uint8_t state = kEdgeNone;           // an EdgeState
};

// Makes `image` a grey (one channel, alignment 256) width x height image:
// unchanged when it already is one, else cleared and given a new buffer
// (rows rounded up to 256 bytes, contents undefined).
void prepare_grey_image(Image<unsigned char>* image, int width, int height);

// Serial detector: `points` holds width x height default records, `edges`
// becomes a grey image of the input's size. Fails the check
// "input->format() == kImageFormatRGBA" (veltrix::CheckException) before
// writing anything. An input without rows or columns gives an empty edge
// image and leaves `points` alone.
void canny(const Image<unsigned char>* input, GradientPoint* points, Image<unsigned char>* edges);

// canny() with its own working array; returns the edge image.
Image<unsigned char> canny(const Image<unsigned char>* input);

// Rows `rows` of the grey 3x3 mean of `input` into `output` (prepared grey,
// the input's size). Grey = (9798 R + 19235 G + 3735 B) >> 15 of bytes 0..2
// of each pixel; rows and columns are clamped at the borders; the mean is
// truncated.
void grayscale_blur(const Image<unsigned char>* input, Image<unsigned char>* output, RowRange rows);
// grayscale_blur over every row, after preparing `output`.
void grayscale_blur(const Image<unsigned char>* input, Image<unsigned char>* output);

// Magnitudes of pixels 1..w-2 of `rows` (inside 1..h-2) of the blurred
// image; direction codes only where the magnitude exceeds `threshold`.
// Nothing for images narrower than 3 pixels.
void gradient(const Image<unsigned char>* blurred, GradientPoint* points, int threshold,
              RowRange rows);
// gradient over rows 1..h-2.
void gradient(const Image<unsigned char>* blurred, GradientPoint* points, int threshold);

// Marks the pixels of `rows` (inside 1..h-2), columns 1..w-2, whose
// magnitude exceeds `low` and strictly exceeds both neighbours along their
// direction: kEdgeStrong above `high`, else kEdgeWeak. Nothing for images
// narrower or lower than 3 pixels.
void non_maximum_supression(GradientPoint* points, int width, int height, int low, int high,
                            RowRange rows);
// non_maximum_supression over rows 1..h-2.
void non_maximum_supression(GradientPoint* points, int width, int height, int low, int high);

// Prepares `edges` (grey, width x height, all bytes 0), accepts every
// strong pixel and every weak pixel joined to one through weak pixels
// (eight neighbours), and writes min(magnitude, 255) at each.
void hysteresis(GradientPoint* points, int width, int height, Image<unsigned char>* edges);

namespace canny_detail {

// A first-in-first-out ring of (x, y) pairs: room for 8 at first, doubled
// when full with the order kept.
class PixelQueue {
 public:
  PixelQueue();
  ~PixelQueue();
  PixelQueue(const PixelQueue&) = delete;
  PixelQueue& operator=(const PixelQueue&) = delete;

  bool empty() const { return count_ == 0; }
  void push(int32_t x, int32_t y);
  // The oldest pair; the queue must not be empty.
  void pop(int32_t& x, int32_t& y);

 private:
  int32_t* pairs_ = nullptr;  // 2 * capacity_ ints
  size_t capacity_ = 0;
  size_t head_ = 0;
  size_t count_ = 0;
};

// The eight-neighbour ring, counter-clockwise from the right (rows grow
// downwards).
inline constexpr int kRingDx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
inline constexpr int kRingDy[8] = {0, -1, -1, -1, 0, 1, 1, 1};

inline uint8_t edge_byte(int32_t magnitude) {
  return static_cast<uint8_t>(magnitude < 255 ? magnitude : 255);
}

}  // namespace canny_detail

}  // namespace veltrix
