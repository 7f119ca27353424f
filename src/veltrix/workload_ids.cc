#include "veltrix/workload_ids.h"

#include <exception>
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

std::set<int> section_workload_ids(int section) {
  static const std::set<int> kSingleCore = {101, 102, 103, 104, 105, 201, 202, 203,
                                            403, 404, 501, 502, 603, 701, 702, 703};
  static const std::set<int> kMultiCore = {101, 105, 201, 202, 203, 403, 404, 501};
  static const std::set<int> kEndurance = {105, 201, 203, 501};
  static const std::set<int> kGPUCompute = {302, 305, 306, 401, 405, 409,
                                            410, 503, 505, 601, 602};
  static const std::set<int> kAI = {1112, 1113, 1122, 1123, 1132, 1133, 1142,
                                    1143, 1152, 1153, 1162, 1163, 1172, 1173,
                                    1182, 1183, 1232, 1233, 1242, 1243};
  static const std::set<int> kGenAI = {2101, 2102, 2103, 2106, 2107};
  switch (section) {
    case kSectionSingleCore: return kSingleCore;
    case kSectionMultiCore: return kMultiCore;
    case kSectionEndurance: return kEndurance;
    case kSectionGPUCompute: return kGPUCompute;
    case kSectionAI: return kAI;
    case kSectionGenAI: return kGenAI;
    default: throw std::exception();
  }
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
