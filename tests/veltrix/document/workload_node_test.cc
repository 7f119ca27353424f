// Workload nodes: derived values, template values, what the checksum
// covers, and ownership of the children.
#include "veltrix/document/workload_node.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "base/document/units.h"

namespace veltrix {
namespace {

// The squared deviations are divided by n - 1, which makes the short lists special: no runtimes
// give 0, and one gives 0 / 0, a NaN. For 1, 2, 3 the mean is 2 and the squares add up to 2, so
// the result is the root of 2 / 2, or 1; dividing by n would give about 0.816.
TEST(WorkloadNodeTest, RuntimeStddevIsTheSampleDeviation) {
  auto* node = new WorkloadNode();
  EXPECT_EQ(node->runtime_stddev(), 0.0);
  node->runtimes = {1.0, 2.0, 3.0};
  EXPECT_DOUBLE_EQ(node->runtime_stddev(), 1.0);
  node->runtimes = {0.5, 0.5, 0.5, 0.5};
  EXPECT_EQ(node->runtime_stddev(), 0.0);
  node->runtimes = {2.0};
  EXPECT_TRUE(std::isnan(node->runtime_stddev()));
  node->release();
}

TEST(WorkloadNodeTest, ConsoleTextHasNameScoreAndBar) {
  struct Case {
    std::string name;
    int32_t score;
    float scale;
    std::string expected;
  };
  const std::string blanks(11, ' ');
  const std::string clang = "  " + std::string(15, ' ') + "Clang\n";  // right-aligned in 20
  // The score stands in a field of seven after the blanks, and the bar takes score / scale of 40
  // strokes: 500 / 1000 gives 20. Above the scale it stops at 40, while a negative or NaN quotient
  // draws none and the space before the bar stays. The last row outgrows both fields without being
  // cut, 25 characters in 20 and eight digits in seven, and its 0.49 of a stroke draws nothing.
  const Case cases[] = {
      {"Clang", 500, 1000.0f,
       clang + blanks + "    500 " + std::string(20, '|') + "\n"},
      {"Clang", 1000, 1000.0f,
       clang + blanks + "   1000 " + std::string(40, '|') + "\n"},
      {"Clang", 2000, 1000.0f,
       clang + blanks + "   2000 " + std::string(40, '|') + "\n"},
      {"Clang", 0, 1000.0f, clang + blanks + "      0 \n"},
      {"Clang", -5, 1000.0f, clang + blanks + "     -5 \n"},
      {"Clang", 0, 0.0f, clang + blanks + "      0 \n"},  // NaN
      {"Clang", 1, 1e-30f,  // far beyond the unsigned range
       clang + blanks + "      1 " + std::string(40, '|') + "\n"},
      {"A Name Of 25 Characters..", 12345678, 1e9f,
       "  A Name Of 25 Characters..\n" + blanks + "12345678 \n"},
  };
  for (const Case& c : cases) {
    auto* node = new WorkloadNode();
    node->display_name = c.name;
    node->score = c.score;
    EXPECT_EQ(node->console_text(c.scale), c.expected) << c.score << " / " << c.scale;
    node->release();
  }
}

TEST(WorkloadNodeTest, RenderContextAddsRateGraphWidthAndErrorStyle) {
  auto* node = new WorkloadNode();
  node->units = 20;
  node->rate = 1234.5;
  node->graph_width = 33;
  // A runtime and a working set are present so that the null lookups below show they are left out
  // of the context, not that the node had none.
  node->runtimes = {1.0};
  node->set_working_set(new WorkingSetNode());
  std::unique_ptr<mustache::HashMap> context = node->render_context();
  // 1234.5 is exact in a float, so narrowing the rate cannot make the two texts differ.
  EXPECT_EQ(context->get("rate_string")->str(), base::format_rate(20, 1234.5f));
  EXPECT_EQ(context->get("rate_string")->str(), node->rate_text());
  EXPECT_EQ(context->get("graph_width")->str(), "33");
  EXPECT_EQ(context->get("threads")->str(), "1");
  // A new node has valid 0, and that alone brings in the error style here.
  EXPECT_EQ(context->get("workload_error_style")->str(), "workload-error");
  EXPECT_EQ(context->get("runtimes"), nullptr);
  EXPECT_EQ(context->get("working_set"), nullptr);
  // No kernel was appended, yet the key must hold an array. The assertion ends the test before a
  // null value is dereferenced.
  ASSERT_NE(context->get("kernels"), nullptr);
  EXPECT_EQ(context->get("kernels")->type(), mustache::kObjectArray);

  node->valid = 1;
  // The earlier context was built while valid was 0, so the change shows in a newly built one.
  context = node->render_context();
  EXPECT_EQ(context->get("workload_error_style"), nullptr);
  node->release();
}

TEST(WorkloadNodeTest, ChecksumCoversIdentityScoreAndKernelsOnly) {
  struct Case {
    const char* what;
    std::function<void(WorkloadNode&)> change;
    bool changes_checksum;
  };
  const Case cases[] = {
      {"runtime", [](WorkloadNode& n) { n.runtime = 9.0; }, false},
      {"runtimes", [](WorkloadNode& n) { n.runtimes = {1.0, 2.0}; }, false},
      {"rate", [](WorkloadNode& n) { n.rate = 9.0; }, false},
      {"timings", [](WorkloadNode& n) {
         n.factory_clock = n.factory_runtime = n.workload_clock = n.runtime_warmup = 1.0;
       }, false},
      {"thermal state", [](WorkloadNode& n) { n.thermal_state = 2.0; }, false},
      {"GPU runtimes", [](WorkloadNode& n) { n.optimize_runtime = n.transfer_runtime = 1.0; },
       false},
      {"graph width", [](WorkloadNode& n) { n.graph_width = 50; }, false},
      {"working set", [](WorkloadNode& n) {
         // The node takes over the creation reference, so the lambda does not release the set; the
         // kernel and temperature rows work the same way.
         auto* working_set = new WorkingSetNode();
         working_set->set_samples({100, 200});
         n.set_working_set(working_set);
       }, false},
      {"temperature", [](WorkloadNode& n) {
         auto* temperature = new TemperatureNode();
         temperature->clock = 1.0;
         temperature->temperatures = {{"cpu", 70}};
         n.append_temperature(temperature);
       }, false},
      {"name", [](WorkloadNode& n) { n.display_name = std::string(1, 'x'); }, true},
      {"score", [](WorkloadNode& n) { n.score = 7; }, true},
      {"work", [](WorkloadNode& n) { n.work = 7; }, true},
      {"threads", [](WorkloadNode& n) { n.threads = 8; }, true},
      {"units", [](WorkloadNode& n) { n.units = 3; }, true},
      {"valid", [](WorkloadNode& n) { n.valid = 1; }, true},
      {"kernel", [](WorkloadNode& n) {
         auto* kernel = new KernelNode();
         kernel->kernel_name = "k";
         kernel->sizes = {8, 8};
         n.append_kernel(kernel);
       }, true},
  };
  // Each change is applied to a new node, so rows cannot mask one another. A row expected to alter
  // the checksum has to set something other than the default, such as 8 threads where a new node
  // has 1.
  for (const Case& c : cases) {
    auto* node = new WorkloadNode();
    const std::string before = node->checksum_text();
    c.change(*node);
    EXPECT_EQ(node->checksum_text() != before, c.changes_checksum) << c.what;
    node->release();
  }
}

TEST(WorkloadNodeTest, NewNodeChecksumTextAndKernelContribution) {
  auto* node = new WorkloadNode();
  // name "", id 0, units 0, threads 1, score 0, valid 0, work 0
  EXPECT_EQ(node->checksum_text(), "001000");
  auto* kernel = new KernelNode();
  kernel->kernel_name = "k";
  kernel->sizes = {8, 8};
  // The name and then each size are joined without separators: "k", 8, 8. The node appends this
  // text after its own fields.
  EXPECT_EQ(kernel->checksum_text(), "k88");
  node->append_kernel(kernel);
  EXPECT_EQ(node->checksum_text(), "001000k88");
  node->release();
}

TEST(WorkloadNodeTest, SettingAndDestroyingReleaseChildrenOnce) {
  auto* node = new WorkloadNode();
  auto* first_set = new WorkingSetNode();
  auto* second_set = new WorkingSetNode();
  auto* kernel_a = new KernelNode();
  auto* kernel_b = new KernelNode();
  auto* temperature = new TemperatureNode();
  // The extra reference keeps each child alive after its parent lets go, so its count can still be
  // read. The vector type is spelled out because the pointers have different types and a bare
  // braced list would not deduce one.
  for (base::Node* child : std::vector<base::Node*>{first_set, second_set, kernel_a, kernel_b,
                                                     temperature})
    child->add_ref();

  node->set_working_set(first_set);
  node->set_working_set(second_set);
  // The count went from 1 to 2 with the extra reference, the setter took over one without adding,
  // and the replacement dropped it again.
  EXPECT_EQ(first_set->refcount, 1);
  EXPECT_EQ(node->working_set(), second_set);
  node->append_kernel(kernel_a);
  node->append_kernel(kernel_b);
  node->append_temperature(temperature);
  // This destroys the node, which must release the current set, both kernels and the temperature
  // once each. The replaced set was already released, and a second release would take it below 1.
  node->release();
  for (base::Node* child : std::vector<base::Node*>{first_set, second_set, kernel_a, kernel_b,
                                                     temperature}) {
    EXPECT_EQ(child->refcount, 1);
    child->release();
  }
}

}  // namespace
}  // namespace veltrix
