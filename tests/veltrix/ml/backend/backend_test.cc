/*
 * Checks how ml::Backend drives its per-node hooks: prepare() goes through every graph of the
 * network, execute() through the one chosen by index, both in execution order. One subclass
 * records each hook call as a label, another leaves the hooks at their defaults. The networks are
 * two-node chains built backwards, so a backend that walked the node list instead would produce
 * visibly different labels. Failure tests also confirm that no hook ran before the check fired.
 */
#include "veltrix/ml/backend/backend.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "veltrix/ml/ml_test_util.h"
#include "veltrix/ml/network.h"

namespace {

using ml_test::expect_check;

// Records the nodes it is handed, by the name of their graph and their
// position in it.
class RecordingBackend : public ml::Backend {
 public:
  using ml::Backend::Backend;
  void prepare_node(ml::Node* node) override { prepared.push_back(label(node)); }
  void execute_node(ml::Node* node) override { executed.push_back(label(node)); }
  ml::BackendType type() override { return ml::kBackendCPU; }

  std::vector<std::string> prepared;
  std::vector<std::string> executed;

 private:
  // Finds the node by address in its own graph, so the second node of "main" becomes "main1". A
  // node its graph does not list gives "?", which matches no expected label.
  static std::string label(const ml::Node* node) {
    const auto& nodes = node->graph()->nodes();
    for (size_t i = 0; i < nodes.size(); ++i)
      if (nodes[i].get() == node) return node->graph()->name() + std::to_string(i);
    return "?";
  }
};

// A graph of `name` whose nodes form the chain 1 → 0 (node 0 reads node 1's
// output), so execution order and list order differ.
void add_reversed_chain(ml::Network* network, const std::string& name) {
  ml::Graph* graph = network->add_graph(name);
  const int in = graph->add_tensor({1}, false);
  const int mid = graph->add_tensor({1}, false);
  const int out = graph->add_tensor({1}, false);
  // Added first and so at position 0, yet it reads mid, which only the node added after it
  // produces. The valid order is therefore 1, 0.
  ml::Node* second = graph->add_node<ml::Node>(ml::kNodeMul);
  second->inputs() = {mid};
  second->outputs() = {out};
  ml::Node* first = graph->add_node<ml::Node>(ml::kNodeAdd);
  first->inputs() = {in};
  first->outputs() = {mid};
}

TEST(BackendTest, PrepareVisitsEveryGraphExecuteOnlyTheOneAsked) {
  auto network = std::make_shared<ml::Network>();
  add_reversed_chain(network.get(), "main");
  add_reversed_chain(network.get(), "then");
  add_reversed_chain(network.get(), "else");
  RecordingBackend backend(network);
  EXPECT_EQ(backend.network(), network);
  backend.prepare();
  EXPECT_EQ(backend.prepared, (std::vector<std::string>{"main1", "main0", "then1", "then0",
                                                        "else1", "else0"}));
  EXPECT_TRUE(backend.executed.empty());
  // Run twice to show that the stored order is replaced or reused, not appended to: the second run
  // must add two labels, not four.
  backend.execute(nullptr, 0);
  backend.execute(nullptr, 0);
  EXPECT_EQ(backend.executed, (std::vector<std::string>{"main1", "main0", "main1", "main0"}));
  backend.execute(nullptr, 2);
  EXPECT_EQ(backend.executed.back(), "else0");
}

TEST(BackendTest, ExecuteRefusesAGraphIndexOutsideTheNetwork) {
  auto network = std::make_shared<ml::Network>();
  add_reversed_chain(network.get(), "main");
  RecordingBackend backend(network);
  // 1 is just past the only graph. -1 becomes a huge value when compared with the unsigned size,
  // so the same upper-bound check catches it.
  for (int index : {1, -1}) {
    SCOPED_TRACE(index);
    expect_check([&] { backend.execute(nullptr, index); }, "network.h",
                 "index < graphs_.size()");
  }
  EXPECT_TRUE(backend.executed.empty());
}

// A graph without nodes is valid input: both passes finish without a failed check and call no
// hook.
TEST(BackendTest, EmptyGraphsRunNothing) {
  auto network = std::make_shared<ml::Network>();
  network->add_graph("empty");
  RecordingBackend backend(network);
  backend.prepare();
  backend.execute(nullptr, 0);
  EXPECT_TRUE(backend.prepared.empty());
  EXPECT_TRUE(backend.executed.empty());
}

// Only the pure type() is overridden: the base's per-node steps do nothing.
class BareBackend : public ml::Backend {
 public:
  using ml::Backend::Backend;
  ml::BackendType type() override { return ml::kBackendGPU; }
};

TEST(BackendTest, BaseStepsOnlyComputeExecutionOrders) {
  auto network = std::make_shared<ml::Network>();
  add_reversed_chain(network.get(), "main");
  add_reversed_chain(network.get(), "body");
  {
    BareBackend backend(network);
    EXPECT_TRUE(backend.needs_separate_tensor_memory());
    EXPECT_EQ(backend.type(), ml::kBackendGPU);
    // execute() works without a prior prepare() and computes the order of its own graph only.
    // Graph 0 stays without one until prepare() covers all graphs.
    backend.execute(nullptr, 1);
    EXPECT_TRUE(network->graph(0)->execution_order().empty());
    EXPECT_EQ(network->graph(1)->execution_order(), (std::vector<int>{1, 0}));
    backend.prepare();
    EXPECT_EQ(network->graph(0)->execution_order(), (std::vector<int>{1, 0}));
    // The two owners are the local pointer and the backend, which shares the network and lets go
    // of it at the end of the block.
    EXPECT_EQ(network.use_count(), 2);
  }
  EXPECT_EQ(network.use_count(), 1);
  EXPECT_EQ(ml::kBackendCPU, 0);
  EXPECT_EQ(ml::kBackendTBB, 1);
}

TEST(BackendTest, NodeFailuresPropagate) {
  auto network = std::make_shared<ml::Network>();
  ml::Graph* graph = network->add_graph("main");
  // Ordering reaches 0 of 1 nodes, so the check fails while the order is still being computed,
  // before the first prepare_node call.
  graph->add_node<ml::Node>(ml::kNodeAdd);  // no inputs: unreachable
  RecordingBackend backend(network);
  expect_check([&] { backend.prepare(); }, "graph.cc", "node_idx == num_nodes");
  EXPECT_TRUE(backend.prepared.empty());
}

}  // namespace
