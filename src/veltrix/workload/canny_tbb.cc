#include "veltrix/workload/canny_tbb.h"

#include <tbb/concurrent_queue.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <utility>

#include "base/runtime.h"
#include "veltrix/check_exception.h"

namespace veltrix {

namespace {

// States are read and claimed by several chunks at once.
std::atomic_ref<uint8_t> state_of(GradientPoint& point) {
  return std::atomic_ref<uint8_t>(point.state);
}

// Weak -> accepted; true for the one caller that made the change.
bool claim_weak(GradientPoint& point) {
  uint8_t expected = kEdgeWeak;
  return state_of(point).compare_exchange_strong(expected, kEdgeAccepted,
                                                 std::memory_order_relaxed);
}

}  // namespace

void grayscale_blur_tbb(const Image<unsigned char>* input, Image<unsigned char>* output) {
  prepare_grey_image(output, input->width(), input->height());
  const int h = input->height();
  if (h <= 0) return;
  base::parallel_rows(h, 128, [&](RowRange rows) { grayscale_blur(input, output, rows); });
}

void gradient_tbb(const Image<unsigned char>* blurred, GradientPoint* points, int threshold) {
  const int h = blurred->height();
  if (h <= 2) return;
  base::parallel_rows(h - 2, base::grain_size(h - 1, 2), [&](RowRange rows) {
    gradient(blurred, points, threshold, RowRange{rows.first + 1, rows.count});
  });
}

void non_maximum_supression_tbb(GradientPoint* points, int width, int height, int low,
                                int high) {
  if (height <= 2) return;
  base::parallel_rows(height - 2, 32, [&](RowRange rows) {
    non_maximum_supression(points, width, height, low, high,
                           RowRange{rows.first + 1, rows.count});
  });
}

void hysteresis_tbb(GradientPoint* points, int width, int height, Image<unsigned char>* edges) {
  using canny_detail::edge_byte;
  using canny_detail::kRingDx;
  using canny_detail::kRingDy;
  prepare_grey_image(edges, width, height);
  if (edges->bytes() > 0) std::memset(edges->data(), 0, edges->bytes());
  if (height <= 0) return;
  const size_t stride = static_cast<size_t>(edges->stride());
  tbb::concurrent_queue<std::pair<int32_t, int32_t>> shared;
  auto point = [&](int x, int y) -> GradientPoint& {
    return points[static_cast<size_t>(y) * width + x];
  };
  // Claims the weak neighbours of (x, y), writes their edge bytes and hands
  // each to `next`. Only the claimer of a pixel writes its edge byte, so the
  // bytes need no atomics.
  auto spread = [&](int x, int y, auto next) {
    for (int k = 0; k < 8; ++k) {
      const int nx = x + kRingDx[k], ny = y + kRingDy[k];
      if (nx < 0 || nx >= width || ny < 0 || ny >= height) continue;
      if (!claim_weak(point(nx, ny))) continue;
      edges->data()[ny * stride + nx] = edge_byte(point(nx, ny).magnitude);
      next(nx, ny);
    }
  };

  base::parallel_rows(height, 256, [&](RowRange rows) {
    const int begin = rows.first, end = rows.first + rows.count;
    canny_detail::PixelQueue queue;
    for (int y = begin; y < end; ++y)
      for (int x = 0; x < width; ++x) {
        // Strong pixels of these rows change only here; the load is atomic
        // because other chunks may be claiming weak neighbours in them.
        if (state_of(point(x, y)).load(std::memory_order_relaxed) != kEdgeStrong) continue;
        state_of(point(x, y)).store(kEdgeAccepted, std::memory_order_relaxed);
        edges->data()[y * stride + x] = edge_byte(point(x, y).magnitude);
        queue.push(x, y);
      }
    while (!queue.empty()) {
      int32_t x, y;
      queue.pop(x, y);
      spread(x, y, [&](int nx, int ny) {
        if (ny >= begin && ny < end)
          queue.push(nx, ny);
        else
          shared.push({nx, ny});
      });
    }
  });

  std::pair<int32_t, int32_t> pixel;
  while (shared.try_pop(pixel))
    spread(pixel.first, pixel.second, [&](int nx, int ny) { shared.push({nx, ny}); });
}

void canny_tbb(const Image<unsigned char>* input, GradientPoint* points,
               Image<unsigned char>* edges) {
  using base::kImageFormatRGBA;
  VELTRIX_CHECK(input->format() == kImageFormatRGBA);
  const int w = input->width(), h = input->height();
  // Every step reads pixel 0 of a row: an empty input has none.
  if (w <= 0 || h <= 0) {
    prepare_grey_image(edges, std::max(w, 0), std::max(h, 0));
    return;
  }
  Image<unsigned char> blurred;
  grayscale_blur_tbb(input, &blurred);
  gradient_tbb(&blurred, points, kCannyLowThreshold);
  non_maximum_supression_tbb(points, w, h, kCannyLowThreshold, kCannyHighThreshold);
  hysteresis_tbb(points, w, h, edges);
}

Image<unsigned char> canny_tbb(const Image<unsigned char>* input) {
  using base::kImageFormatRGBA;
  VELTRIX_CHECK(input->format() == kImageFormatRGBA);
  const size_t count = static_cast<size_t>(input->width()) * input->height();
  std::unique_ptr<GradientPoint[]> points(new GradientPoint[count]);
  Image<unsigned char> edges;
  canny_tbb(input, points.get(), &edges);
  return edges;
}

}  // namespace veltrix
