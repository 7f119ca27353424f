// Runs one entry of a run's plan: one section with its workloads, in the
// order the options ask for, with the allocator purge and the workload gap
// between workloads.
#pragma once

#include "veltrix/base_driver.h"
#include "veltrix/benchmark_driver.h"
#include "veltrix/workload_driver.h"

namespace veltrix {

class SectionNode;

class SectionDriver : public BaseDriver {
 public:
  // Built by BenchmarkDriver::create_driver; the workload driver shares the
  // delegate and the predicate.
  SectionDriver(BenchmarkDelegate* delegate, CancelPredicate cancelled);

  // A new SectionNode for the entry's section with a node per workload that
  // the section has a factory for. Order: ascending; reversed for workload
  // order 1; shuffled anew for 2. After every workload node: one progress
  // step (0.0), an allocator purge and the options' workload gap. Reports
  // section_started and section_finished (also when cancelled); an
  // exception of a workload or the delegate leaves without section_finished
  // and the node is released.
  SectionNode* run(const SectionPlan& entry, const WorkloadOptions* options);

 private:
  WorkloadDriver workload_driver_;
};

}  // namespace veltrix
