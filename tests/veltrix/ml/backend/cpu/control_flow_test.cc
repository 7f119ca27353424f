// If and While: sub-graphs of the same network run through the back end.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "veltrix/ml/backend/cpu/operator_test_util.h"
#include "veltrix/ml/backend/cpu/while.h"
#include "veltrix/ml/node/if_node.h"
#include "veltrix/ml/node/while_node.h"

namespace {

using ml_test::expect_check;
using ml_test::OperatorNetwork;
using F = std::vector<float>;

// A float tensor of `graph` with its own buffer holding `values`.
int sub_f32(ml::Graph* graph, const std::vector<int>& shape, const F& values = {}) {
  auto tensor = std::make_unique<ml::Tensor>(shape, "", false, false, ml::kTensorF32,
                                             ml::QuantizationParameters{});
  // The buffer is cleared first, so a tensor made without values starts from zeros and not from
  // whatever the memory held.
  std::memset(tensor->data(), 0, static_cast<size_t>(tensor->bytes()));
  // The length comes from the values, not from the tensor, so a caller must not pass more values
  // than the shape has elements.
  if (!values.empty()) std::memcpy(tensor->data(), values.data(), values.size() * sizeof(float));
  // The graph takes over the tensor. The handle returned is a number within this graph and means
  // another tensor, or none, in a different one.
  return graph->add_tensor(std::move(tensor));
}

int sub_b(ml::Graph* graph, int elements) {
  auto tensor = std::make_unique<ml::Tensor>(std::vector<int>{elements}, "", false, false,
                                             ml::kTensorB, ml::QuantizationParameters{});
  std::memset(tensor->data(), 0, static_cast<size_t>(tensor->bytes()));
  return graph->add_tensor(std::move(tensor));
}

ml::Node* sub_node(ml::Graph* graph, ml::NodeKind kind, std::vector<int> inputs,
               std::vector<int> outputs) {
  // The node is created with its kind alone, and its operands are filled in afterwards as handles
  // of the same graph.
  ml::Node* made = graph->add_node<ml::Node>(kind);
  made->inputs() = std::move(inputs);
  made->outputs() = std::move(outputs);
  return made;
}

// Main graph: If(condition, x) → y. Graph 1 adds 1 to its input; graph 2
// returns its input unchanged (a pass-through output).
struct IfNetwork : OperatorNetwork {
  // These initialisers call the base class, which is complete before any member is built. They run
  // in the order of declaration, so the tensors exist before the constructor body uses them.
  int condition = add_b({1}, {0});
  int x = add_f32({2}, {3, 4});
  int y = add_f32({2}, {0, 0});
  ml::IfNode* branch = nullptr;

  explicit IfNetwork(int conditions = 1) {
    // Graphs are numbered in the order they are added, after the main one. This is graph 1 and
    // "else" becomes graph 2, the numbers given to the IfNode below, so swapping the two blocks
    // would swap the branches.
    ml::Graph* add_one = network->add_graph("then");
    const int a = sub_f32(add_one, {2});
    const int one = sub_f32(add_one, {2}, {1, 1});
    const int sum = sub_f32(add_one, {2});
    sub_node(add_one, ml::kNodeAdd, {a, one}, {sum});
    add_one->set_input_handles({a});
    add_one->set_output_handles({sum});
    ml::Graph* same = network->add_graph("else");
    const int b = sub_f32(same, {2});
    same->set_input_handles({b});
    same->set_output_handles({b});
    // The replacement must come before the IfNode is made, because the node stores the handle. The
    // first condition tensor stays in the network, but no node reads it.
    if (conditions != 1) condition = add_b({conditions}, {});
    branch = make<ml::IfNode>({condition, x}, {y}, 1, 2);
  }

  void set_condition(uint8_t value) { tensor(condition)->data<uint8_t>()[0] = value; }
};

TEST(If, RunsTheChosenBranch) {
  IfNetwork net;
  net.backend.prepare();
  // A condition of 2 must choose the same branch as 1: any value but 0 counts as true. One
  // preparation serves all the executions, with only the tensor contents changing between them.
  for (uint8_t value : {2, 1}) {
    net.set_condition(value);
    net.backend.execute(nullptr, 0);
    // The cast makes the message show a number, since a stream would print a uint8_t as a
    // character.
    EXPECT_EQ(net.values<float>(net.y), (F{4, 5})) << int{value};
  }
  // The else branch hands its input back: copied after the branch runs.
  net.set_condition(0);
  // The new value tells a fresh copy from stale data: y still holds {4, 5} from the runs before
  // and has to become {10, 4}.
  net.tensor(net.x)->data<float>()[0] = 10;
  net.backend.execute(nullptr, 0);
  EXPECT_EQ(net.values<float>(net.y), (F{10, 4}));
}

TEST(If, Failures) {
  const std::string source = "backend/cpu/if.cc";
  {
    // Two conditions get through preparation, and the count is checked on execution. The zeros
    // left in y show that neither branch delivered a result.
    IfNetwork net(2);
    net.backend.prepare();
    expect_check([&] { net.backend.execute(nullptr, 0); }, source, "condition->elements() == 1");
    EXPECT_EQ(net.values<float>(net.y), (F{0, 0}));
  }
  {
    IfNetwork net;
    // The tensor has the single element that is required and a non-zero value, so only its int32
    // type can be refused.
    const int words = net.add_i32({1}, {1});
    net.branch->inputs()[0] = words;
    net.backend.prepare();
    expect_check([&] { net.backend.execute(nullptr, 0); }, source,
                 "condition->type() == kTensorB");
    EXPECT_EQ(net.values<float>(net.y), (F{0, 0}));
  }
  {
    IfNetwork net;
    // The node now has two outputs while each branch graph delivers one. This mismatch is found
    // during preparation, before anything runs.
    net.branch->outputs().push_back(net.add_f32({2}));
    expect_check([&] { net.backend.prepare(); }, source,
                 "condition_output_handles.size() == num_outputs");
  }
}

// Main graph: While(i) → result. Body: i + step; condition: i < limit.
struct WhileNetwork : OperatorNetwork {
  int start;
  int result = add_f32({1});
  ml::WhileNode* loop = nullptr;
  ml::Graph* cond = nullptr;

  WhileNetwork(float initial, float step, float limit) {
    // start has no initialiser at its declaration because its value depends on the constructor's
    // argument.
    start = add_f32({1}, {initial});
    ml::Graph* body = network->add_graph("body");
    const int i = sub_f32(body, {1});
    const int increment = sub_f32(body, {1}, {step});
    const int next = sub_f32(body, {1});
    // The result of one pass, next, is what the following pass receives as i. The step is a tensor
    // of the body, so it stays the same throughout.
    sub_node(body, ml::kNodeAdd, {i, increment}, {next});
    body->set_input_handles({i});
    body->set_output_handles({next});
    cond = network->add_graph("cond");
    // A spare tensor first, so the condition's input has another handle
    // number than the body's.
    sub_f32(cond, {1});
    const int j = sub_f32(cond, {1});
    const int bound = sub_f32(cond, {1}, {limit});
    const int below = sub_b(cond, 1);
    sub_node(cond, ml::kNodeLess, {j, bound}, {below});
    cond->set_input_handles({j});
    cond->set_output_handles({below});
    // The body is graph 1 and the condition graph 2, following the order in which they were added
    // above.
    loop = make<ml::WhileNode>({start}, {result}, 1, 2);
  }
};

TEST(While, CountsAndStops) {
  {
    // The body runs while i < 10, so it takes 0 to 10 in ten passes. The condition is then false
    // for 10 itself, which becomes the result.
    WhileNetwork net(0, 1, 10);
    net.backend.prepare();
    net.backend.execute(nullptr, 0);
    EXPECT_EQ(net.values<float>(net.result), (F{10}));
    // Again from the start value: the swapped buffers do not leak into it.
    net.backend.execute(nullptr, 0);
    EXPECT_EQ(net.values<float>(net.result), (F{10}));
  }
  {
    // False at once: the input passes through, the body never runs.
    WhileNetwork net(42, 1, 10);
    net.backend.prepare();
    net.backend.execute(nullptr, 0);
    EXPECT_EQ(net.values<float>(net.result), (F{42}));
  }
}

TEST(While, EndlessLoopFailsAtTheLimit) {
  // With a step of 0 the variable stays at 0 and 0 < 10 holds for good, so nothing but the
  // iteration limit can end the loop.
  WhileNetwork net(0, 0, 10);
  net.backend.prepare();
  // The limit belongs to the whole process, not to this network, so it is saved here and restored
  // below; otherwise later tests would run under a limit of 50. The final assertion also relies on
  // no earlier test having left it changed.
  const int64_t saved = ml::cpu::while_iteration_limit();
  ml::cpu::set_while_iteration_limit(50);
  expect_check([&] { net.backend.execute(nullptr, 0); }, "backend/cpu/while.cc",
               "iterations < limit");
  ml::cpu::set_while_iteration_limit(saved);
  EXPECT_EQ(ml::cpu::while_iteration_limit(), ml::cpu::kDefaultWhileIterationLimit);
}

TEST(While, Failures) {
  const std::string source = "backend/cpu/while.cc";
  {
    WhileNetwork net(0, 1, 10);
    net.backend.prepare();
    // The same handle is listed twice, so the condition graph has two outputs. The change follows
    // preparation, which leaves the check to execution.
    net.cond->set_output_handles({3, 3});
    expect_check([&] { net.backend.execute(nullptr, 0); }, source,
                 "cond_graph->outputs().size() == 1");
  }
  {
    // A loop variable larger than the body's would be copied past it.
    WhileNetwork net(0, 1, 10);
    net.backend.prepare();
    // Three floats take 12 bytes and the body's input 4. As the input is exchanged after
    // preparation, execution has to compare the sizes itself before it copies.
    const int wide = net.add_f32({3});
    net.loop->inputs()[0] = wide;
    expect_check([&] { net.backend.execute(nullptr, 0); }, source,
                 "node->input(i)->bytes() == body_inputs[i]->bytes()");
  }
  {
    WhileNetwork net(0, 1, 10);
    // One loop variable and two outputs do not match, and preparation already refuses the node.
    net.loop->outputs().push_back(net.add_f32({1}));
    expect_check([&] { net.backend.prepare(); }, source,
                 "node->outputs().size() == num_loop_vars");
  }
}

}  // namespace
