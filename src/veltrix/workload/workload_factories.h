// The catalogue's factories: which workload class a (section, identifier)
// pair creates, and the questions that rest on it.
#pragma once

#include <map>

#include "veltrix/workload/workload.h"

namespace veltrix {

// Creates a new workload of one concrete class for the section; the caller
// owns it. Throws what the workload's constructor throws.
using WorkloadFactory = Workload* (*)(int section, const WorkloadOptions* options);

// The CPU factories (18 rows), shared by sections 1, 2 and 3, and the GPU
// factories (11 rows) of section 10. A workload not built yet has a factory
// that throws std::runtime_error "<class> is not built yet", so a run
// records it with score 0 and goes on.
const std::map<int, WorkloadFactory>& cpu_workload_factories();
const std::map<int, WorkloadFactory>& gpu_workload_factories();

// The factory for the pair: from the CPU map for sections 1, 2 and 3, from
// the GPU map for 10; null for an identifier without a row. Any other
// section fails the check "false && \"Unsupported section\""
// (veltrix::CheckException).
WorkloadFactory workload_factory(int section, int workload);

// Whether the section is valid (is_valid_section) and has a factory for the
// workload. It asks the factory maps, not the section tables: (1, 301) is
// true. Never throws.
bool section_has_workload(int section, int workload);

// section_has_workload, and the section can run on this machine
// (is_section_available). Never throws.
bool is_workload_available(int section, int workload);

// While it lives, workload_factory(section, workload) answers `factory`
// (null: no factory) in place of the table, and so do the questions that
// rest on it; the previous answer returns when it is destroyed. Lets tests
// run workloads of known work and time. Destroy in reverse order of
// creation; main thread only.
class ScopedFactoryOverride {
 public:
  ScopedFactoryOverride(int section, int workload, WorkloadFactory factory);
  ~ScopedFactoryOverride();

  ScopedFactoryOverride(const ScopedFactoryOverride&) = delete;
  ScopedFactoryOverride& operator=(const ScopedFactoryOverride&) = delete;

 private:
  int section_;
  int workload_;
  bool had_previous_;
  WorkloadFactory previous_;
};

}  // namespace veltrix
