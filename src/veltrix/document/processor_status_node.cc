/*
 * Binds the four stored status values to their element names. The table is built on the first call
 * and shared, since its rows refer to class members and not to one object.
 */
#include "veltrix/document/processor_status_node.h"

namespace veltrix {

using base::make_element;

const std::vector<base::ElementDescriptor>& ProcessorStatusNode::elements() const {
  static const std::vector<base::ElementDescriptor> kElements = {
      make_element("online", &ProcessorStatusNode::online),
      make_element("offline", &ProcessorStatusNode::offline),
      make_element("maximum_frequency", &ProcessorStatusNode::maximum_frequency),
      make_element("frequencies", &ProcessorStatusNode::frequencies),
  };
  return kElements;
}

std::string ProcessorStatusNode::name() const { return "processor_status"; }

}  // namespace veltrix
