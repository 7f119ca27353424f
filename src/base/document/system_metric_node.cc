/*
 * Holds one machine fact and keeps its text to plain printable characters. Both constructors with
 * arguments pass the text through set_value, so the rule holds from the start, while the number is
 * stored as given.
 */
#include "base/document/system_metric_node.h"

#include <algorithm>

#include "base/gadget/metric_format.h"

namespace base {

SystemMetricNode::SystemMetricNode(int32_t id, const std::string& value) : id_(id) {
  set_value(value);
}

SystemMetricNode::SystemMetricNode(int32_t id, int64_t number, int32_t kind)
    : id_(id), ivalue_(number) {
  set_value(format_metric_value(number, static_cast<MetricFormat>(kind)));
}

const std::vector<ElementDescriptor>& SystemMetricNode::elements() const {
  static const std::vector<ElementDescriptor> kElements = {
      make_element("id", &SystemMetricNode::id_),
      make_element("value", &SystemMetricNode::value_),
      make_element("ivalue", &SystemMetricNode::ivalue_),
  };
  return kElements;
}

std::string SystemMetricNode::name() const { return "metric"; }

void SystemMetricNode::set_value(const std::string& value) {
  // The range is tested directly: isprint would follow the process locale.
  const bool printable = std::all_of(value.begin(), value.end(), [](unsigned char c) {
    // One byte outside the range empties the whole text: "a\tb" gives "", not "ab". 127, the
    // delete character, is outside too.
    return c >= 32 && c <= 126;
  });
  value_ = printable ? value : std::string();
}

}  // namespace base
