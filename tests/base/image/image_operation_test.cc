/*
 * Tests the helpers that image operations share: creating the output image, checking a range of
 * rows, and splitting rows over TBB workers. The parallel tests record what each chunk sees in
 * atomics or under a mutex, then inspect the records after parallel_rows has returned. The last
 * one changes the floating-point control register and puts it back at the end.
 */
#include "base/image/image_operation.h"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <vector>

#include "base/check_exception.h"
#include "base/fpcr.h"

namespace {

using base::Image;
using base::RowRange;

TEST(ImageOperationTest, OutputTakesTheSourcesAlignmentAndOneForACleared) {
  Image<unsigned char> src(5, 3, base::kImageFormatRGB, 16);
  Image<unsigned char> out = base::make_output_image(src, 7, 2, base::kImageFormatRGBA);
  EXPECT_EQ(out.width(), 7);
  EXPECT_EQ(out.height(), 2);
  EXPECT_EQ(out.channels(), 4);
  EXPECT_EQ(out.alignment(), 16);
  // Seven RGBA pixels take 28 samples, rounded up to 32 by the alignment of 16.
  EXPECT_EQ(out.stride(), 32);
  src.clear();  // alignment 0
  Image<unsigned char> empty = base::make_output_image(src, 0, 0, base::kImageFormatRGB);
  // The Image constructor refuses an alignment of 0, so the cleared source's value cannot simply
  // be passed on.
  EXPECT_EQ(empty.alignment(), 1);
}

// An empty range may start anywhere from 0 to the height, so 10+0 passes and 11+0 fails. In
// 1+2147483647 the sum does not fit an int, so a check that adds the two would overflow.
TEST(ImageOperationTest, RowRangesOutsideTheImageFailTheirCheck) {
  Image<unsigned char> image(4, 10, base::kImageFormatGrayscale, 1);
  for (RowRange rows : {RowRange{0, 10}, RowRange{10, 0}, RowRange{3, 0}, RowRange{9, 1}})
    EXPECT_NO_THROW(base::check_row_range(image, rows)) << rows.first << "+" << rows.count;
  for (RowRange rows : {RowRange{-1, 1}, RowRange{0, -1}, RowRange{9, 2}, RowRange{11, 0},
                        RowRange{1, 2147483647}})
    EXPECT_THROW(base::check_row_range(image, rows), base::CheckException)
        << rows.first << "+" << rows.count;
}

TEST(ImageOperationTest, ParallelRowsCoversEveryRowOnceAndOneRowRunsOneChunk) {
  for (int height : {0, 1, 7, 1000}) {
    // Chunks may run at the same time, so the counters are atomic. A count of 2 would reveal
    // overlapping chunks, and 0 a skipped row.
    std::vector<std::atomic<int>> seen(height);
    std::atomic<int> chunks{0};
    base::parallel_rows(height, 1, [&](RowRange rows) {
      ++chunks;
      for (int y = rows.first; y < rows.first + rows.count; ++y) ++seen[y];
    });
    for (int y = 0; y < height; ++y) EXPECT_EQ(seen[y], 1) << height << " row " << y;
    if (height == 1) EXPECT_EQ(chunks, 1);
    if (height == 0) EXPECT_EQ(chunks, 0);
  }
}

TEST(ImageOperationTest, ParallelRowsGivesWorkersTheCallersFlushToZeroAndRestoresIt) {
  const uint64_t before = base::get_fpcr();
  tbb::task_arena arena(4);
  for (bool on : {true, false}) {
    arena.execute([&] {
      base::set_flush_to_zero(on);
      // Read inside the arena, on the thread that calls parallel_rows, since the register belongs
      // to a thread.
      const uint64_t caller = base::get_fpcr();
      std::mutex lock;
      std::set<bool> seen;
      base::parallel_rows(256, 1, [&](RowRange) {
        const bool flush = base::flush_to_zero();
        std::lock_guard<std::mutex> guard(lock);
        seen.insert(flush);
      });
      // A worker running in the other mode would add a second element to the set.
      EXPECT_EQ(seen, std::set<bool>{on});
      EXPECT_EQ(base::get_fpcr(), caller);
      // A chunk that changes the register and throws leaves the caller's.
      EXPECT_THROW(base::parallel_rows(64, 1,
                                       [&](RowRange) {
                                         base::set_flush_to_zero(!on);
                                         throw std::runtime_error("chunk");
                                       }),
                   std::runtime_error);
      EXPECT_EQ(base::get_fpcr(), caller);
    });
  }
  // Later tests on this thread would otherwise inherit the last mode set here.
  base::set_fpcr(before);
}

}  // namespace
