/*
 * Binds the three run options to their element names in one static table, built on first use and
 * shared by every OptionsNode.
 */
#include "veltrix/document/options_node.h"

namespace veltrix {

using base::make_element;

const std::vector<base::ElementDescriptor>& OptionsNode::elements() const {
  static const std::vector<base::ElementDescriptor> kElements = {
      make_element("iterations", &OptionsNode::iterations),
      make_element("cpu_workers", &OptionsNode::cpu_workers),
      make_element("workload_gap", &OptionsNode::workload_gap),
  };
  return kElements;
}

std::string OptionsNode::name() const { return "options"; }

}  // namespace veltrix
