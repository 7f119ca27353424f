// Gathering the machine's facts into a document, and refreshing them.
#include "base/document/system_information.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/gadget/system.h"
#include "base/gadget/system_metrics.h"

namespace base {
namespace {

// The smallest concrete document for these tests, with a fixed key so that its checksums can be
// computed and verified.
class PlainDocument : public Document {
 public:
  PlainDocument() : Document(0, 7) {}
  std::string name() const override { return "plain"; }
  std::string checksum_key() const override {
    return "0123456789abcdef0123456789abcdef01234567";
  }
  // Writes the stored checksum directly, which lets a test give the document one that does not
  // match its content.
  void set_stored_checksum(const std::string& checksum) { checksum_ = checksum; }
};

// Released, not deleted while counted.
struct PlainDocumentHolder {
  PlainDocument* document = new PlainDocument();
  // Runs on each way out of a test, including the early return of a failed ASSERT.
  ~PlainDocumentHolder() { document->release(); }
};

// Keeps list order, so comparing the result checks order, missing ids and duplicates at once. The
// cast relies on metrics() holding nothing but SystemMetricNode.
std::vector<int32_t> ids_of(Document& document) {
  std::vector<int32_t> ids;
  for (const Node* node : document.metrics())
    ids.push_back(static_cast<const SystemMetricNode*>(node)->id());
  return ids;
}

TEST(SystemInformationTest, GatherAppendsTheFactsInTheirFixedOrder) {
  PlainDocumentHolder holder;
  PlainDocument& document = *holder.document;
  SystemInformation::gather(&document);
  EXPECT_EQ(document.system_uuid(), current_system()->machine_id());

  std::vector<int32_t> expected;
  // Asks the machine itself which facts it has: an id for which system_metric() returns false is
  // expected to be left out, so the list is right on any hardware.
  for (int32_t id = 1; id <= 123; ++id) {
    MetricValue value;
    if (system_metric(id, value)) expected.push_back(id);
  }
  // These ids are expected unconditionally. An unsupported feature still gets its node, with the
  // number 0.
  expected.insert(expected.end(), instruction_set_metric_ids.begin(),
                  instruction_set_metric_ids.end());
  expected.push_back(kInstructionSetSummaryMetric);
  EXPECT_EQ(ids_of(document), expected);
  EXPECT_EQ(instruction_set_metric_ids.size(), 34u);

  // The summary names the supported features one blank apart, none twice.
  const std::string summary = document.metric(kInstructionSetSummaryMetric)->value();
  // Rebuilds the summary from the single feature nodes: only those with the number 1 add a name,
  // and the first gets no blank before it.
  std::string names;
  for (const int32_t id : instruction_set_metric_ids) {
    const SystemMetricNode* feature = document.metric(id);
    ASSERT_NE(feature, nullptr) << id;
    EXPECT_TRUE(feature->ivalue() == 0 || feature->ivalue() == 1) << id;
    if (feature->ivalue() == 1) names += (names.empty() ? "" : " ") + instruction_set_names.at(id);
  }
  EXPECT_EQ(summary, names);
#if defined(__aarch64__)
  EXPECT_EQ(summary.rfind("neon", 0), 0u) << summary;
  // On this processor only ids 22000 to 22999 may be set; features of other families are present
  // but 0.
  for (const int32_t id : instruction_set_metric_ids)
    if (id < 22000 || id >= 23000) EXPECT_EQ(document.metric(id)->ivalue(), 0) << id;
#endif
}

TEST(SystemInformationTest, RefreshUpdatesInPlaceAndAppendsWhatIsMissing) {
  PlainDocumentHolder holder;
  PlainDocument& document = *holder.document;
  // Id 8 is one of the dynamic metrics and 1000 is not, so one node has to be refreshed and the
  // other left where it is.
  auto* stale = new SystemMetricNode(8, "stale brand");
  stale->set_ivalue(99);
  document.metrics().push_back(stale);
  document.metrics().push_back(new SystemMetricNode(1000, "graphics"));
  // Needed before refresh(), which renews the checksum only of a document whose checksum is valid.
  document.update_checksum();

  SystemInformation::refresh(&document);
  const std::vector<int32_t>& dynamic = SystemInformation::dynamic_metric_ids();
  ASSERT_EQ(dynamic.size(), 25u);
  // The two existing nodes keep their places and the other 24 dynamic ids follow in their own
  // order, 26 in all.
  std::vector<int32_t> expected = {8, 1000};
  for (const int32_t id : dynamic)
    if (id != 8) expected.push_back(id);
  EXPECT_EQ(ids_of(document), expected);
  // Compares the pointer: the node has to be the same object, not a new one with the same id.
  EXPECT_EQ(document.metrics()[0], stale) << "updated in place";
  EXPECT_EQ(stale->value(), system_metric_value(8));
  EXPECT_EQ(stale->ivalue(), system_metric_ivalue(8));
  // Compares the checksum with the refreshed content before the flag is read.
  document.verify_checksum();
  EXPECT_TRUE(document.checksum_valid()) << "a valid document gets a fresh checksum";
}

// A document that fails its check must not become valid by being refreshed, so the stored checksum
// stays exactly as it was.
TEST(SystemInformationTest, RefreshKeepsTheChecksumOfAFailedDocument) {
  PlainDocumentHolder holder;
  PlainDocument& document = *holder.document;
  document.set_stored_checksum(std::string(40, '0'));
  SystemInformation::refresh(&document);
  EXPECT_FALSE(document.checksum_valid());
  EXPECT_EQ(document.checksum(), std::string(40, '0'));
}

}  // namespace
}  // namespace base
