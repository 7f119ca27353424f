// The machine's description inside a result document: its identifier and
// one metric node per known fact, in a fixed order.
#pragma once

#include <cstdint>
#include <vector>

#include "base/document/document.h"

namespace base {

// Turns the system metrics (identifiers 1 to 123) and the instruction-set
// features into the document's system_uuid and metric nodes.
class SystemInformation {
 public:
  virtual ~SystemInformation() = default;

  // Sets system_uuid to the machine identifier and appends, in this order,
  // a metric for each available id from 1 to 123, one boolean metric per
  // instruction-set feature (ascending ids, unsupported ones with ivalue 0)
  // and metric 20000 naming the supported features one blank apart.
  // Existing metrics are kept; nothing is deduplicated.
  static void gather(Document* document);

  // Validates the document, brings each dynamic metric (dynamic_metric_ids)
  // up to date in place, appending a missing one at the end (an unavailable
  // fact reads as "" and 0), then refreshes the checksum: a document that
  // failed its checksum test keeps its stored checksum.
  static void refresh(Document* document);

  // The facts that change while the machine runs (frequencies, memory
  // figures and the like), in the order refresh updates them.
  static const std::vector<int32_t>& dynamic_metric_ids();
};

}  // namespace base
