// Section identifiers: what kind of section an identifier is, which sections
// this build runs and may combine, which workloads each section runs, and
// the section's display name and description.
//
// Sets of section or workload identifiers are std::set<int>, iterated in
// ascending order: the order in which a section runs its workloads unless a
// run asks for another, and the order of the listings.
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

// Benchmark kinds, as default_section takes them.
constexpr int kBenchmarkKindCPU = 1;
constexpr int kBenchmarkKindGPU = 2;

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

// The section sets by benchmark kind: {1, 2}, {3}, {10}, {20}, {30}.
std::set<int> cpu_section_ids();
std::set<int> endurance_section_ids();
std::set<int> gpu_section_ids();
std::set<int> ai_section_ids();
std::set<int> genai_section_ids();

// The sections this build can run: {1, 2, 10}.
std::set<int> available_sections();

// Whether `section` is one of available_sections.
bool is_valid_section(int section);

// Whether `section` can run on this machine: every valid section but 10
// can; 10 only when the compute layer lists a suitable GPU device. False
// for invalid sections; never throws.
bool is_section_available(int section);

// The section a benchmark kind runs when workloads are named without a
// section: 1 for kind 1 (CPU), 10 for kind 2 (GPU), 0 for any other kind.
int default_section(int kind);

// Whether the sections may run as one benchmark: every member available,
// and CPU sections never combined with others. With {1, 2, 10} available
// the valid sets are {}, {1}, {2}, {1, 2} and {10}.
bool validate_sections(const std::set<int>& sections);

// The workloads of section 1 (16), 2 (8), 3 (4), 10 (11), 20 (20) or 30
// (5). Any other identifier throws std::invalid_argument.
std::set<int> section_workload_ids(int section);

// The identifiers of section_workload_ids(section) from `first` to `last`,
// both included; empty when first > last. Throws as section_workload_ids.
std::set<int> section_workload_ids_between(int section, int first, int last);

// The string-table name of sections 1, 2, 3, 10 and 30; "" for any other
// identifier (the AI section 20 has none). The texts are read on the first
// call of either function, in the language the table holds then.
std::string section_name(int section);
// The string-table description of the same sections; "" for the others.
std::string section_description(int section);

}  // namespace veltrix
