#include "veltrix/ml/interpreter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "veltrix/ml/backend/backend.h"
#include "veltrix/ml/ml_test_util.h"

namespace {

// Counts preparations and executions; asks for shared or separate memory.
class CountingBackend : public ml::Backend {
 public:
  CountingBackend(std::shared_ptr<ml::Network> network, bool separate)
      : ml::Backend(std::move(network)), separate_(separate) {}
  void prepare_node(ml::Node*) override { ++prepared; }
  void execute_node(ml::Node*) override { ++executed; }
  bool needs_separate_tensor_memory() override { return separate_; }
  ml::BackendType type() override { return ml::kBackendCPU; }
  int prepared = 0;
  int executed = 0;

 private:
  bool separate_;
};

// in -> mid -> out, two nodes.
ml_test::TestNetwork chain() {
  ml_test::TestNetwork net;
  const int in = net.tensor("in", {1, 4});
  const int mid = net.tensor("mid", {1, 4});
  const int out = net.tensor("out", {1, 4});
  net.graph->set_input_handles({in});
  net.graph->set_output_handles({out});
  net.node({in}, {mid});
  net.node({mid}, {out});
  return net;
}

TEST(Interpreter, RunBeforePrepareFails) {
  ml_test::TestNetwork net = chain();
  auto backend = std::make_shared<CountingBackend>(net.network, false);
  ml::Interpreter interpreter(net.network, backend);
  ml_test::expect_check([&] { interpreter.run(nullptr); }, "interpreter.cc",
                        "network_->is_ready()");
  EXPECT_EQ(backend->executed, 0);
}

TEST(Interpreter, PlansSharedMemoryOnceAndRepreparesTheBackend) {
  ml_test::TestNetwork net = chain();
  auto backend = std::make_shared<CountingBackend>(net.network, false);
  ml::Interpreter interpreter(net.network, backend);
  interpreter.prepare();
  EXPECT_TRUE(net.network->is_ready());
  EXPECT_EQ(net.graph->tensor("mid")->memory_type(), ml::kMemoryShared);
  const void* mid = net.graph->tensor("mid")->data();
  const size_t blocks = net.network->buffers().size();
  interpreter.prepare();
  EXPECT_EQ(net.graph->tensor("mid")->data(), mid);
  EXPECT_EQ(net.network->buffers().size(), blocks);
  EXPECT_EQ(backend->prepared, 4);
  interpreter.run(nullptr);
  EXPECT_EQ(backend->executed, 2);
}

TEST(Interpreter, SeparateMemoryGivesEveryTensorItsOwn) {
  ml_test::TestNetwork net = chain();
  ml::Interpreter interpreter(net.network, std::make_shared<CountingBackend>(net.network, true));
  interpreter.prepare();
  EXPECT_EQ(net.graph->tensor("mid")->memory_type(), ml::kMemoryOwned);
  EXPECT_TRUE(net.network->buffers().empty());
}

}  // namespace
