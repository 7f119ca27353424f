#include "veltrix/workload/workload_factories.h"

#include "base/check_exception.h"
#include "veltrix/workload_ids.h"

namespace veltrix {

namespace {

WorkloadFactory find_factory(const std::map<int, WorkloadFactory>& factories, int workload) {
  const auto it = factories.find(workload);
  return it == factories.end() ? nullptr : it->second;
}

}  // namespace

WorkloadFactory workload_factory(int section, int workload) {
  if (is_cpu_section(section) || is_endurance_section(section))
    return find_factory(cpu_workload_factories(), workload);
  if (is_gpu_section(section)) return find_factory(gpu_workload_factories(), workload);
  VELTRIX_CHECK(false && "Unsupported section");
  return nullptr;
}

bool section_has_workload(int section, int workload) {
  // Validity first: the lookup fails its check on sections without a map.
  return is_valid_section(section) && workload_factory(section, workload) != nullptr;
}

bool is_workload_available(int section, int workload) {
  return section_has_workload(section, workload) && is_section_available(section);
}

}  // namespace veltrix
