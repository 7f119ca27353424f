#include "veltrix/section_driver.h"

#include <algorithm>
#include <random>
#include <vector>

#include "base/runtime.h"
#include "veltrix/allocator_purge.h"
#include "veltrix/document/section_node.h"
#include "veltrix/workload/workload_factories.h"
#include "veltrix/workload_ids.h"

namespace veltrix {

namespace {

// The section's workloads in the order the options ask for.
std::vector<int> ordered_workloads(const std::set<int>& workloads, int32_t order) {
  std::vector<int> list(workloads.begin(), workloads.end());
  if (order == kWorkloadOrderReverse) {
    std::reverse(list.begin(), list.end());
  } else if (order == kWorkloadOrderRandom) {
    // Drawn anew for every section and run; not meant to be reproduced.
    std::random_device device("default");
    std::mt19937 engine(device());
    std::shuffle(list.begin(), list.end(), engine);
  }
  return list;
}

}  // namespace

SectionDriver::SectionDriver(BenchmarkDelegate* delegate, CancelPredicate cancelled)
    : BaseDriver(delegate, cancelled), workload_driver_(delegate, cancelled) {}

SectionNode* SectionDriver::run(const SectionPlan& entry, const WorkloadOptions* options) {
  auto* node = new SectionNode();
  try {
    node->id = entry.section;
    node->display_name = section_name(entry.section);
    const std::vector<int> workloads = ordered_workloads(entry.workloads, options->workload_order);
    delegate_->section_started(entry.section, node->display_name);
    for (const int workload : workloads) {
      if (cancelled_()) break;
      if (workload_factory(entry.section, workload) == nullptr) continue;
      WorkloadNode* workload_node = workload_driver_.run(entry.section, workload, options);
      if (workload_node == nullptr) continue;
      node->append_workload(workload_node);
      delegate_->progress(0.0f);
      // What the workload freed goes back before the next one starts; both
      // the purge and the gap lie outside every timing.
      purge_allocator_arenas();
      base::sleep_ms(static_cast<unsigned>(std::max(options->workload_gap, 0)));
    }
    delegate_->section_finished(node);
  } catch (...) {
    node->release();
    throw;
  }
  return node;
}

}  // namespace veltrix
