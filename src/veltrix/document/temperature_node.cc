/*
 * Binds a reading to two elements, so that one node holds the values of several sensors for a
 * single clock value.
 */
#include "veltrix/document/temperature_node.h"

namespace veltrix {

const std::vector<base::ElementDescriptor>& TemperatureNode::elements() const {
  static const std::vector<base::ElementDescriptor> kElements = {
      base::make_element("clock", &TemperatureNode::clock),
      base::make_element("temperatures", &TemperatureNode::temperatures),
  };
  return kElements;
}

std::string TemperatureNode::name() const { return "temperature"; }

}  // namespace veltrix
