// Processor counts from the text of "/proc/cpuinfo", the fallback when the
// kernel's topology directory cannot be read.
#pragma once

#include <cstdint>
#include <string>

namespace base {

// Splits `text` into blank-line-separated blocks and reads "physical id",
// "core id", "cpu cores" and "siblings" from each. With packages: their
// number, the sum of their "cpu cores" and the sum of their "siblings" (the
// last block of a package wins; a missing value counts 1). Without: 1
// processor and the number of distinct core ids, at least 1, as cores and
// threads. False, with the outputs untouched, only when the patterns do not
// compile.
bool read_cpuinfo_topology(const std::string& text, uint32_t& processors, uint32_t& cores,
                           uint32_t& threads);

}  // namespace base
