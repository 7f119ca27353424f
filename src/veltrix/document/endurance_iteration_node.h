// One pass over the workloads of an endurance run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/document/node.h"
#include "veltrix/document/workload_node.h"

namespace veltrix {

// Node "iteration": score (int32) and workloads (WorkloadNode list), both
// required and in the checksum.
class EnduranceIterationNode : public base::Node {
 public:
  // Score 0, no workloads.
  EnduranceIterationNode() = default;
  // Releases the workloads.
  ~EnduranceIterationNode() override;

  const std::vector<base::ElementDescriptor>& elements() const override;
  std::string name() const override;

  // score becomes geometric_score of the workloads (unchanged without
  // workloads); no validity or graph width is set.
  void compute_score();

  // Appends `workload`, taking over the caller's reference.
  void append_workload(WorkloadNode* workload);
  const base::NodeList& workloads() const { return workloads_; }  // WorkloadNode

  int32_t score = 0;

 private:
  base::NodeList workloads_;
};

}  // namespace veltrix
