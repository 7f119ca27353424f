// Numbered facts about the machine (system metrics), each a display text
// and a 64-bit number, and the tables that report the processor's
// instruction-set features as metrics.
//
// Identifier groups: 1-123 machine facts (this file's fixed table), 1000
// graphics device, 2000-2046 OpenCL, 3000-3085 CUDA, 4000-4011 Metal,
// 5000-5018 Vulkan, 10000-10026 and 15000-15001 inference, 20000 the
// instruction-set summary, 21000-23999 one instruction-set feature each
// (x86, Arm, RISC-V).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace base {

// The value of one metric.
struct MetricValue {
  int64_t ivalue = 0;  // the raw number; 0 for text metrics
  std::string value;   // the display text (a number's formatted text)
};

// The metric holding the names of the supported instruction-set features.
inline constexpr int32_t kInstructionSetSummaryMetric = 20000;

// The fixed metric table is a snapshot of current_system(), taken by the
// first of the three queries below (which may create the system object) and
// only read afterwards. Concurrent first queries build it once. When the
// system object's answers throw, the exception reaches the caller and the
// next query builds again.

// Copies the metric into `out` and answers true when the table holds `id`;
// otherwise answers false and leaves `out` unchanged.
bool system_metric(int32_t id, MetricValue& out);
// The metric's text; "" when the table does not hold `id`.
std::string system_metric_value(int32_t id);
// The metric's number; 0 when the table does not hold `id`.
int64_t system_metric_ivalue(int32_t id);

// Drops the snapshot so that the next query builds the table again from the
// then-current system object. set_current_system calls it; it must not run
// while queries do.
void reset_system_metrics();

// The 34 reported instruction-set features, ascending.
extern const std::vector<int32_t> instruction_set_metric_ids;
// For each of those ids, whether this processor has the feature (the
// feature query; "neon", 22001, is always true).
extern const std::map<int32_t, std::function<bool()>> instruction_set_queries;
// Feature names by id: the 34 reported ones and four never reported
// (22009 "fp16", 22033 "sve2", 22058 "sme-i8i32", 22061 "sme-f32f32").
extern const std::map<int32_t, std::string> instruction_set_names;

// One boolean metric (ivalue 1 or 0, the string table's yes/no word) per id
// of instruction_set_metric_ids in list order, answered by `queries`; then
// kInstructionSetSummaryMetric with the names of the features answered
// true, one space apart ("" when none).
std::vector<std::pair<int32_t, MetricValue>> gather_instruction_set_metrics(
    const std::map<int32_t, std::function<bool()>>& queries = instruction_set_queries);

}  // namespace base
