// The per-batch-item loop of the image layers: items are independent, so
// two or more run as one oneTBB loop (grain 1) with the caller's
// floating-point settings; a single item runs on the calling thread.
#pragma once

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

#include "base/parallel_fp.h"

namespace ml::cpu {

// Calls body(n) for n in [0, items). An exception of a body reaches the
// caller after the loop has stopped.
template <typename Body>
void for_each_batch_item(int items, const Body& body) {
  if (items <= 0) return;
  if (items == 1) {
    body(0);
    return;
  }
  base::run_parallel_fp([&](::tbb::task_group_context& context) {
    ::tbb::parallel_for(
        ::tbb::blocked_range<int>(0, items, 1),
        [&](const ::tbb::blocked_range<int>& range) {
          for (int n = range.begin(); n < range.end(); ++n) body(n);
        },
        ::tbb::auto_partitioner(), context);
  });
}

}  // namespace ml::cpu
