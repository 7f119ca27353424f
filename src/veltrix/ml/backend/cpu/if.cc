/*
 * Runs one of two subgraphs chosen by a boolean scalar, sharing tensors between the outer graph
 * and the branches rather than copying them. prepare_if has to come first: through bind_branch it
 * points each branch's inputs and computed outputs at the node's own tensors. execute_if then
 * reads the condition, hands the chosen graph's index to the backend and copies just the outputs
 * that the branch passes straight through.
 */
#include "veltrix/ml/backend/cpu/if.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "veltrix/ml/backend/backend.h"
#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/graph.h"
#include "veltrix/ml/node/if_node.h"
#include "veltrix/ml/tensor.h"

namespace ml::cpu {

namespace {

void bind_branch(Graph* branch, Node* node) {
  Graph* outer = node->graph();
  const std::vector<int> condition_input_handles = branch->input_handles();
  const std::vector<int> condition_output_handles = branch->output_handles();
  // Input 0 is the condition, which the branches do not receive. The subtraction needs at least
  // one input, as prepare_if checks, because 0 - 1 would wrap in size_t.
  const size_t num_subgraphs_inputs = node->inputs().size() - 1;
  const size_t num_outputs = node->outputs().size();
  ML_CHECK(condition_input_handles.size() == num_subgraphs_inputs);
  ML_CHECK(condition_output_handles.size() == num_outputs);
  for (size_t i = 0; i < num_subgraphs_inputs; ++i)
    branch->share_tensor(condition_input_handles[i], outer, node->inputs()[i + 1]);
  std::vector<int> identity = branch->identity_output_positions();
  // Sorting lets one cursor follow j: positions {2, 0} of three outputs become {0, 2}, so outputs
  // 0 and 2 are skipped and output 1 is shared.
  std::sort(identity.begin(), identity.end());
  const size_t num_identity_outputs = identity.size();
  size_t curr_index = 0;
  for (size_t j = 0; j < num_outputs; ++j) {
    // A pass-through output is an input and stays bound to it.
    if (curr_index < num_identity_outputs && static_cast<size_t>(identity[curr_index]) == j) {
      ++curr_index;
      continue;
    }
    branch->share_tensor(condition_output_handles[j], outer, node->outputs()[j]);
  }
  // Fails on a duplicate or out-of-range position: with {1, 1} the cursor stops at the second 1,
  // as j has already moved on to 2.
  ML_CHECK(curr_index == num_identity_outputs);
}

}  // namespace

void prepare_if(Node* base) {
  IfNode* node = node_as<IfNode>(base);
  ML_CHECK(!node->inputs().empty());
  bind_branch(node->then_graph(), node);
  bind_branch(node->else_graph(), node);
}

void execute_if(Node* base, Backend* backend) {
  IfNode* node = node_as<IfNode>(base);
  const size_t num_inputs = node->inputs().size();
  const size_t num_outputs = node->outputs().size();
  ML_CHECK(num_inputs >= 1);
  Graph* then_graph = node->then_graph();
  Graph* else_graph = node->else_graph();
  ML_CHECK(then_graph->inputs().size() == num_inputs - 1);
  ML_CHECK(then_graph->outputs().size() == num_outputs);
  ML_CHECK(else_graph->inputs().size() == num_inputs - 1);
  ML_CHECK(else_graph->outputs().size() == num_outputs);
  const Tensor* condition = node->input(0);
  ML_CHECK(condition->elements() == 1);
  ML_CHECK(condition->type() == kTensorB);
  const bool take_then = condition->data<uint8_t>()[0] != 0;
  Graph* branch = take_then ? then_graph : else_graph;
  backend->execute(nullptr, take_then ? node->then_graph_index() : node->else_graph_index());
  for (int position : branch->identity_output_positions()) {
    const Tensor* source = branch->output(static_cast<size_t>(position));
    Tensor* target = node->output(static_cast<size_t>(position));
    ML_CHECK(source->bytes() == target->bytes());
    // memcpy must not be given overlapping regions, so a tensor that is both source and target is
    // left alone.
    if (target->bytes() > 0 && source != target)
      std::memcpy(target->data(), source->data(), static_cast<size_t>(target->bytes()));
  }
}

}  // namespace ml::cpu
