/*
 * Runs a condition graph and a body graph in turn, with the loop variables living in the body's
 * input tensors. prepare_while must come first, because it makes the condition read those same
 * tensors. execute_while then only copies at entry and exit; between iterations values move by
 * swapping.
 */
#include "veltrix/ml/backend/cpu/while.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "veltrix/ml/backend/backend.h"
#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/graph.h"
#include "veltrix/ml/node/while_node.h"
#include "veltrix/ml/tensor.h"

namespace ml::cpu {

namespace {

std::atomic<int64_t> g_iteration_limit{kDefaultWhileIterationLimit};

// Skips empty tensors and a tensor copied onto itself, since memcpy must not get overlapping
// ranges.
void copy_payload(const Tensor* source, Tensor* target) {
  ML_CHECK(source->bytes() == target->bytes());
  if (target->bytes() > 0 && source != target)
    std::memcpy(target->data(), source->data(), static_cast<size_t>(target->bytes()));
}

}  // namespace

int64_t while_iteration_limit() { return g_iteration_limit.load(); }

void set_while_iteration_limit(int64_t limit) { g_iteration_limit.store(std::max<int64_t>(limit, 1)); }

void prepare_while(Node* base) {
  WhileNode* node = node_as<WhileNode>(base);
  const size_t num_loop_vars = node->inputs().size();
  ML_CHECK(node->outputs().size() == num_loop_vars);
  Graph* body = node->body_graph();
  Graph* cond = node->cond_graph();
  const std::vector<int> body_input_handles = body->input_handles();
  ML_CHECK(body_input_handles.size() == num_loop_vars);
  // Bound by position, so the condition sees loop variable i whatever
  // handle numbers the two graphs gave their inputs.
  const std::vector<int> cond_input_handles = cond->input_handles();
  ML_CHECK(cond_input_handles.size() == num_loop_vars);
  // Runs after both count checks, so a mismatch fails before any tensor is shared.
  for (size_t i = 0; i < num_loop_vars; ++i)
    cond->share_tensor(cond_input_handles[i], body, body_input_handles[i]);
}

void execute_while(Node* base, Backend* backend) {
  WhileNode* node = node_as<WhileNode>(base);
  const size_t num_loop_vars = node->inputs().size();
  ML_CHECK(node->outputs().size() == num_loop_vars);
  Graph* body_graph = node->body_graph();
  Graph* cond_graph = node->cond_graph();
  ML_CHECK(body_graph->inputs().size() == num_loop_vars);
  ML_CHECK(body_graph->outputs().size() == num_loop_vars);
  ML_CHECK(cond_graph->inputs().size() == num_loop_vars);
  ML_CHECK(cond_graph->outputs().size() == 1);
  const Tensor* condition_result = cond_graph->output(0);
  ML_CHECK(condition_result->elements() == 1);
  ML_CHECK(condition_result->type() == kTensorB);
  // Fetched once but read again after the loop, so swap_body_tensors must exchange contents and
  // keep these Tensor objects as the inputs.
  const std::vector<Tensor*> body_inputs = body_graph->inputs();
  const std::vector<Tensor*> body_outputs = body_graph->outputs();
  for (size_t i = 0; i < num_loop_vars; ++i) {
    ML_CHECK(node->input(i)->bytes() == body_inputs[i]->bytes());
    ML_CHECK(body_inputs[i]->bytes() == body_outputs[i]->bytes());
    ML_CHECK(body_inputs[i]->bytes() == node->output(i)->bytes());
  }

  for (size_t i = 0; i < num_loop_vars; ++i) copy_payload(node->input(i), body_inputs[i]);
  const int body_index = node->body_graph_index();
  const int cond_index = node->cond_graph_index();
  // Read once, so a limit changed during the loop applies from the next execution.
  const int64_t limit = while_iteration_limit();
  int64_t iterations = 0;
  // The condition runs before any body, so a loop may do zero iterations and its outputs then
  // equal its inputs.
  backend->execute(nullptr, cond_index);
  while (condition_result->data<uint8_t>()[0] == 1) {
    // With limit 3, the counts 0, 1 and 2 pass; a fourth true condition fails before its body
    // runs.
    ML_CHECK(iterations < limit);
    ++iterations;
    backend->execute(nullptr, body_index);
    // Must precede the condition, which would otherwise test the previous iteration's values.
    node->swap_body_tensors();
    backend->execute(nullptr, cond_index);
  }
  for (size_t i = 0; i < num_loop_vars; ++i) copy_payload(body_inputs[i], node->output(i));
}

}  // namespace ml::cpu
