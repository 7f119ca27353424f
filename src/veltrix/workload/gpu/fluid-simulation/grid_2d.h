// The cell grid of the fluid simulation's CPU reference, and its two-vector
// element with the helpers the simulation builds its formulas from.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "veltrix/check_exception.h"

namespace veltrix {

// A velocity or position: x along the columns, then y. 8 bytes, the element
// layout of the GPU buffers too.
struct Coord2D {
  float x;
  float y;
};
static_assert(sizeof(Coord2D) == 8);

inline bool operator==(const Coord2D& a, const Coord2D& b) { return a.x == b.x && a.y == b.y; }

// fma(a.x, b.x, a.y * b.y): one fused multiply-add.
inline float dot(Coord2D a, Coord2D b) { return std::fma(a.x, b.x, a.y * b.y); }

// sqrt(dot(a, a)).
inline float length(Coord2D a) { return std::sqrt(std::fma(a.x, a.x, a.y * a.y)); }

// width x height elements, row-major: (x, y) at y * width + x. Every access
// checks its position, so a faulty index fails a check instead of reading
// a neighbouring row.
template <typename T>
class Grid2D {
 public:
  // Every element `initial`. A width or height below 1 fails its check.
  Grid2D(int32_t width, int32_t height, T initial) : width_(width), height_(height) {
    VELTRIX_CHECK(width_ > 0);
    VELTRIX_CHECK(height_ > 0);
    data_.assign(static_cast<size_t>(width_) * static_cast<size_t>(height_), initial);
  }

  int32_t width() const { return width_; }
  int32_t height() const { return height_; }

  T& operator()(int32_t x, int32_t y) { return data_[index(x, y)]; }
  const T& operator()(int32_t x, int32_t y) const { return data_[index(x, y)]; }

  // The elements in row-major order.
  const std::vector<T>& data() const { return data_; }

 private:
  size_t index(int32_t x, int32_t y) const {
    VELTRIX_CHECK(x >= 0 && x < width_);
    VELTRIX_CHECK(y >= 0 && y < height_);
    return static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x);
  }

  int32_t width_;
  int32_t height_;
  std::vector<T> data_;
};

}  // namespace veltrix
