#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "veltrix/ml/ml_test_util.h"
#include "veltrix/ml/network.h"

namespace {

using ml_test::expect_check;
using ml_test::TestNetwork;

// Number of planner buffer each tensor points at; −1 for any other memory.
std::vector<int> buffer_of(const TestNetwork& net, const std::vector<int>& handles) {
  std::vector<int> result;
  for (int handle : handles) {
    const ml::Tensor* tensor = net.graph->tensor(handle);
    int found = -1;
    const auto& buffers = net.network->buffers();
    for (size_t b = 0; b < buffers.size(); ++b)
      if (tensor->memory_type() == ml::kMemoryShared && tensor->data() == buffers[b].data)
        found = static_cast<int>(b);
    result.push_back(found);
  }
  return result;
}

TEST(MemoryPlannerTest, ChainReusesABlockOneNodeAfterItsRelease) {
  TestNetwork net;
  const int in = net.tensor("in", {4});
  const int t1 = net.tensor("t1", {4});
  const int t2 = net.tensor("t2", {4});
  const int t3 = net.tensor("t3", {4});
  const int out = net.tensor("out", {4});
  net.graph->set_input_handles({in});
  net.graph->set_output_handles({out});
  net.node({in}, {t1});   // A
  net.node({t1}, {t2});   // B: t1 is still read while t2 is written
  net.node({t2}, {t3});   // C: block 0 is free again
  net.node({t3}, {out});  // D
  net.network->plan_memory();
  EXPECT_TRUE(net.network->is_ready());
  EXPECT_EQ(buffer_of(net, {t1, t2, t3}), (std::vector<int>{0, 1, 0}));
  EXPECT_EQ(net.graph->tensor(in)->memory_type(), ml::kMemoryOwned);
  EXPECT_EQ(net.graph->tensor(out)->memory_type(), ml::kMemoryOwned);
  for (int handle : {t1, t2, t3}) EXPECT_EQ(net.graph->tensor(handle)->block(), -1);
}

// Two tensors of `first` and `second` floats, both last read by one node in
// that input order, release their blocks; the next node's output of `wanted`
// floats then picks among them. Returns the block each of the three took.
std::vector<int> choose_between(int first, int second, int wanted) {
  TestNetwork net;
  const int in = net.tensor("in", {1});
  const int a = net.tensor("a", {first});
  const int b = net.tensor("b", {second});
  const int joined = net.tensor("joined", {1});
  const int picked = net.tensor("picked", {wanted});
  const int out = net.tensor("out", {1});
  net.graph->set_input_handles({in});
  net.graph->set_output_handles({out});
  net.node({in}, {a});
  net.node({in}, {b});
  net.node({a, b}, {joined});  // releases a's block, then b's: b's comes first
  net.node({joined}, {picked});
  net.node({picked}, {out});
  net.network->plan_memory();
  return buffer_of(net, {a, b, picked});
}

TEST(MemoryPlannerTest, FreeBlockChoice) {
  // Free list (100 bytes, 300 bytes), 200 wanted: the later block fits.
  EXPECT_EQ(choose_between(75, 25, 50), (std::vector<int>{0, 1, 0}));
  // Free list (300, 100), 50 wanted: the head is not tested for fit, the
  // first later block that fits wins.
  EXPECT_EQ(choose_between(25, 75, 12), (std::vector<int>{0, 1, 0}));
  // Free list (100, 300), 400 wanted: nothing fits, the largest grows.
  EXPECT_EQ(choose_between(75, 25, 100), (std::vector<int>{0, 1, 0}));
  // Free list (300, 100), 400 wanted: the head is the largest.
  EXPECT_EQ(choose_between(25, 75, 100), (std::vector<int>{0, 1, 1}));
}

TEST(MemoryPlannerTest, BlocksGetEightTimesTheirLargestTensor) {
  TestNetwork net;
  const int in = net.tensor("in", {1});
  const int small = net.tensor("small", {100});
  const int large = net.tensor("large", {250});
  const int out = net.tensor("out", {1});
  net.graph->set_input_handles({in});
  net.graph->set_output_handles({out});
  net.node({in}, {small});
  net.node({small}, {-1, large});
  net.node({large, large}, {out});
  net.network->plan_memory();
  ASSERT_EQ(net.network->buffers().size(), 2u);
  EXPECT_EQ(net.network->buffers()[0].bytes, 3200u);
  EXPECT_EQ(net.network->buffers()[1].bytes, 8000u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(net.network->buffers()[1].data) % 64, 0u);
}

TEST(MemoryPlannerTest, ATensorReadTwiceByItsLastReaderIsReleasedOnce) {
  TestNetwork net;
  const int in = net.tensor("in", {1});
  const int small = net.tensor("small", {1});
  const int large = net.tensor("large", {1});
  const int joined = net.tensor("joined", {1});
  const int p = net.tensor("p", {1});
  const int q = net.tensor("q", {1});
  const int out = net.tensor("out", {1});
  net.graph->set_input_handles({in});
  net.graph->set_output_handles({out});
  net.node({in}, {small});
  net.node({small}, {large});
  net.node({large, large}, {joined});
  // Were large's block free twice, p and q would share it while both live.
  net.node({joined}, {p, q});
  net.node({p, q}, {out});
  net.network->plan_memory();
  EXPECT_EQ(buffer_of(net, {small, large, joined, p, q}), (std::vector<int>{0, 1, 0, 1, 2}));
}

TEST(MemoryPlannerTest, ReadingATensorNothingProducesFails) {
  TestNetwork net;
  const int in = net.tensor("in", {1});
  const int orphan = net.tensor("orphan", {1});
  const int out = net.tensor("out", {1});
  net.graph->set_input_handles({in});
  net.graph->set_output_handles({out});
  net.node({in, orphan}, {out});
  expect_check([&] { net.network->plan_memory(); }, "network.cc",
               "in->is_memory_initialized()");
  EXPECT_FALSE(net.network->is_ready());
}

TEST(MemoryPlannerTest, EachGraphHasItsOwnBlocksAndEmptyGraphsAreSkipped) {
  TestNetwork net;
  const int in = net.tensor("in", {1});
  const int mid = net.tensor("mid", {2});
  const int out = net.tensor("out", {1});
  net.graph->set_input_handles({in});
  net.graph->set_output_handles({out});
  net.node({in}, {mid});
  net.node({mid}, {out});
  net.network->add_graph("empty");
  ml::Graph* second = net.network->add_graph("second");
  const int second_in = second->add_tensor(std::make_unique<ml::Tensor>(
      std::vector<int>{1}, "x", false, false, ml::kTensorF32, ml::QuantizationParameters{}));
  const int second_mid = second->add_tensor(std::make_unique<ml::Tensor>(
      std::vector<int>{3}, "y", false, false, ml::kTensorF32, ml::QuantizationParameters{}));
  second->set_input_handles({second_in});
  ml::Node* node = second->add_node<ml::Node>(ml::kNodeRsqrt);
  node->inputs() = {second_in};
  node->outputs() = {second_mid};
  net.network->plan_memory();
  ASSERT_EQ(net.network->buffers().size(), 2u);
  EXPECT_EQ(net.network->buffers()[0].bytes, 64u);
  EXPECT_EQ(net.network->buffers()[1].bytes, 96u);
  EXPECT_EQ(second->tensor(second_mid)->data(), net.network->buffers()[1].data);
}

TEST(NetworkTest, AllocateTensorsGivesEveryTensorItsOwnBuffer) {
  TestNetwork net;
  const int a = net.tensor("a", {2});
  const int b = net.tensor("b", {2});
  net.node({a}, {b});
  EXPECT_FALSE(net.network->is_ready());
  net.network->allocate_tensors();
  EXPECT_TRUE(net.network->is_ready());
  for (int handle : {a, b}) EXPECT_EQ(net.graph->tensor(handle)->memory_type(), ml::kMemoryOwned);
  EXPECT_TRUE(net.network->buffers().empty());
}

TEST(NetworkTest, GraphLookupIsChecked) {
  TestNetwork net;
  ml::Graph* second = net.network->add_graph("second");
  EXPECT_EQ(net.network->graph(1), second);
  EXPECT_EQ(net.network->graphs(), (std::vector<ml::Graph*>{net.graph, second}));
  for (int index : {2, -1}) {
    SCOPED_TRACE(index);
    expect_check([&] { net.network->graph(index); }, "network.h", "index < graphs_.size()");
  }
}

}  // namespace
