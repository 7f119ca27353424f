// CPU workloads whose parallel loops run in a oneTBB task arena of the
// section's thread count.
#pragma once

#include <tbb/task_arena.h>

#include "veltrix/workload/cpu_workload.h"

namespace veltrix {

class TBBWorkload : public CPUWorkload {
 public:
  // CPUWorkload(section, options, thread_count), then an initialised arena
  // of maximum concurrency threads() with one slot reserved for the calling
  // thread, so the arena's threads exist before the first timed iteration.
  TBBWorkload(int section, const WorkloadOptions* options);
  // Terminates the arena.
  ~TBBWorkload() override;

 protected:
  // worker() on the calling thread inside the arena, with flush-to-zero set
  // there and restored afterwards (also when worker() throws); its parallel
  // loops use at most threads() threads.
  void call_worker() override;

 private:
  tbb::task_arena arena_;
};

}  // namespace veltrix
