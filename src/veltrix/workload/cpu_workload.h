// The run protocol of the single-core and multi-core sections.
#pragma once

#include "veltrix/workload/workload.h"

namespace veltrix {

// The thread count a request asks for: `requested` when above 0, else the
// number of online processors.
int thread_count(int requested);

// Times each iteration of worker() with flush-to-zero set. Workloads that
// run on one thread or manage their own threads derive from it directly;
// those that use oneTBB derive from TBBWorkload.
class CPUWorkload : public Workload {
 public:
  // Thread count 1 in section 1, and `count_threads`(options->workers) in
  // sections 2 and 3. Any other section fails the check "false &&
  // \"Unsupported section\"" (veltrix::CheckException).
  CPUWorkload(int section, const WorkloadOptions* options,
              int (*count_threads)(int) = thread_count);

  // For each of the options' iterations, unless the cancel flag is set
  // before it: reset() untimed, then call_worker() timed with flush-to-zero
  // set, one log line with the rate. Then finalize(), compute_result() and,
  // unless cancelled, save_visualization() and write_outputs() when the
  // options ask, and validate() into valid. With log_working_set, one
  // working-set sample per iteration (kept when cancelled). Exceptions of
  // the hooks leave run() with the control register restored.
  void run() override;

  // Fixed at construction.
  int threads() const override { return threads_; }
  int section() const { return section_; }

 protected:
  // One timed iteration: worker() on the calling thread.
  virtual void call_worker();
  // For workloads whose threads are not the harness's: the count reported
  // from then on.
  void set_threads(int threads) { threads_ = threads; }

 private:
  int section_;
  int threads_;
};

}  // namespace veltrix
