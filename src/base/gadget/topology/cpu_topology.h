// The tree of processor packages, clusters, cores and logical processors.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace base {

// Ids are the kernel's numbers; -1 stands for an id that could not be read
// or that the kernel does not give.
struct TopologyCore {
  int32_t id = -1;
  std::vector<int32_t> cpus;  // logical processors, in the order added
};

struct TopologyCluster {
  int32_t id = -1;
  std::unordered_map<int32_t, TopologyCore> cores;
};

struct TopologyPackage {
  int32_t id = -1;
  std::unordered_map<int32_t, TopologyCluster> clusters;
};

// Package id -> package.
using CpuTopology = std::unordered_map<int32_t, TopologyPackage>;

// Finds or creates the package, its cluster and that cluster's core (each
// with its key as id) and appends `cpu` to the core.
void add_topology_entry(CpuTopology& topology, int32_t package, int32_t cluster,
                        int32_t core, int32_t cpu);

}  // namespace base
