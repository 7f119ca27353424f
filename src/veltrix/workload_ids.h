// Section identifiers: what kind of section an identifier is, and the
// section's display name and description.
#pragma once

#include <set>
#include <string>

namespace veltrix {

// Section identifiers (plain ints everywhere).
constexpr int kSectionSingleCore = 1;
constexpr int kSectionMultiCore = 2;
constexpr int kSectionEndurance = 3;
constexpr int kSectionGPUCompute = 10;
constexpr int kSectionAI = 20;
constexpr int kSectionGenAI = 30;

// True for 1 and 2.
bool is_cpu_section(int section);
// True for 3.
bool is_endurance_section(int section);
// True for 10.
bool is_gpu_section(int section);
// True for 20.
bool is_ai_section(int section);
// True for 30.
bool is_genai_section(int section);

// The workload identifiers a section runs, ascending: 16 for section 1,
// 8 for 2, 4 for 3, 11 for 10, 20 for 20 and 5 for 30. Any other
// identifier throws a plain std::exception.
std::set<int> section_workload_ids(int section);

// The string-table name of sections 1, 2, 3, 10 and 30; "" for any other
// identifier (the AI section 20 has none). The texts are read on the first
// call of either function, in the language the table holds then.
std::string section_name(int section);
// The string-table description of the same sections; "" for the others.
std::string section_description(int section);

}  // namespace veltrix
