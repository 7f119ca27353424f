/*
 * Grows the processor tree one logical processor at a time; operator[] creates missing levels, and
 * a repeated processor is appended again.
 */
#include "base/gadget/topology/cpu_topology.h"

namespace base {

void add_topology_entry(CpuTopology& topology, int32_t package, int32_t cluster,
                        int32_t core, int32_t cpu) {
  TopologyPackage& p = topology[package];
  p.id = package;
  TopologyCluster& c = p.clusters[cluster];
  c.id = cluster;
  TopologyCore& k = c.cores[core];
  k.id = core;
  k.cpus.push_back(cpu);
}

}  // namespace base
