/*
 * Runs each worker() call inside the workload's own task arena, with flush-to-zero confined to
 * that call.
 */
#include "veltrix/workload/tbb_workload.h"

#include "base/fpcr.h"
#include "base/scoped_fpcr.h"

namespace veltrix {

TBBWorkload::TBBWorkload(int section, const WorkloadOptions* options)
    : CPUWorkload(section, options, thread_count),
      arena_(CPUWorkload::threads(), 1, tbb::task_arena::priority::normal) {
  arena_.initialize();
}

TBBWorkload::~TBBWorkload() {
  if (arena_.is_active()) arena_.terminate();
}

void TBBWorkload::call_worker() {
  arena_.execute([this] {
    // Constructed before the flag changes, so it captures the caller's setting.
    base::ScopedFpcr saved_fpcr;
    base::set_flush_to_zero(true);
    worker();
  });
}

}  // namespace veltrix
