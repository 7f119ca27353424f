/*
 * Exposes the frequency samples as one list element, so a single table row carries the whole
 * content of the node.
 */
#include "veltrix/document/processor_frequency_node.h"

namespace veltrix {

const std::vector<base::ElementDescriptor>& ProcessorFrequencyNode::elements() const {
  static const std::vector<base::ElementDescriptor> kElements = {
      base::make_element("frequencies", &ProcessorFrequencyNode::frequencies),
  };
  return kElements;
}

std::string ProcessorFrequencyNode::name() const { return "processor_frequency"; }

}  // namespace veltrix
