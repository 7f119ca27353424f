// The maximum processor frequency of the processor record.
#pragma once

#include <string>

#include "base/gadget/processor_info.h"

namespace base {

// Sets info.frequency (hertz) from the first logical processor's
// "cpufreq/cpuinfo_max_freq" (kilohertz) under `root`. When that file is
// missing or empty, the first "cpu MHz" line of "/proc/cpuinfo" stands in
// (whole megahertz, the fraction dropped). A first line without digits gives
// 0 and is not looked past; with neither source the field is left alone.
void read_maximum_frequency(ProcessorInfo& info, const std::string& root = "");

}  // namespace base
