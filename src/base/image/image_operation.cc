/*
 * Creates output images, checks row ranges and runs row or tile loops in parallel with TBB. Both
 * loops hold a ScopedFpcr, capture the caller's floating-point settings in a task context and hand
 * body one piece per call; pieces may run at the same time, so body must cope with calls from
 * several threads.
 */
#include "base/image/image_operation.h"

#include <tbb/blocked_range.h>
#include <tbb/blocked_range2d.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include <algorithm>

#include "base/check_exception.h"
#include "base/scoped_fpcr.h"

namespace base {

Image<unsigned char> make_output_image(const Image<unsigned char>& src, int width,
                                       int height, ImageFormat format) {
  // A cleared image keeps alignment 0, which no stride can be a multiple of.
  return Image<unsigned char>(width, height, format, std::max(src.alignment(), 1));
}

void check_row_range(const Image<unsigned char>& image, RowRange rows) {
  BASE_CHECK(rows.first >= 0 && rows.count >= 0);
  // Added in 64 bits, so that a large first plus count cannot wrap negative and pass.
  BASE_CHECK(int64_t{rows.first} + rows.count <= image.height());
}

void parallel_rows(int height, int grain, const std::function<void(RowRange)>& body) {
  // Declared before the context, so it is destroyed after it, also when body throws.
  ScopedFpcr guard;
  tbb::task_group_context context(tbb::task_group_context::bound,
                                  tbb::task_group_context::default_traits |
                                      tbb::task_group_context::fp_settings);
  context.capture_fp_settings();
  // A blocked_range needs a positive grain size, hence the max.
  tbb::parallel_for(
      tbb::blocked_range<int>(0, height, std::max(grain, 1)),
      [&](const tbb::blocked_range<int>& chunk) {
        body(RowRange{chunk.begin(), chunk.end() - chunk.begin()});
      },
      tbb::auto_partitioner(), context);
}

void parallel_tiles(int width, int height, int grain,
                    const std::function<void(const Rect&)>& body) {
  ScopedFpcr guard;
  if (width < 1 || height < 1) return;
  tbb::task_group_context context(tbb::task_group_context::bound,
                                  tbb::task_group_context::default_traits |
                                      tbb::task_group_context::fp_settings);
  context.capture_fp_settings();
  const int g = std::max(grain, 1);
  // Columns are the first dimension: blocks are split across first.
  tbb::parallel_for(
      tbb::blocked_range2d<int, int>(0, width, g, 0, height, g),
      [&](const tbb::blocked_range2d<int, int>& block) {
        // rows() is the x axis here and cols() the y axis, so the names cross over. A width of 100
        // with grain 32 is halved to 50 and then 25, as simple_partitioner splits until no side
        // exceeds the grain.
        body(Rect{block.rows().begin(), block.cols().begin(),
                  block.rows().end() - block.rows().begin(),
                  block.cols().end() - block.cols().begin()});
      },
      tbb::simple_partitioner(), context);
}

}  // namespace base
