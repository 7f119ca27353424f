/*
 * Turns the iteration times of a run into its statistics, and on destruction gives back the kernel
 * references the result holds.
 */
#include "veltrix/workload/workload.h"

#include <utility>

#include "base/asset_manager.h"

namespace veltrix {

Workload::Workload(const WorkloadOptions* options)
    : asset_manager_(base::AssetManager::instance()),
      asset_cache_(asset_manager_),
      options_(options) {}

Workload::~Workload() {
  for (KernelNode* kernel : result_.kernels) kernel->release();
}

WorkloadResult Workload::compute_result(std::vector<double> runtimes) {
  result_.unit = unit();
  // Times {5, 2, 4} give warm-up 5 and mean (2 + 4) / 2 = 3; a single time stays in the list and
  // is its own mean.
  if (runtimes.size() >= 2) {
    result_.runtime_warmup = runtimes.front();
    runtimes.erase(runtimes.begin());
  }
  if (!runtimes.empty()) {
    double sum = 0.0;
    for (double runtime : runtimes) sum += runtime;
    result_.runtime = sum / static_cast<double>(runtimes.size());
    result_.throughput = static_cast<double>(work()) / result_.runtime;
    result_.work = work();
  }
  // Moved only now, since the mean above still reads the list.
  result_.runtimes = std::move(runtimes);
  result_.id = id();
  result_.threads = threads();
  return result_;
}

double Workload::rate(double seconds) const { return static_cast<double>(work()) / seconds; }

}  // namespace veltrix
