// One fact about the machine, as display text and as a number.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/document/node.h"

namespace base {

// Node "metric": elements id (int32), value (text), ivalue (int64), all
// required and all in the checksum.
class SystemMetricNode : public Node {
 public:
  // Id 0, empty value, ivalue 0.
  SystemMetricNode() = default;
  // `value` through set_value; ivalue 0.
  SystemMetricNode(int32_t id, const std::string& value);
  // The value is format_metric_value of `number` in the format `kind`
  // (through set_value); ivalue is `number`.
  SystemMetricNode(int32_t id, int64_t number, int32_t kind);

  const std::vector<ElementDescriptor>& elements() const override;
  std::string name() const override;

  int32_t id() const { return id_; }
  const std::string& value() const { return value_; }
  int64_t ivalue() const { return ivalue_; }

  // Stores `value` when every byte is printable ASCII (32 to 126; "" counts),
  // otherwise stores "": tabs, line feeds and UTF-8 letters empty the value.
  void set_value(const std::string& value);
  void set_ivalue(int64_t ivalue) { ivalue_ = ivalue; }

 private:
  int32_t id_ = 0;
  std::string value_;
  int64_t ivalue_ = 0;
};

}  // namespace base
