/*
 * Resolves a (section, workload) pair to a factory in two stages: first the process-wide override
 * map, then the CPU or GPU table the section selects. The availability questions go through the
 * same lookup, so a live override changes their answers too. The override map is shared without a
 * lock.
 */
#include "veltrix/workload/workload_factories.h"

#include <utility>

#include "veltrix/check_exception.h"
#include "veltrix/workload_ids.h"

namespace veltrix {

namespace {

WorkloadFactory find_factory(const std::map<int, WorkloadFactory>& factories, int workload) {
  const auto it = factories.find(workload);
  return it == factories.end() ? nullptr : it->second;
}

// The pairs a ScopedFactoryOverride answers for.
std::map<std::pair<int, int>, WorkloadFactory>& factory_overrides() {
  static std::map<std::pair<int, int>, WorkloadFactory> overrides;
  return overrides;
}

}  // namespace

WorkloadFactory workload_factory(int section, int workload) {
  const auto& overrides = factory_overrides();
  // Being found decides, not the value: a null override is returned as null and hides the table's
  // row. This comes before the section is examined.
  if (const auto it = overrides.find({section, workload}); it != overrides.end())
    return it->second;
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

ScopedFactoryOverride::ScopedFactoryOverride(int section, int workload,
                                             WorkloadFactory factory)
    : section_(section), workload_(workload), had_previous_(false), previous_(nullptr) {
  auto& overrides = factory_overrides();
  // A separate flag is needed because null is itself a legal override, so previous_ alone could
  // not tell "none" from "null".
  if (const auto it = overrides.find({section, workload}); it != overrides.end()) {
    had_previous_ = true;
    previous_ = it->second;
  }
  overrides[{section, workload}] = factory;
}

ScopedFactoryOverride::~ScopedFactoryOverride() {
  auto& overrides = factory_overrides();
  // With two overrides nested on one pair, the inner one puts the outer factory back and the outer
  // one erases the entry, which uncovers the table again.
  if (had_previous_)
    overrides[{section_, workload_}] = previous_;
  else
    overrides.erase({section_, workload_});
}

}  // namespace veltrix
