/*
 * Checks how ml::Graph orders its nodes, changes its batch size, saves and compares tensors as
 * JSON, and shares or replaces tensors. The tests build small networks by hand: tensors are added
 * first, and nodes then refer to them by integer handle, with edges arising where one node reads
 * what another writes. Failing calls go through expect_check, which is given a source file name
 * and the text of the broken condition, so rewording a check in graph.cc breaks these tests.
 * Several cases also look at the graph after the failure, to show that no partial result is left
 * behind.
 */
#include "veltrix/ml/graph.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/json.h"
#include "veltrix/ml/ml_test_util.h"
#include "veltrix/ml/network.h"

namespace {

using ml_test::expect_check;
using ml_test::TestNetwork;

TEST(GraphTest, DiamondRunsInDepthFirstReversePostOrder) {
  TestNetwork net;
  const int g = net.tensor("g", {1});
  const int t1 = net.tensor("t1", {1});
  const int t2 = net.tensor("t2", {1});
  const int t3 = net.tensor("t3", {1});
  const int out = net.tensor("out", {1});
  net.node({g}, {t1});        // 0: A
  net.node({t1}, {t2});       // 1: B
  net.node({t1}, {t3});       // 2: C
  net.node({t2, t3}, {out});  // 3: D
  // Also builds the dependencies: heads and successors are filled below without a separate call to
  // build_dependencies.
  net.graph->ensure_execution_order();
  // A head reads tensors that no node produces. Here that is g, so only node 0 qualifies.
  EXPECT_EQ(net.graph->heads(), (std::set<int>{0}));
  EXPECT_EQ(net.graph->successors().at(0), (std::set<int>{1, 2}));
  // A node with no successors still has an entry, holding an empty set, so at() does not throw for
  // it.
  EXPECT_EQ(net.graph->successors().at(3), (std::set<int>{}));
  // The walk descends A, B, D, then C: reversed, C runs before B.
  EXPECT_EQ(net.graph->execution_order(), (std::vector<int>{0, 2, 1, 3}));
}

TEST(GraphTest, OrderDependsOnDataFlowNotOnNodeListOrder) {
  TestNetwork net;
  const int g = net.tensor("g", {1});
  const int h = net.tensor("h", {1});
  const int t1 = net.tensor("t1", {1});
  const int t2 = net.tensor("t2", {1});
  const int t3 = net.tensor("t3", {1});
  const int t4 = net.tensor("t4", {1});
  net.node({t2, t3}, {t4});  // 0: reads both chains
  net.node({t1}, {t3});      // 1
  net.node({h}, {t2});       // 2: head
  net.node({g}, {t1});       // 3: head
  // An omitted operand (−1) neither produces nor blocks a head.
  net.node({-1, g}, {-1});   // 4: head without outputs
  net.graph->ensure_execution_order();
  EXPECT_EQ(net.graph->heads(), (std::set<int>{2, 3, 4}));
  // Matches a walk that takes the heads from the highest index down: the nodes finish as 4, 0, 1,
  // 3, 2, and the reverse of that is the execution order. Node 0 is listed first but runs after
  // both of its producers, 2 and 1.
  EXPECT_EQ(net.graph->execution_order(), (std::vector<int>{2, 3, 1, 0, 4}));
}

TEST(GraphTest, OrderFailures) {
  {
    SCOPED_TRACE("a node without inputs is never reached");
    TestNetwork net;
    net.node({}, {net.tensor("out", {1})});
    // Having no inputs does not make a node a head, so the walk starts nowhere and places 0 of 1
    // nodes, which the count check catches.
    expect_check([&] { net.graph->ensure_execution_order(); }, "graph.cc",
                 "node_idx == num_nodes");
    // The order stays empty after a failure, so a caller cannot pick up a partial one.
    EXPECT_TRUE(net.graph->execution_order().empty());
  }
  {
    SCOPED_TRACE("a tensor with two producers");
    TestNetwork net;
    const int g = net.tensor("g", {1});
    const int t = net.tensor("t", {1});
    net.node({g}, {t});
    net.node({g}, {t});
    // Tensor t is written by nodes 0 and 1, while a tensor may have one producer at most. This is
    // detected while building dependencies, before any ordering.
    expect_check([&] { net.graph->build_dependencies(); }, "graph.cc", "tails.size() <= 1");
    EXPECT_TRUE(net.graph->successors().empty());
  }
  {
    SCOPED_TRACE("a cycle the walk reaches from a head");
    TestNetwork net;
    const int g = net.tensor("g", {1});
    const int a = net.tensor("a", {1});
    const int b = net.tensor("b", {1});
    const int c = net.tensor("c", {1});
    net.node({g}, {a});     // head
    net.node({a, c}, {b});  // reads the output of the node it feeds
    net.node({b}, {c});
    // The walk reaches all three nodes and yields 0, 1, 2, so the count check passes. The edge
    // from node 2 back to node 1 then runs from position 2 to position 1, and only the position
    // check reveals the cycle.
    expect_check([&] { net.graph->ensure_execution_order(); }, "graph.cc",
                 "position[successor] > position[node]");
    EXPECT_TRUE(net.graph->execution_order().empty());
  }
}

TEST(GraphTest, BatchSizeAndRebatching) {
  TestNetwork net;
  const int image = net.tensor("image", {1, 300, 300, 3});
  const int features = net.tensor("features", {1, 150, 150, 8});
  const int shape = net.tensor("shape", {4});
  const int packed = net.tensor("packed", {2, 5});
  const int weights = net.graph->add_tensor({3, 3, 3, 8}, false);  // owned, not collected
  // Comes first in the node list and has a leading dimension of 2, yet the batch size below is 1:
  // a pack node is passed over and the convolution supplies the value.
  net.node({packed}, {packed}, ml::kNodePack);
  net.node({image, weights}, {features}, ml::kNodeConvolution2D);
  // The output of a shape node has a leading dimension of 4, not the batch size. It must neither
  // trigger the mismatch check nor be resized.
  net.node({features}, {shape}, ml::kNodeShape);
  // Only image gets memory. After rebatching its replacement is owned again, while features, never
  // allocated, stays without memory.
  net.graph->tensor(image)->allocate();
  EXPECT_EQ(net.graph->batch_size(), 1);

  // Kept only to compare addresses. Rebatching puts a new tensor behind the same handle, so
  // handles stay valid but pointers have to be fetched again.
  const ml::Tensor* old_image = net.graph->tensor(image);
  net.graph->set_batch_size(4);
  const ml::Tensor* new_image = net.graph->tensor(image);
  EXPECT_NE(new_image, old_image);
  EXPECT_EQ(new_image->shape(), (std::vector<int>{4, 300, 300, 3}));
  EXPECT_EQ(new_image->name(), "image");
  EXPECT_EQ(new_image->memory_type(), ml::kMemoryOwned);
  EXPECT_EQ(net.graph->tensor(features)->shape(), (std::vector<int>{4, 150, 150, 8}));
  EXPECT_FALSE(net.graph->tensor(features)->is_memory_initialized());
  EXPECT_EQ(net.graph->tensor(shape)->shape(), (std::vector<int>{4}));
  EXPECT_EQ(net.graph->tensor(packed)->shape(), (std::vector<int>{2, 5}));
  EXPECT_EQ(net.graph->tensor(weights)->shape(), (std::vector<int>{3, 3, 3, 8}));
  EXPECT_EQ(net.graph->batch_size(), 4);
}

TEST(GraphTest, RebatchingRefusesAMismatchAndChangesNothing) {
  TestNetwork net;
  const int image = net.tensor("image", {1, 8, 8, 3});
  const int odd = net.tensor("odd", {2, 4});
  net.node({image}, {odd});
  const ml::Tensor* before = net.graph->tensor(image);
  // The output has a leading dimension of 2 while the batch size is 1.
  expect_check([&] { net.graph->set_batch_size(4); }, "graph.cc",
               "shape[0] == old_batch_size");
  // The image alone could have been rebatched. That it is still the same object shows that shapes
  // are checked before tensors are replaced.
  EXPECT_EQ(net.graph->tensor(image), before);
  EXPECT_EQ(before->shape()[0], 1);

  TestNetwork ready;
  const int in = ready.tensor("in", {1, 2});
  ready.node({in}, {ready.tensor("out", {1, 2})});
  // Allocation makes the network ready, and from then on the batch size can no longer be changed.
  ready.network->allocate_tensors();
  expect_check([&] { ready.graph->set_batch_size(2); }, "graph.cc", "!network_->is_ready()");
}

TEST(GraphTest, BatchSizeWithoutAQualifyingNode) {
  TestNetwork net;
  EXPECT_EQ(net.graph->batch_size(), -1);
  const int t = net.tensor("t", {3, 2});
  // A strided slice does not define the batch size either, so the leading 3 is not reported.
  net.node({t}, {t}, ml::kNodeStridedSlice);
  EXPECT_EQ(net.graph->batch_size(), -1);
  // This node has no input from which a batch size could be read.
  net.node({}, {t});
  EXPECT_EQ(net.graph->batch_size(), -1);
}

// Yields an empty string if the file cannot be opened.
std::string read_file(const std::string& path) {
  std::ifstream file(path);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Gives each test a JSON path in the temporary directory named after the test itself, so tests of
// this fixture do not overwrite each other's files.
class TensorFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = std::filesystem::path(::testing::TempDir()) /
            (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
             ".json");
    // A file left by an interrupted run would break the test that expects no file to exist after a
    // failed save.
    std::filesystem::remove(path_);
  }
  void TearDown() override { std::filesystem::remove(path_); }
  std::string path() const { return path_.string(); }

  std::filesystem::path path_;
};

TEST_F(TensorFileTest, SaveAndCompareRoundTrip) {
  TestNetwork net;
  // Handles are given out in the order of adding, 0 to 3, and become the keys of the JSON object.
  const int floats = net.graph->add_tensor({2}, false);
  const int ints = net.graph->add_tensor(
      "ints", std::make_unique<ml::Tensor>(std::vector<int>{3}, "", false, false, ml::kTensorI32,
                                           ml::QuantizationParameters{}));
  const int flags = net.graph->add_tensor(std::make_unique<ml::Tensor>(
      std::vector<int>{1, 2}, "", false, false, ml::kTensorB, ml::QuantizationParameters{}));
  const int constant = net.graph->add_tensor(std::make_unique<ml::Tensor>(
      std::vector<int>{1}, "", false, true, ml::kTensorF32, ml::QuantizationParameters{}));
  net.graph->tensor(floats)->data<float>()[0] = 0.5f;
  net.graph->tensor(floats)->data<float>()[1] = -3.25f;
  // Stores −7, 993 and 1993.
  for (int i = 0; i < 3; ++i) net.graph->tensor(ints)->data<int32_t>()[i] = 1000 * i - 7;
  net.graph->tensor(flags)->data<uint8_t>()[0] = 1;
  net.graph->tensor(flags)->data<uint8_t>()[1] = 0;
  net.graph->tensor(constant)->data<float>()[0] = 9.0f;

  ASSERT_TRUE(net.graph->save_tensors(path()));
  const json::Value root = json::parse(read_file(path()));
  EXPECT_EQ(root.keys(), (std::vector<std::string>{"0", "1", "2", "3"}));
  EXPECT_EQ(root["1"]["shape"][0].get<int>(), 3);
  EXPECT_EQ(root["1"]["data"][2].get<int>(), 1993);
  EXPECT_EQ(root["0"]["data"][1].get<double>(), -3.25);
  EXPECT_EQ(root["2"]["data"][0].get<int>(), 1);
  EXPECT_EQ(root["0"]["name"].get<std::string>(), "");

  EXPECT_EQ(net.graph->compare_tensors(path(), 0.0f), std::vector<int>{});
  net.graph->tensor(floats)->data<float>()[1] = -3.0f;  // off by 0.25
  net.graph->tensor(flags)->data<uint8_t>()[1] = 1;
  net.graph->tensor(constant)->data<float>()[0] = 0.0f;  // constants are not compared
  // The float is off by 0.25, within 0.5 but not within 0.1, so it is reported only by the second
  // call. The flag went from 0 to 1 and is reported by both, and the handles come in ascending
  // order.
  EXPECT_EQ(net.graph->compare_tensors(path(), 0.5f), (std::vector<int>{flags}));
  EXPECT_EQ(net.graph->compare_tensors(path(), 0.1f), (std::vector<int>{floats, flags}));
}

TEST_F(TensorFileTest, CompareFlagsLengthsAndNaNAndMissingFiles) {
  TestNetwork net;
  const int a = net.graph->add_tensor({2}, false);
  const int b = net.graph->add_tensor({2}, false);
  for (int h : {a, b})
    for (int i = 0; i < 2; ++i) net.graph->tensor(h)->data<float>()[i] = 1.0f;
  {
    std::ofstream file(path());
    // Three values for a tensor of two elements: a is reported although each value matches. Tensor
    // b has no entry and key 9 has no tensor, and neither counts as a difference.
    file << R"({"0": {"name": "", "shape": [3], "data": [1, 1, 1]}, "9": {"data": []}})";
  }
  EXPECT_EQ(net.graph->compare_tensors(path(), 1.0f), std::vector<int>{a});
  net.graph->tensor(b)->data<float>()[0] = std::numeric_limits<float>::quiet_NaN();
  {
    std::ofstream file(path());
    // Replaces the earlier content. An entry needs only its data, not a name or shape.
    file << R"({"1": {"data": [1, 1]}})";
  }
  EXPECT_EQ(net.graph->compare_tensors(path(), 100.0f), std::vector<int>{b});

  // A value that is not finite is written as null and matches nothing.
  net.graph->tensor(a)->data<float>()[1] = std::numeric_limits<float>::infinity();
  ASSERT_TRUE(net.graph->save_tensors(path()));
  EXPECT_EQ(json::parse(read_file(path()))["0"]["data"][1].type(), JSON_NULL);
  // Both differ from a file just saved from these same tensors: a holds the infinity and b still
  // holds the NaN set above.
  EXPECT_EQ(net.graph->compare_tensors(path(), 100.0f), (std::vector<int>{a, b}));

  // A file that cannot be read gives −1, which is no valid handle, so it is distinct from the
  // empty list that means no differences.
  EXPECT_EQ(net.graph->compare_tensors(path() + ".missing", 0.0f), std::vector<int>{-1});
}

TEST_F(TensorFileTest, UnsupportedTypesFailBeforeTheFileIsWritten) {
  TestNetwork net;
  // A supported tensor precedes the int8 one, so the save fails only after it has had something to
  // convert.
  net.graph->tensor(net.graph->add_tensor({1}, false))->data<float>()[0] = 1.0f;
  net.graph->add_tensor(std::make_unique<ml::Tensor>(
      std::vector<int>{2}, "", false, false, ml::kTensorI8, ml::QuantizationParameters{}));
  expect_check([&] { net.graph->save_tensors(path()); }, "graph.cc", "false");
  // Shows that an unsupported type is found before the file is created, so a failed save leaves no
  // truncated dump.
  EXPECT_FALSE(std::filesystem::exists(path()));

  {
    std::ofstream file(path());
    // Key 1 selects the int8 tensor, so the comparison meets the unsupported type as well.
    file << R"({"1": {"data": [0, 0]}})";
  }
  expect_check([&] { net.graph->compare_tensors(path(), 0.0f); }, "graph.cc", "false");

  // A tensor without memory has nothing to dump.
  TestNetwork planned;
  // Has two elements but no data. A tensor with zero elements would pass the same check without
  // memory.
  planned.tensor("x", {2});
  expect_check([&] { planned.graph->save_tensors(path()); }, "graph.cc",
               "tensor->elements() == 0 || tensor->data() != nullptr");
}

TEST(GraphTest, ShareAndReplaceTensors) {
  TestNetwork net;
  const int outer = net.tensor("outer", {2});
  ml::Graph* branch = net.network->add_graph("branch");
  const int own = branch->add_tensor({2}, false);
  // Remembered now, because the handle leads to the lender's tensor once it is shared.
  const int own_index = branch->network_indices()[own];

  branch->share_tensor(own, "outer", net.graph);
  EXPECT_EQ(branch->tensor(own), net.graph->tensor(outer));
  // Sharing drops the branch's own tensor and leaves its slot in the network empty.
  EXPECT_EQ(net.network->tensor(own_index), nullptr);
  // Binding again, as a second preparation does, keeps the outer tensor.
  branch->share_tensor(own, net.graph, outer);
  EXPECT_EQ(branch->tensor(own), net.graph->tensor(outer));
  EXPECT_EQ(net.graph->tensor(outer)->name(), "outer");

  // Re-binding a borrowed handle elsewhere leaves the lender's tensor alive.
  const int other = net.tensor("other", {2});
  // Only the tensor that a handle owned may be dropped on binding. Dropping a borrowed one would
  // destroy a tensor the outer graph still uses.
  branch->share_tensor(own, net.graph, other);
  EXPECT_EQ(net.graph->tensor(outer)->name(), "outer");
  EXPECT_EQ(branch->tensor(own)->name(), "other");

  net.graph->replace_tensor(
      "outer", std::make_unique<ml::Tensor>(std::vector<int>{5}, "renamed", false, false,
                                            ml::kTensorF32, ml::QuantizationParameters{}));
  EXPECT_EQ(net.graph->tensor(outer)->shape(), std::vector<int>{5});
  // The lookup name and the handle survive the replacement, even though the new tensor calls
  // itself "renamed".
  EXPECT_EQ(net.graph->handle("outer"), outer);
  expect_check([&] { net.graph->tensor("unknown"); }, "graph.cc",
               "found != tensor_names_.end()");
}

TEST(GraphTest, InputsOutputsAndPassThroughPositions) {
  TestNetwork net;
  const int a = net.tensor("a", {1});
  const int b = net.tensor("b", {1});
  const int c = net.tensor("c", {1});
  const int x = net.tensor("x", {1});
  net.graph->set_input_handles({a, b, c});
  net.graph->set_output_handles({c, x, a, a});
  // One entry per input that is also an output, in input order, giving its first output position:
  // a is at 2 (the repeat at 3 is ignored), b is absent and skipped, c is at 0.
  EXPECT_EQ(net.graph->identity_output_positions(), (std::vector<int>{2, 0}));
  EXPECT_EQ(net.graph->input(1), net.graph->tensor(b));
  EXPECT_EQ(net.network->output(1, 0), net.graph->tensor(x));
  // The repeated a is kept, so positions in the list match those that were set.
  EXPECT_EQ(net.network->outputs(0).size(), 4u);
  expect_check([&] { net.graph->input(3); }, "graph.cc", "index < inputs_.size()");
  // The index is compared as unsigned, so −1 becomes a huge value and fails the upper bound
  // without a separate test for negatives.
  expect_check([&] { net.network->output(-1, 0); }, "graph.cc", "index < outputs_.size()");
  // Four tensors have handles 0 to 3, so 4 is the first one out of range.
  expect_check([&] { net.graph->tensor(4); }, "graph.cc",
               "handle >= 0 && static_cast<size_t>(handle) < tensors_.size()");
}

}  // namespace
