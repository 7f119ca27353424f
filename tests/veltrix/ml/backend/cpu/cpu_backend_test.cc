/*
 * Checks what the CPU back end reports about itself and how it refuses nodes it cannot run. The
 * failing networks hold one node between two one-element tensors, so the kind of the node is what
 * is at fault, and each refusal is recognised by the source file and condition text of its check.
 */
#include "veltrix/ml/backend/cpu/cpu_backend.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "veltrix/ml/ml_test_util.h"

namespace {

TEST(CPUBackend, ReportsItsTypeAndSharedMemory) {
  ml_test::TestNetwork net;
  auto backend = std::make_shared<ml::cpu::CPUBackend>(net.network);
  EXPECT_EQ(backend->type(), ml::kBackendCPU);
  EXPECT_FALSE(backend->needs_separate_tensor_memory());
}

TEST(CPUBackend, KindsOutsideTheTableFail) {
  for (int kind : {0, 47}) {
    ml_test::TestNetwork net;
    const int a = net.tensor("a", {1});
    const int b = net.tensor("b", {1});
    net.node({a}, {b}, static_cast<ml::NodeKind>(kind));
    ml::cpu::CPUBackend backend(net.network);
    // The readable message goes to stderr, while the exception carries the source file and the
    // condition, so both have to be caught to be compared.
    testing::internal::CaptureStderr();
    std::string what;
    try {
      backend.prepare();
    } catch (const ml::CheckException& failure) {
      what = failure.what();
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Unsupported node on CPU"), std::string::npos) << log;
    EXPECT_NE(what.find("backend/cpu/cpu_backend.cc:"), std::string::npos) << what;
    EXPECT_NE(what.find(" false check failed"), std::string::npos) << what;
    // Execution must refuse the kind by itself, whatever prepare() did before it.
    ml_test::expect_check([&] { backend.execute_node(net.graph->nodes()[0].get()); },
                          "backend/cpu/cpu_backend.cc", "false");
  }
}

// A node of a layer kind without the layer's class must fail, never run
// as a no-op.
TEST(CPUBackend, LayerKindWithoutItsClassFailsLoudly) {
  ml_test::TestNetwork net;
  const int a = net.tensor("a", {1});
  const int b = net.tensor("b", {1});
  net.node({a}, {b}, ml::kNodeConvolution2D);
  ml::cpu::CPUBackend backend(net.network);
  ml_test::expect_check([&] { backend.prepare(); }, "node/node.h", "cast != nullptr");
}

}  // namespace
