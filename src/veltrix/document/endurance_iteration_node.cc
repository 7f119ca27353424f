/*
 * Lists the elements of one endurance pass and reduces its workloads to a score with the same
 * geometric mean that sections use.
 */
#include "veltrix/document/endurance_iteration_node.h"

#include "veltrix/document/section_node.h"

namespace veltrix {

EnduranceIterationNode::~EnduranceIterationNode() { release_nodes(&workloads_); }

const std::vector<base::ElementDescriptor>& EnduranceIterationNode::elements() const {
  static const std::vector<base::ElementDescriptor> kElements = {
      base::make_element("score", &EnduranceIterationNode::score),
      base::make_child_element<WorkloadNode>("workloads", &EnduranceIterationNode::workloads_),
  };
  return kElements;
}

std::string EnduranceIterationNode::name() const { return "iteration"; }

// The old score goes in as the fallback for an empty list; workload scores 4 and 9 give 6.
void EnduranceIterationNode::compute_score() { score = geometric_score(workloads_, score); }

void EnduranceIterationNode::append_workload(WorkloadNode* workload) {
  append_child(&workloads_, workload);
}

}  // namespace veltrix
