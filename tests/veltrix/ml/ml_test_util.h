// Helpers of the inference-engine tests: check failures by file and
// condition, and small hand-built graphs.
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/graph.h"
#include "veltrix/ml/network.h"
#include "veltrix/ml/node/node.h"
#include "veltrix/ml/tensor.h"

namespace ml_test {

// Runs `body`, which must fail the check `condition` in `source` (a path
// under src/veltrix/ml, e.g. "tensor.cc"). The ERROR line goes to a captured
// stderr.
inline void expect_check(const std::function<void()>& body, const std::string& source,
                         const std::string& condition) {
  ::testing::internal::CaptureStderr();
  std::string message;
  std::string other;
  try {
    body();
  } catch (const ml::CheckException& failure) {
    message = failure.what();
  } catch (const std::exception& failure) {
    other = failure.what();
  }
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(other.empty()) << "another exception: " << other;
  const std::string prefix = "src/veltrix/ml/" + source + ":";
  const std::string suffix = " " + condition + " check failed";
  ASSERT_FALSE(message.empty()) << "no check failed; expected " << condition;
  EXPECT_EQ(message.compare(0, prefix.size(), prefix), 0) << message;
  ASSERT_GE(message.size(), suffix.size()) << message;
  EXPECT_EQ(message.substr(message.size() - suffix.size()), suffix) << message;
}

// A network with one graph, built by hand: tensors by name and shape, nodes
// by their input and output handles.
struct TestNetwork {
  std::shared_ptr<ml::Network> network = std::make_shared<ml::Network>();
  ml::Graph* graph = network->add_graph("main");

  // A kTensorF32 model tensor without memory, recorded under `name`.
  int tensor(const std::string& name, const std::vector<int>& shape) {
    return graph->add_tensor(
        name, std::make_unique<ml::Tensor>(shape, name, false, false, ml::kTensorF32,
                                           ml::QuantizationParameters{}));
  }

  // A plain node of `kind` appended to the graph; returns its index.
  int node(const std::vector<int>& inputs, const std::vector<int>& outputs,
           ml::NodeKind kind = ml::kNodeAdd) {
    ml::Node* added = graph->add_node<ml::Node>(kind);
    added->inputs() = inputs;
    added->outputs() = outputs;
    return static_cast<int>(graph->nodes().size() - 1);
  }
};

}  // namespace ml_test
