/*
 * Fills a document with numbered facts about the machine and later renews the ones that change.
 * gather appends nodes for the facts it can read, while refresh looks nodes up by id and rewrites
 * them in place. Both add new nodes through append_metric, which passes on to the document the
 * single reference a node is created with.
 */
#include "base/document/system_information.h"

#include "base/gadget/system.h"
#include "base/gadget/system_metrics.h"
#include "base/logging.h"

namespace base {

namespace {

// The fixed machine facts of the system-metric table.
constexpr int32_t kFirstSystemMetric = 1;
constexpr int32_t kLastSystemMetric = 123;

// A new metric node (one reference, the caller's) holding `value`.
SystemMetricNode* make_metric(int32_t id, const MetricValue& value) {
  auto* node = new SystemMetricNode(id, value.value);
  node->set_ivalue(value.ivalue);
  return node;
}

void append_metric(Document* document, int32_t id, const MetricValue& value) {
  SystemMetricNode* node = make_metric(id, value);
  try {
    document->metrics().push_back(node);
  } catch (...) {
    // push_back failed, so the document did not take the reference and it is still ours to drop.
    node->release();
    throw;
  }
}

}  // namespace

void SystemInformation::gather(Document* document) {
  LOG(INFO) << "gather";
  document->set_system_uuid(current_system()->machine_id());
  for (int32_t id = kFirstSystemMetric; id <= kLastSystemMetric; ++id) {
    MetricValue value;
    if (system_metric(id, value)) append_metric(document, id, value);
  }
  LOG(INFO) << "gather_instruction_sets";
  for (const auto& [id, value] : gather_instruction_set_metrics())
    append_metric(document, id, value);
}

void SystemInformation::refresh(Document* document) {
  // Has to precede the edits, which change checksummed values and would make an intact document
  // fail the test.
  document->validate();
  for (const int32_t id : dynamic_metric_ids()) {
    // Declared inside the loop so that a fact that cannot be read does not show the previous one's
    // value.
    MetricValue value;
    system_metric(id, value);  // an unavailable fact leaves "" and 0
    SystemMetricNode* node = document->metric(id);
    if (node == nullptr) {
      append_metric(document, id, value);
    } else {
      node->set_value(value.value);
      node->set_ivalue(value.ivalue);
    }
  }
  document->refresh_checksum();
}

const std::vector<int32_t>& SystemInformation::dynamic_metric_ids() {
  static const std::vector<int32_t> kIds = {8,  10, 11, 15, 16, 27, 28, 29, 30, 75, 76, 77, 78,
                                            79, 80, 81, 82, 32, 33, 66, 67, 68, 69, 87, 89};
  return kIds;
}

}  // namespace base
