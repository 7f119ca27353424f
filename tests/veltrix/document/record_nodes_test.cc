// The small record nodes and the element schemas of every benchmark node.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/element_schema.h"
#include "veltrix/document/kernel_node.h"
#include "veltrix/document/options_node.h"
#include "veltrix/document/processor_frequency_node.h"
#include "veltrix/document/processor_status_node.h"
#include "veltrix/document/section_node.h"
#include "veltrix/document/temperature_node.h"
#include "veltrix/document/workload_node.h"
#include "veltrix/document/working_set_node.h"

namespace veltrix {
namespace {

// Compares each node's name and its whole element list as one string. Adding, moving or retyping
// an element therefore fails here, and the expected string must be changed on purpose together
// with the node.
TEST(RecordNodesTest, SchemasInTagOrder) {
  struct Case {
    // A factory instead of a node, so each node is created just before its check and released
    // right after it.
    std::function<base::Node*()> make;
    const char* name;
    const char* schema;
  };
  const Case cases[] = {
      {[] { return new OptionsNode(); }, "options",
       "iterations:1 cpu_workers:1 workload_gap:1"},
      {[] { return new ProcessorFrequencyNode(); }, "processor_frequency", "frequencies:8"},
      {[] { return new ProcessorStatusNode(); }, "processor_status",
       "online:1 offline:1 maximum_frequency:2 frequencies:9"},
      {[] { return new WorkingSetNode(); }, "working_set",
       "minimum:2 maximum:2 median:2 mean:2 stddev:4 sizes:9"},
      {[] { return new KernelNode(); }, "kernel", "name:5 size:8"},
      {[] { return new TemperatureNode(); }, "temperature", "clock:4 temperatures:6"},
      {[] { return new WorkloadNode(); }, "workload",
       "name:5 id:1 units:1 threads:1 score:1 factory_clock:4 factory_runtime:4 "
       "workload_clock:4 runtime:4 runtime_warmup:4 runtimes:7 valid:1 rate:4 work:2 "
       "working_set:12ox>working_set kernels:10o>kernel temperatures:10o>temperature "
       "thermal_state:4x optimize_runtime:4ox transfer_runtime:4ox"},
      {[] { return new SectionNode(); }, "section",
       "name:5 id:1 score:1 valid:1 workloads:10>workload"},
  };
  for (const Case& c : cases) {
    base::Node* node = c.make();
    EXPECT_EQ(node->name(), c.name);
    EXPECT_EQ(test_support::describe_schema(*node), c.schema) << c.name;
    node->release();
  }
}

// The checksum text joins the counted values in element order with no separator, so these strings
// pin both the order and the default values of new nodes.
TEST(RecordNodesTest, NewNodesChecksumTexts) {
  struct Case {
    std::function<base::Node*()> make;
    const char* expected;
  };
  // A new options node holds 0, 0 and -1, which join to 00-1. A new section has an empty name,
  // which adds nothing, and three zeros.
  const Case cases[] = {
      {[] { return new OptionsNode(); }, "00-1"},
      {[] {
         // The untouched `cpu_workers` still adds its 0 between the two values that are set: 5, 0,
         // 5000 gives 505000.
         auto* node = new OptionsNode();
         node->iterations = 5;
         node->workload_gap = 5000;
         return node;
       }, "505000"},
      {[] {
         // List items are joined in stored order and not sorted, so 3200 comes before 3100.
         auto* node = new ProcessorFrequencyNode();
         node->frequencies = {3200, 3100};
         return node;
       }, "32003100"},
      {[] {
         // The parts are 8, 0, 3200000000, 1 and 2. The zero for `offline` is written out, and the
         // frequency is too large for 32 bits, so a narrowed value would change the text.
         auto* node = new ProcessorStatusNode();
         node->online = 8;
         node->offline = 0;
         node->maximum_frequency = 3200000000;
         node->frequencies = {1, 2};
         return node;
       }, "80320000000012"},
      // A temperature is a double and a map: nothing the checksum counts.
      {[] {
         auto* node = new TemperatureNode();
         node->clock = 3.5;
         node->temperatures = {{"cpu", 70}, {"gpu", 60}};
         return node;
       }, ""},
      {[] { return new SectionNode(); }, "000"},
  };
  for (const Case& c : cases) {
    base::Node* node = c.make();
    // On failure the node's name tells which case it was, since the cases carry no label of their
    // own.
    EXPECT_EQ(node->checksum_text(), c.expected) << node->name();
    node->release();
  }
}

}  // namespace
}  // namespace veltrix
