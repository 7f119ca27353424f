/*
 * Aligns exposures by turning each into a pyramid of 0/1 bitmaps and searching for the shift at
 * which neighbouring bitmaps differ least. The search starts at the smallest level and doubles its
 * result on the way to full size. Pyramids are built in one parallel pass, neighbour pairs are
 * matched in a second that reads them, and a serial pass sums the pair shifts into shifts against
 * exposure 0. Tasks write separate elements, so the result does not depend on their order.
 */
#include "veltrix/hdr/mtb.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>

#include "base/image/convert.h"
#include "base/image/histogram.h"
#include "base/image/image_format.h"
#include "base/parallel_fp.h"
#include "veltrix/check_exception.h"
#include "veltrix/hdr/hdr_bodies.h"
#include "veltrix/hdr/image_shape.h"

namespace veltrix::hdr {
namespace {

using base::kImageFormatGrayscale;

// With one pixel of correction a level, four levels reach 8 + 4 + 2 + 1 = 15 pixels at full size.
constexpr int kPyramidLevels = 4;

// Pixels of A and B that differ where B moved by (cx, cy) overlaps A.
int64_t difference_count(const base::Image<unsigned char>& a, const base::Image<unsigned char>& b,
                         int cx, int cy) {
  const int w = a.width(), h = a.height();
  // Keeps both x and x + cx inside [0, w). With w = 10, cx = 3 gives x from 0 to 6, and cx = -3
  // gives x from 3 to 9. The bounds come from A alone, so B must be at least as large.
  const int x0 = std::max(0, -cx), x1 = std::min(w, w - cx);
  const int y0 = std::max(0, -cy), y1 = std::min(h, h - cy);
  int64_t count = 0;
  if (x1 <= x0) return 0;
  const DifferenceRow difference = hdr_bodies().difference;
  for (int y = y0; y < y1; ++y) {
    const unsigned char* ra = a.data() + static_cast<size_t>(y + cy) * a.stride();
    const unsigned char* rb = b.data() + static_cast<size_t>(y) * b.stride();
    // The row body sums XORs, which equals a count of differing pixels only because the bitmaps
    // hold nothing but 0 and 1.
    count += difference(ra + x0 + cx, rb + x0, x1 - x0);
  }
  return count;
}

}  // namespace

void median_threshold_bitmap(const base::Image<unsigned char>* image,
                             base::Image<unsigned char>* bitmap) {
  VELTRIX_CHECK(image->format() == kImageFormatGrayscale);
  const int w = image->width(), h = image->height();
  reshape_image(bitmap, w, h, kImageFormatGrayscale, 1);
  const unsigned char median = static_cast<unsigned char>(base::histogram_median(*image));
  const ThresholdRow threshold = hdr_bodies().threshold;
  for (int y = 0; y < h; ++y)
    threshold(image->data() + static_cast<size_t>(y) * image->stride(),
              bitmap->data() + static_cast<size_t>(y) * bitmap->stride(), w, median);
}

void downsample_by_two(const base::Image<unsigned char>* source,
                       base::Image<unsigned char>* target) {
  // An odd last column or row is dropped: a width of 5 gives 2, and source column 4 is not read.
  // This also keeps row 2y + 1 inside the source.
  const int w = source->width() / 2, h = source->height() / 2;
  reshape_image(target, w, h, kImageFormatGrayscale, 1);
  const size_t stride = source->stride();
  const DownsampleRow downsample = hdr_bodies().downsample;
  for (int y = 0; y < h; ++y) {
    const unsigned char* top = source->data() + static_cast<size_t>(2 * y) * stride;
    downsample(top, top + stride, target->data() + static_cast<size_t>(y) * target->stride(), w);
  }
}

void build_bitmap_pyramid(const base::Image<unsigned char>& exposure, BitmapPyramid* pyramid) {
  pyramid->resize(kPyramidLevels);
  base::Image<unsigned char> grey = base::convert(exposure, kImageFormatGrayscale);
  median_threshold_bitmap(&grey, &(*pyramid)[0]);
  for (int level = 1; level < kPyramidLevels; ++level) {
    base::Image<unsigned char> half;
    // The grey image is halved, not the bitmap, since each level needs grey values to find its own
    // median.
    downsample_by_two(&grey, &half);
    grey = std::move(half);
    median_threshold_bitmap(&grey, &(*pyramid)[level]);
  }
}

void improve_current_shift_tbb(const base::Image<unsigned char>& reference,
                               const base::Image<unsigned char>& moving, int* sx, int* sy) {
  std::array<int64_t, 9> errors{};
  const int bx = *sx, by = *sy;
  base::run_parallel_fp([&](tbb::task_group_context& context) {
    tbb::parallel_for(
        tbb::blocked_range<int>(0, 9, 1),
        [&](const tbb::blocked_range<int>& range) {
          // Index i encodes the candidate: i % 3 - 1 across and i / 3 - 1 down, so 0 is (-1, -1),
          // 4 leaves the shift alone and 5 is (1, 0).
          for (int i = range.begin(); i != range.end(); ++i)
            errors[i] = difference_count(reference, moving, bx + i % 3 - 1, by + i / 3 - 1);
        },
        tbb::auto_partitioner(), context);
  });
  // Compared in index order after the loop: ties go to the lowest index
  // whatever order the tasks finished in.
  int best = 0;
  int64_t best_error = INT_MAX;
  for (int i = 0; i < 9; ++i) {
    if (errors[i] < best_error) {
      best_error = errors[i];
      best = i;
    }
  }
  *sx = bx + best % 3 - 1;
  *sy = by + best / 3 - 1;
}

void align_exposure_pair_tbb(const BitmapPyramid& reference, const BitmapPyramid& moving,
                             int* sx, int* sy) {
  int x = 0, y = 0;
  const size_t levels = std::min(reference.size(), moving.size());
  // Testing before decrementing lets the unsigned counter end after level 0 and skips the loop
  // when there are no levels.
  for (size_t level = levels; level-- > 0;) {
    // One pixel at the coarser level spans two at this one, so the shift is doubled before it is
    // refined. Corrections of +1 at four levels give 1, 3, 7, 15.
    x *= 2;
    y *= 2;
    improve_current_shift_tbb(reference[level], moving[level], &x, &y);
  }
  *sx = x;
  *sy = y;
}

void align_exposures_tbb(const std::vector<base::Image<unsigned char>>& exposures,
                         std::vector<int>* dx, std::vector<int>* dy) {
  const int n = static_cast<int>(exposures.size());
  dx->assign(n, 0);
  dy->assign(n, 0);
  std::vector<BitmapPyramid> pyramids(n);
  base::run_parallel_fp([&](tbb::task_group_context& context) {
    tbb::parallel_for(
        tbb::blocked_range<int>(0, n, 1),
        [&](const tbb::blocked_range<int>& range) {
          for (int i = range.begin(); i != range.end(); ++i)
            build_bitmap_pyramid(exposures[i], &pyramids[i]);
        },
        tbb::auto_partitioner(), context);
  });
  if (n > 1) {
    base::run_parallel_fp([&](tbb::task_group_context& context) {
      tbb::parallel_for(
          tbb::blocked_range<int>(1, n, 1),
          [&](const tbb::blocked_range<int>& range) {
            // Pair i reads pyramids i - 1 and i, so the pass that builds them must have finished
            // before this one starts.
            for (int i = range.begin(); i != range.end(); ++i)
              align_exposure_pair_tbb(pyramids[i - 1], pyramids[i], &(*dx)[i], &(*dy)[i]);
          },
          tbb::auto_partitioner(), context);
    });
  }
  (*dx)[0] = 0;
  (*dy)[0] = 0;
  // Must run in ascending order, because entry i - 1 has to be relative to exposure 0 already.
  // Pair shifts of 2, 3 and -1 become 2, 5 and 4.
  for (int i = 1; i < n; ++i) {
    (*dx)[i] += (*dx)[i - 1];
    (*dy)[i] += (*dy)[i - 1];
  }
}

}  // namespace veltrix::hdr
