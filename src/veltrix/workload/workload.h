// The abstract base of every benchmark workload, and the record of what one
// run of it measured.
//
// A workload object serves one run of one workload in one section: its
// factory constructs it, the workload driver calls initialize() once, then
// run() once, reads result() and destroys it. run() is one of the two run
// protocols (CPUWorkload, GPUWorkload); concrete workloads override the
// hooks below.
#pragma once

#include <cstdint>
#include <vector>

#include "base/asset_cache.h"
#include "veltrix/document/kernel_node.h"
#include "veltrix/workload/workload_options.h"

namespace base {
class AssetManager;
}

namespace veltrix {

// What one run measured. All zero, false or empty until the run fills it.
struct WorkloadResult {
  int32_t id = 0;                // Workload::id
  int32_t unit = 0;              // Workload::unit, the unit code of format_rate
  int32_t threads = 0;           // Workload::threads
  double throughput = 0.0;       // work per second: work / runtime
  double runtime = 0.0;          // mean of runtimes, seconds
  double runtime_warmup = 0.0;   // the first runtime when two or more ran, else 0
  std::vector<double> runtimes;  // seconds per iteration, warm-up left out
  bool valid = false;            // the run completed and validated
  uint64_t work = 0;             // Workload::work
  std::vector<int64_t> working_set;  // bytes after each iteration, when asked
  double optimize_runtime = 0.0;     // GPU only: seconds of GPUWorkload::optimize
  double transfer_runtime = 0.0;     // GPU only: seconds of uploads and downloads
  // Kernel records a workload may attach; the workload holds one reference
  // to each until it is destroyed, so a reader that keeps one adds its own.
  std::vector<KernelNode*> kernels;
};

class Workload {
 public:
  // Binds an asset cache to AssetManager::instance and keeps `options` (not
  // owned; it outlives the workload). The result starts zeroed.
  explicit Workload(const WorkloadOptions* options);
  // Releases the attached kernel records and the cached assets.
  virtual ~Workload();

  Workload(const Workload&) = delete;
  Workload& operator=(const Workload&) = delete;

  // The run protocol: iterations, timings, statistics and validation into
  // result(). Called once, after initialize().
  virtual void run() = 0;
  // Writes a visualisation; asked for by the CPU run only. Default: nothing.
  virtual void save_visualization() {}
  // Writes the validation outputs; asked for by the CPU run only. Default:
  // nothing.
  virtual void write_outputs() {}
  // False when the outputs are wrong. Called once after the iterations
  // unless the run was cancelled. Default: true.
  virtual bool validate() { return true; }
  // Nothing calls it. Default: 0.
  virtual double secondary_metric() const { return 0.0; }
  // The workload's catalogue identifier. Default: 0.
  virtual int id() const { return 0; }
  // The unit code of work() (see format_rate).
  virtual int unit() const = 0;
  // Set-up after the constructor, timed with it by the driver. Default:
  // nothing.
  virtual void initialize() {}
  // Once after the last CPU iteration, untimed. Default: nothing.
  virtual void finalize() {}
  // Before every iteration, untimed. Default: nothing.
  virtual void reset() {}
  // One timed iteration; its parallel work must be finished on return.
  virtual void worker() = 0;
  // The thread count of the run.
  virtual int threads() const = 0;
  // The work of one iteration in unit(); every worker() call does this much.
  virtual uint64_t work() const = 0;

  // The statistics of `runtimes` (seconds in iteration order) into result():
  // with two or more, the first is the warm-up and is left out; runtime is
  // the mean of the rest, throughput work() / runtime. An empty list leaves
  // runtime, throughput and work as they were. unit, id and threads are
  // always filled; valid, the working set, the GPU timings and the kernels
  // are not touched. Returns a copy of the result.
  WorkloadResult compute_result(std::vector<double> runtimes);

  // work() / seconds.
  double rate(double seconds) const;

  const WorkloadResult& result() const { return result_; }
  const WorkloadOptions* options() const { return options_; }

 protected:
  base::AssetManager* asset_manager_;
  base::AssetCache asset_cache_;  // the workload's inputs, released with it
  const WorkloadOptions* options_;
  WorkloadResult result_;
};

}  // namespace veltrix
