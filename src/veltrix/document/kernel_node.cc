/*
 * Binds a kernel record to its two elements; the text sits in kernel_name because name() already
 * returns the node's tag.
 */
#include "veltrix/document/kernel_node.h"

namespace veltrix {

const std::vector<base::ElementDescriptor>& KernelNode::elements() const {
  static const std::vector<base::ElementDescriptor> kElements = {
      base::make_element("name", &KernelNode::kernel_name),
      base::make_element("size", &KernelNode::sizes),
  };
  return kElements;
}

std::string KernelNode::name() const { return "kernel"; }

}  // namespace veltrix
