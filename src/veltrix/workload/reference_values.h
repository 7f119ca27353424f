// Reference throughputs and section reference scores: a workload that
// reaches its reference throughput scores its section's reference score.
#pragma once

#include <cstdint>
#include <map>

namespace veltrix {

// The reference throughputs of the CPU sections (16 rows) and of the GPU
// section (11 rows), in the workload's unit per second.
const std::map<int, double>& cpu_reference_values();
const std::map<int, double>& gpu_reference_values();

// The workload's reference throughput in a CPU section (1, 2) or the GPU
// section (10); 0.0 for a workload without a row there (301 and 410 in the
// CPU sections) and for every other section.
double workload_reference_value(int section, int workload);

// 2500.0 for sections 1 and 2, 100000.0 for section 10, else 0.0.
double section_reference_score(int section);

// The score of a workload run: its section's reference score times
// throughput / reference throughput, rounded half away from zero, and
// saturated to the int32 range. 0 when the run is invalid, the section is
// neither a CPU nor the GPU section, the workload has no reference value
// there, or the product is not finite (a run whose timer did not advance).
int32_t workload_score(int section, int workload, bool valid, double throughput);

}  // namespace veltrix
