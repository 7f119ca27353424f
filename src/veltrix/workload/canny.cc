/*
 * Turns an RGBA image into an edge image in four steps that must run in order. Blurring yields a
 * grey image; the gradient step reads it and stores magnitudes and directions in the shared array
 * of GradientPoint; suppression reads those and sets states; hysteresis reads states and
 * magnitudes and writes the edge bytes. The first three steps take a row range, so callers can
 * split an image among threads, and their overloads without one cover all usable rows. The
 * gradient and suppression loops are reached through canny_bodies::choose().
 */
#include "veltrix/workload/canny.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "base/memory.h"
#include "base/system_basics.h"
#include "veltrix/check_exception.h"
#include "veltrix/workload/canny_bodies.h"

namespace veltrix {

namespace {

struct AlignedFree {
  void operator()(void* block) const { base::aligned_free(block); }
};

template <typename T>
std::unique_ptr<T[], AlignedFree> scratch(size_t count) {
  return std::unique_ptr<T[], AlignedFree>(
      static_cast<T*>(base::detail::aligned_alloc(std::max<size_t>(count, 1) * sizeof(T), 32)));
}

// grey of one source row into grey[1..w], with the end pixels replicated
// into grey[0] and grey[w + 1].
void grey_row(const unsigned char* src, int width, int step, int32_t* grey) {
  // The weights add up to 32768, which is 2^15, so the shift keeps white at 255 and the result
  // fits a byte.
  for (int x = 0; x < width; ++x, src += step)
    grey[x + 1] = (9798 * src[0] + 19235 * src[1] + 3735 * src[2]) >> 15;
  grey[0] = grey[1];
  grey[width + 1] = grey[width];
}

// Horizontal three-sums of a padded grey row.
void sum_row(const int32_t* grey, int width, int32_t* sums) {
  // The padding shifts indices by one: sums[x] covers pixels x - 1 to x + 1, centred on pixel x.
  for (int x = 0; x < width; ++x) sums[x] = grey[x] + grey[x + 1] + grey[x + 2];
}

}  // namespace

namespace canny_detail {

PixelQueue::PixelQueue()
    : pairs_(static_cast<int32_t*>(base::detail::aligned_alloc(16 * sizeof(int32_t), 32))),
      capacity_(8) {}

PixelQueue::~PixelQueue() { base::aligned_free(pairs_); }

void PixelQueue::push(int32_t x, int32_t y) {
  if (count_ == capacity_) {
    int32_t* bigger =
        static_cast<int32_t*>(base::detail::aligned_alloc(4 * capacity_ * sizeof(int32_t), 32));
    // Unrolls the ring so the oldest pair lands at index 0. The modulo needs the old capacity, so
    // capacity_ is doubled only after the copy. With capacity 8 and head_ 6, pairs come from slots
    // 6, 7, 0 and on to 5.
    for (size_t i = 0; i < count_; ++i) {
      const size_t from = (head_ + i) % capacity_;
      bigger[2 * i] = pairs_[2 * from];
      bigger[2 * i + 1] = pairs_[2 * from + 1];
    }
    base::aligned_free(pairs_);
    pairs_ = bigger;
    capacity_ *= 2;
    head_ = 0;
  }
  const size_t slot = (head_ + count_) % capacity_;
  pairs_[2 * slot] = x;
  pairs_[2 * slot + 1] = y;
  ++count_;
}

void PixelQueue::pop(int32_t& x, int32_t& y) {
  x = pairs_[2 * head_];
  y = pairs_[2 * head_ + 1];
  head_ = (head_ + 1) % capacity_;
  --count_;
}

}  // namespace canny_detail

void prepare_grey_image(Image<unsigned char>* image, int width, int height) {
  if (image->width() == width && image->height() == height && image->channels() == 1 &&
      image->alignment() == 256 && image->format() == base::kImageFormatGrayscale)
    return;
  image->clear();
  *image = Image<unsigned char>(width, height, base::kImageFormatGrayscale, 256);
}

void grayscale_blur(const Image<unsigned char>* input, Image<unsigned char>* output,
                    RowRange rows) {
  const int w = input->width(), h = input->height();
  if (rows.count <= 0 || w <= 0) return;
  const int step = input->channels();
  auto source_row = [&](int y) {
    return input->data() + static_cast<size_t>(std::clamp(y, 0, h - 1)) * input->stride();
  };
  auto grey = scratch<int32_t>(static_cast<size_t>(w) + 2);
  auto ring = scratch<int32_t>(3 * static_cast<size_t>(w));
  int32_t* sums[3] = {ring.get(), ring.get() + w, ring.get() + 2 * w};
  // Primes the window with the rows above and at rows.first, read from the input rather than from
  // another range's work, so any split of the rows gives the same output. For row 0 the clamp
  // makes the row above row 0 itself.
  grey_row(source_row(rows.first - 1), w, step, grey.get());
  sum_row(grey.get(), w, sums[0]);
  grey_row(source_row(rows.first), w, step, grey.get());
  sum_row(grey.get(), w, sums[1]);
  for (int y = rows.first; y < rows.first + rows.count; ++y) {
    grey_row(source_row(y + 1), w, step, grey.get());
    sum_row(grey.get(), w, sums[2]);
    unsigned char* out = output->data() + static_cast<size_t>(y) * output->stride();
    for (int x = 0; x < w; ++x)
      out[x] = static_cast<unsigned char>((sums[0][x] + sums[1][x] + sums[2][x]) / 9);
    // Only pointers move: the two newer sums slide down and the oldest buffer becomes sums[2], to
    // be overwritten by the next row.
    std::rotate(sums, sums + 1, sums + 3);
  }
}

void grayscale_blur(const Image<unsigned char>* input, Image<unsigned char>* output) {
  prepare_grey_image(output, input->width(), input->height());
  grayscale_blur(input, output, RowRange{0, input->height()});
}

namespace canny_bodies {
namespace twin {

void gradient_columns(const Image<unsigned char>* blurred, GradientPoint* points, int threshold,
                      int y, int first, int end) {
  // Index into the direction table: 8 [q < tan 22.5] + 4 [q > tan 67.5] +
  // 2 [f < 0] + [g < 0].
  static constexpr uint8_t kDirections[16] = {1, 7, 3, 5, 2, 6, 2, 6, 0, 0, 4, 4, 0, 0, 4, 4};
  const size_t stride = static_cast<size_t>(blurred->stride());
  const unsigned char* up = blurred->data() + (y - 1) * stride;
  const unsigned char* mid = up + stride;
  const unsigned char* down = mid + stride;
  GradientPoint* row = points + static_cast<size_t>(y) * blurred->width();
  for (int x = first; x < end; ++x) {
    const int f = (up[x - 1] + 2 * up[x] + up[x + 1]) - (down[x - 1] + 2 * down[x] + down[x + 1]);
    const int g =
        (up[x - 1] + 2 * mid[x - 1] + down[x - 1]) - (up[x + 1] + 2 * mid[x + 1] + down[x + 1]);
    const int magnitude = std::abs(f) + std::abs(g);
    // Stored even below the threshold, because suppression compares a pixel with its neighbours'
    // magnitudes whatever their direction.
    row[x].magnitude = magnitude;
    if (magnitude > threshold) {
      // The tiny addend avoids dividing by zero when f is 0 and is lost in rounding for any other
      // integer f. With f = 0 and g = -40, q is huge, so index is 4 + 1 = 5 and the code is 6.
      const float q = std::fabs(static_cast<float>(g) / (static_cast<float>(f) + 1e-10f));
      const int index = 8 * (q < 0.41421354f) + 4 * (q > 2.4142137f) + 2 * (f < 0) + (g < 0);
      row[x].direction = kDirections[index];
    }
  }
}

void gradient(const Image<unsigned char>* blurred, GradientPoint* points, int threshold,
              RowRange rows) {
  for (int y = rows.first; y < rows.first + rows.count; ++y)
    gradient_columns(blurred, points, threshold, y, 1, blurred->width() - 1);
}

void suppression_columns(GradientPoint* points, int width, int low, int high, int y, int first,
                         int end) {
  using canny_detail::kRingDx;
  using canny_detail::kRingDy;
  GradientPoint* row = points + static_cast<size_t>(y) * width;
  for (int x = first; x < end; ++x) {
    GradientPoint& p = row[x];
    if (p.magnitude <= low || p.direction >= kDirectionNone) continue;
    // Adding 2 turns the code a quarter circle, from along the edge to across it. Code 6 gives k =
    // 0, the right neighbour, and the negated offset gives the left one.
    const int k = (p.direction + 2) % 8;
    const ptrdiff_t offset = static_cast<ptrdiff_t>(kRingDy[k]) * width + kRingDx[k];
    // A tie with either neighbour drops the pixel. Magnitudes are read but not changed, so the
    // outcome does not depend on the order in which pixels or rows are handled.
    if (p.magnitude > (&p)[offset].magnitude && p.magnitude > (&p)[-offset].magnitude)
      p.state = p.magnitude > high ? kEdgeStrong : kEdgeWeak;
  }
}

void non_maximum_supression(GradientPoint* points, int width, int low, int high, RowRange rows) {
  for (int y = rows.first; y < rows.first + rows.count; ++y)
    suppression_columns(points, width, low, high, y, 1, width - 1);
}

}  // namespace twin

Bodies choose() {
#if defined(__x86_64__)
  return {avx2::gradient, avx2::non_maximum_supression, "avx2"};
#else
  return {twin::gradient, twin::non_maximum_supression, "twin"};
#endif
}

}  // namespace canny_bodies

void gradient(const Image<unsigned char>* blurred, GradientPoint* points, int threshold,
              RowRange rows) {
  if (blurred->width() < 3 || rows.count < 1) return;
  canny_bodies::choose().gradient(blurred, points, threshold, rows);
}

void gradient(const Image<unsigned char>* blurred, GradientPoint* points, int threshold) {
  gradient(blurred, points, threshold, RowRange{1, blurred->height() - 2});
}

void non_maximum_supression(GradientPoint* points, int width, int height, int low, int high,
                            RowRange rows) {
  if (width < 3 || height < 3) return;
  canny_bodies::choose().suppression(points, width, low, high, rows);
}

void non_maximum_supression(GradientPoint* points, int width, int height, int low, int high) {
  non_maximum_supression(points, width, height, low, high, RowRange{1, height - 2});
}

void hysteresis(GradientPoint* points, int width, int height, Image<unsigned char>* edges) {
  using canny_detail::edge_byte;
  prepare_grey_image(edges, width, height);
  // The prepared image may hold old or undefined bytes, and the loops below write only accepted
  // pixels, so the rest must be zeroed here.
  if (edges->bytes() > 0) std::memset(edges->data(), 0, edges->bytes());
  const size_t stride = static_cast<size_t>(edges->stride());
  canny_detail::PixelQueue queue;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      GradientPoint& p = points[static_cast<size_t>(y) * width + x];
      if (p.state != kEdgeStrong) continue;
      queue.push(x, y);
      // Marked when queued, not when popped, so a pixel enters the queue at most once.
      p.state = kEdgeAccepted;
      edges->data()[y * stride + x] = edge_byte(p.magnitude);
    }
  // Grows outwards from the strong pixels. Each push turns a weak pixel into an accepted one, so
  // the loop ends after at most width * height pops.
  while (!queue.empty()) {
    int32_t x, y;
    queue.pop(x, y);
    for (int k = 0; k < 8; ++k) {
      const int nx = x + canny_detail::kRingDx[k], ny = y + canny_detail::kRingDy[k];
      if (nx < 0 || nx >= width || ny < 0 || ny >= height) continue;
      GradientPoint& n = points[static_cast<size_t>(ny) * width + nx];
      if (n.state != kEdgeWeak) continue;
      queue.push(nx, ny);
      n.state = kEdgeAccepted;
      edges->data()[ny * stride + nx] = edge_byte(n.magnitude);
    }
  }
}

void canny(const Image<unsigned char>* input, GradientPoint* points,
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
  grayscale_blur(input, &blurred);
  // Gradient and suppression get the same low threshold, so a pixel that passes the low test in
  // suppression already has a direction code.
  gradient(&blurred, points, kCannyLowThreshold);
  non_maximum_supression(points, w, h, kCannyLowThreshold, kCannyHighThreshold);
  hysteresis(points, w, h, edges);
}

Image<unsigned char> canny(const Image<unsigned char>* input) {
  using base::kImageFormatRGBA;
  VELTRIX_CHECK(input->format() == kImageFormatRGBA);
  const size_t count = static_cast<size_t>(input->width()) * input->height();
  // The member initialisers of GradientPoint give each record the default values that the steps
  // rely on.
  std::unique_ptr<GradientPoint[]> points(new GradientPoint[count]);
  Image<unsigned char> edges;
  canny(input, points.get(), &edges);
  return edges;
}

}  // namespace veltrix
