#include "veltrix/workload_ids.h"

#include <map>

#include "base/string_table.h"

namespace veltrix {

namespace {

struct Metadata {
  std::string name;
  std::string description;
};

std::string message(const char* key) {
  return base::StringTable::instance()->get_string(key, "", "", "", "");
}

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

std::string section_name(int section) {
  const Metadata* metadata = find_section(section);
  return metadata != nullptr ? metadata->name : std::string();
}

std::string section_description(int section) {
  const Metadata* metadata = find_section(section);
  return metadata != nullptr ? metadata->description : std::string();
}

}  // namespace veltrix
