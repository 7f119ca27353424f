// The processor tree from the kernel's per-processor topology files.
#pragma once

#include <string>

#include "base/gadget/topology/cpu_topology.h"

namespace base {

// Adds one entry for every "cpuN" directory of `directory` (such as
// "/sys/devices/system/cpu/"), with the ids of its "topology" files. Without
// "cluster_id" the physical package is taken as the cluster and the package
// is -1; a missing or blank id file gives -1, an id file that is not a
// number 0. A number beyond int32 skips the entry. False only when the
// directory cannot be opened, which is logged at ERROR.
bool read_sysfs_topology(CpuTopology& topology, const std::string& directory);

}  // namespace base
