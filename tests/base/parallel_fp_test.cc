/*
 * Checks that run_parallel_fp carries the caller's flush-to-zero setting to TBB workers and leaves
 * the caller's control register as it was, even when the body throws. Each worker iteration
 * multiplies two tiny floats and counts whether the result became zero.
 */
#include "base/parallel_fp.h"

#include <gtest/gtest.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <atomic>
#include <stdexcept>

#include "base/fpcr.h"

namespace {

// A product that is subnormal unless flush-to-zero is on.
float tiny_product() {
  // volatile makes the multiplication happen at run time. The product, about 1e-39, is below the
  // smallest normal float, about 1.18e-38.
  volatile float a = 1e-20f, b = 1e-19f;
  return a * b;
}

TEST(ParallelFpTest, WorkersFlushSubnormalsOnlyWhenTheCallerDoes) {
  const uint64_t before = base::get_fpcr();
  tbb::task_arena arena(4);
  // Running with flushing on and then off exposes workers that keep the setting from the earlier
  // pass.
  for (bool on : {true, false}) {
    arena.execute([&] {
      base::set_flush_to_zero(on);
      const uint64_t caller = base::get_fpcr();
      std::atomic<int> flushed{0}, kept{0};
      base::run_parallel_fp([&](tbb::task_group_context& context) {
        tbb::parallel_for(
            tbb::blocked_range<int>(0, 512, 1),
            [&](const tbb::blocked_range<int>& range) {
              for (int i = range.begin(); i != range.end(); ++i)
                (tiny_product() == 0.0f ? flushed : kept)++;
            },
            tbb::auto_partitioner(), context);
      });
      EXPECT_EQ(flushed.load(), on ? 512 : 0);
      EXPECT_EQ(kept.load(), on ? 0 : 512);
      EXPECT_EQ(base::get_fpcr(), caller);
      EXPECT_THROW(base::run_parallel_fp([&](tbb::task_group_context&) {
                     // Changes the register before throwing, so the check below fails unless it is
                     // restored during unwinding.
                     base::set_flush_to_zero(!on);
                     throw std::runtime_error("loop");
                   }),
                   std::runtime_error);
      EXPECT_EQ(base::get_fpcr(), caller);
    });
  }
  base::set_fpcr(before);
}

}  // namespace
