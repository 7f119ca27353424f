/*
 * Answers which sections exist, which can run here, what workloads each holds and what it is
 * called. Three views differ and should not be confused: the workload lists know every section
 * identifier, the text table lacks the AI section, and available_sections names just the ones a
 * run may use. Validation builds on the last of these. Tables are function-local statics, built on
 * first use, and the sets are handed out as copies.
 */
#include "veltrix/workload_ids.h"

#include <exception>
#include <map>
#include <stdexcept>

#include <fmt/format.h>

#include "base/string_table.h"
#include "veltrix/compute_layer.h"

namespace veltrix {

namespace {

// Local to this source file. veltrix/workload/workload_metadata.h declares a struct of the same
// name, so including it here would make the uses outside the unnamed namespace ambiguous.
struct Metadata {
  std::string name;
  std::string description;
};

std::string message(const char* key) {
  return base::StringTable::instance()->get_string(key, "", "", "", "");
}

// The static is initialised once, even with concurrent first callers, so a later change of
// language does not reach these texts.
const std::map<int, Metadata>& section_metadata() {
  static const std::map<int, Metadata> kSections = {
      {kSectionSingleCore,
       {message("section_singlecore"), message("section_singlecore_description")}},
      {kSectionMultiCore,
       {message("section_multicore"), message("section_multicore_description")}},
      {kSectionEndurance,
       {message("section_endurance"), message("section_endurance_description")}},
      {kSectionGPUCompute, {message("section_gpu"), message("section_gpu_description")}},
      {kSectionGenAI, {message("section_genai"), message("section_genai_description")}},
  };
  return kSections;
}

// The pointer leads into the static map and stays good while the program runs; null means the
// section has no row.
const Metadata* find_section(int section) {
  const auto& sections = section_metadata();
  const auto it = sections.find(section);
  return it == sections.end() ? nullptr : &it->second;
}

}  // namespace

bool is_cpu_section(int section) {
  return section == kSectionSingleCore || section == kSectionMultiCore;
}

bool is_endurance_section(int section) { return section == kSectionEndurance; }

bool is_gpu_section(int section) { return section == kSectionGPUCompute; }

bool is_ai_section(int section) { return section == kSectionAI; }

bool is_genai_section(int section) { return section == kSectionGenAI; }

std::set<int> cpu_section_ids() {
  static const std::set<int> kIds = {kSectionSingleCore, kSectionMultiCore};
  return kIds;
}

std::set<int> endurance_section_ids() {
  static const std::set<int> kIds = {kSectionEndurance};
  return kIds;
}

std::set<int> gpu_section_ids() {
  static const std::set<int> kIds = {kSectionGPUCompute};
  return kIds;
}

std::set<int> ai_section_ids() {
  static const std::set<int> kIds = {kSectionAI};
  return kIds;
}

std::set<int> genai_section_ids() {
  static const std::set<int> kIds = {kSectionGenAI};
  return kIds;
}

// Endurance, AI and GenAI are left out, so is_valid_section(3) is false although section 3 has a
// workload list.
std::set<int> available_sections() {
  return {kSectionSingleCore, kSectionMultiCore, kSectionGPUCompute};
}

bool is_valid_section(int section) { return available_sections().count(section) != 0; }

bool is_section_available(int section) {
  if (!is_valid_section(section)) return false;
  // CPU sections are answered before the compute layer is asked, so they do not depend on it.
  if (!is_gpu_section(section)) return true;
  return compute_layer()->has_gpu_devices();
}

int default_section(int kind) {
  switch (kind) {
    case kBenchmarkKindCPU:
      return kSectionSingleCore;
    case kBenchmarkKindGPU:
      return kSectionGPUCompute;
    default:
      // 0 is no section identifier; passing it on to section_workload_ids throws.
      return 0;
  }
}

// Accepts an empty set, and otherwise only available sections that are all CPU or all GPU. {1, 2}
// passes; {1, 10} fails because 10 differs in kind from the first element. Whether a GPU device is
// present is not checked here.
bool validate_sections(const std::set<int>& sections) {
  if (sections.empty()) return true;
  const std::set<int> available = available_sections();
  const bool cpu_first = is_cpu_section(*sections.begin());
  for (int section : sections) {
    if (available.count(section) == 0) return false;
    if (sections.size() > 1 && is_cpu_section(section) != cpu_first) return false;
  }
  return true;
}

std::set<int> section_workload_ids(int section) {
  switch (section) {
    case kSectionSingleCore:
    case kSectionMultiCore: {
      static const std::set<int> kSingleCore = {101, 102, 103, 104, 105, 201, 202, 203,
                                                403, 404, 501, 502, 603, 701, 702, 703};
      // Each multi-core workload is also in the single-core list.
      static const std::set<int> kMultiCore = {101, 105, 201, 202, 203, 403, 404, 501};
      return section == kSectionSingleCore ? kSingleCore : kMultiCore;
    }
    case kSectionEndurance: {
      static const std::set<int> kIds = {105, 201, 203, 501};
      return kIds;
    }
    case kSectionGPUCompute: {
      static const std::set<int> kIds = {302, 305, 306, 401, 405, 409, 410, 503, 505, 601, 602};
      return kIds;
    }
    case kSectionAI: {
      static const std::set<int> kIds = {1112, 1113, 1122, 1123, 1132, 1133, 1142,
                                         1143, 1152, 1153, 1162, 1163, 1172, 1173,
                                         1182, 1183, 1232, 1233, 1242, 1243};
      return kIds;
    }
    case kSectionGenAI: {
      static const std::set<int> kIds = {2101, 2102, 2103, 2106, 2107};
      return kIds;
    }
    default:
      // Unlike the name and description lookups, which return an empty string, an unknown section
      // is an error here.
      throw std::invalid_argument(fmt::format("There is no section {}", section));
  }
}

// Both bounds are inclusive: section 10 with 400 to 499 gives 401, 405, 409 and 410. Reversed
// bounds give an empty set, and an unknown section throws.
std::set<int> section_workload_ids_between(int section, int first, int last) {
  std::set<int> ids;
  for (int id : section_workload_ids(section)) {
    if (id >= first && id <= last) ids.insert(id);
  }
  return ids;
}

std::string section_name(int section) {
  const Metadata* metadata = find_section(section);
  return metadata != nullptr ? metadata->name : std::string();
}

std::string section_description(int section) {
  const Metadata* metadata = find_section(section);
  return metadata != nullptr ? metadata->description : std::string();
}

}  // namespace veltrix
