// Equal, GreaterEqual, Less and the logical operators.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "veltrix/ml/backend/cpu/equal.h"
#include "veltrix/ml/backend/cpu/operator_test_util.h"
#include "veltrix/ml/node/parameter_nodes.h"

namespace {

using ml_test::expect_check;
using ml_test::OperatorNetwork;
using B = std::vector<uint8_t>;

TEST(Comparison, EqualRepeatsTheSmallerInput) {
  OperatorNetwork net;
  const int a = net.add_i32({2, 3}, {1, 2, 3, 1, 5, 3});
  // The three values are laid against each row of a: {1, 2, 3} gives 1, 0, 1 and {1, 5, 3} gives
  // 1, 1, 1. Running the node with the inputs swapped must find the smaller one in either place.
  const int b = net.add_i32({3}, {1, 5, 3});
  const int ab = net.add_b({2, 3});
  const int ba = net.add_b({2, 3});
  net.run(net.make({a, b}, {ab}, ml::kNodeEqual));
  net.run(net.make({b, a}, {ba}, ml::kNodeEqual));
  EXPECT_EQ(net.values<uint8_t>(ab), (B{1, 0, 1, 1, 1, 1}));
  EXPECT_EQ(net.values<uint8_t>(ba), (B{1, 0, 1, 1, 1, 1}));
  // A single element meets every element; an empty input gives nothing.
  const int one = net.add_i32({1}, {3});
  const int ones = net.add_b({2, 3});
  net.run(net.make({a, one}, {ones}, ml::kNodeEqual));
  EXPECT_EQ(net.values<uint8_t>(ones), (B{0, 0, 1, 0, 0, 1}));
  const int empty = net.add_i32({0});
  const int none = net.add_b({0});
  // There is no value to compare, so the test is that this run passes its checks with zero
  // elements.
  net.run(net.make({empty, one}, {none}, ml::kNodeEqual));
}

TEST(Comparison, GreaterEqualAndLessComparePositions) {
  OperatorNetwork net;
  const int a = net.add_i32({6}, {-5, 0, 7, INT32_MIN, 2, 2});
  // The shapes {6} and {2, 3} differ on purpose: these operators pair elements by position and
  // need only equal counts. INT32_MIN against INT32_MAX would give the wrong answer if the
  // comparison were made through a subtraction that overflows.
  const int b = net.add_i32({2, 3}, {-6, 0, 8, INT32_MAX, 3, 1});
  const int ge = net.add_b({6});
  const int lt = net.add_b({6});
  net.run(net.make({a, b}, {ge}, ml::kNodeGreaterEqual));
  net.run(net.make({a, b}, {lt}, ml::kNodeLess));
  EXPECT_EQ(net.values<uint8_t>(ge), (B{1, 1, 0, 0, 0, 1}));
  EXPECT_EQ(net.values<uint8_t>(lt), (B{0, 0, 1, 1, 1, 0}));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const int x = net.add_f32({4}, {1.0f, nan, -0.0f, 1.0f});
  // NaN is not less than anything and nothing is less than NaN, so the first two are 0 in both
  // orders. The zeros compare equal in spite of their signs, which leaves 1 < 2 as the only true
  // result.
  const int y = net.add_f32({4}, {nan, 1.0f, 0.0f, 2.0f});
  const int less = net.add_b({4});
  net.run(net.make({x, y}, {less}, ml::kNodeLess));
  EXPECT_EQ(net.values<uint8_t>(less), (B{0, 0, 0, 1}));
}

TEST(Comparison, LogicalOperators) {
  OperatorNetwork net;
  // Together a and b run through all four rows of the truth table. Their shapes, {4} and {2, 2},
  // agree in element count only.
  const int a = net.add_b({4}, {0, 0, 1, 1});
  const int b = net.add_b({2, 2}, {0, 1, 0, 1});
  const int both = net.add_b({4});
  const int either = net.add_b({4});
  const int inverse = net.add_b({3});
  const int c = net.add_b({3}, {1, 0, 1});
  // The logical operators share one node class and are told apart by this argument, not by a node
  // kind as the comparisons are.
  net.run(net.make<ml::LogicalNode>({a, b}, {both}, ml::kLogicalAnd));
  net.run(net.make<ml::LogicalNode>({a, b}, {either}, ml::kLogicalOr));
  net.run(net.make<ml::LogicalNode>({c}, {inverse}, ml::kLogicalNot));
  EXPECT_EQ(net.values<uint8_t>(both), (B{0, 0, 0, 1}));
  EXPECT_EQ(net.values<uint8_t>(either), (B{0, 1, 1, 1}));
  EXPECT_EQ(net.values<uint8_t>(inverse), (B{0, 1, 0}));
}

TEST(Comparison, FailuresNameTheirCheck) {
  // All the cases share this network and its tensors. That works because each one runs only the
  // node it has just made and is expected to be refused.
  OperatorNetwork net;
  const int i23 = net.add_i32({2, 3});
  const int i21 = net.add_i32({2, 1});
  const int i6 = net.add_i32({6});
  const int i1 = net.add_i32({1});
  const int f6 = net.add_f32({6});
  const int b6 = net.add_b({6});
  const int b3 = net.add_b({3});
  const int b4 = net.add_b({4});
  struct Case {
    std::vector<int> inputs, outputs;
    ml::NodeKind kind;
    std::string source, condition;
  };
  // Each case breaks one rule. The shape {2, 1} is refused against {2, 3}, though NumPy would
  // stretch it, because Equal repeats only a whole smaller input. Equal and GreaterEqual refuse
  // floats, whereas Less accepts them in the test above.
  const std::vector<Case> cases = {
      {{i23, i21}, {b6}, ml::kNodeEqual, "equal.cc",
       "ml::is_copy_broadcastable(input0->shape(), input1->shape()) || "
       "ml::is_copy_broadcastable(input1->shape(), input0->shape())"},
      {{f6, f6}, {b6}, ml::kNodeEqual, "equal.cc", "false"},
      {{i6, f6}, {b6}, ml::kNodeEqual, "equal.cc", "input0->type() == input1->type()"},
      {{i6, i6}, {i6}, ml::kNodeEqual, "equal.cc", "output->type() == kTensorB"},
      {{i6}, {b6}, ml::kNodeEqual, "equal.cc", "node->inputs().size() == 2"},
      // The whole result must fit: a smaller output is refused.
      {{i6, i1}, {b3}, ml::kNodeEqual, "equal.cc", "output->elements() == count"},
      {{f6, f6}, {b6}, ml::kNodeGreaterEqual, "comparison.cc", "false"},
      {{i6, f6}, {b6}, ml::kNodeGreaterEqual, "comparison.cc", "input2->type() == type"},
      {{i6, i6}, {b6, b6}, ml::kNodeLess, "comparison.cc", "node->outputs().size() == 1"},
      {{i6, i6}, {b3}, ml::kNodeLess, "comparison.cc", "output->elements() == elements"},
      {{i6, i21}, {b6}, ml::kNodeLess, "comparison.cc", "input2->elements() == elements"},
      {{b6, b6}, {b6}, ml::kNodeLess, "comparison.cc", "false"},
  };
  for (const Case& c : cases)
    expect_check([&] { net.run(net.make(c.inputs, c.outputs, c.kind)); },
                 "backend/cpu/" + c.source, c.condition);
  const std::string logical = "backend/cpu/logical.cc";
  // 0 names none of the supported operations. The operands fit, so the run gets as far as choosing
  // the operation and fails there.
  expect_check([&] { net.run(net.make<ml::LogicalNode>({b6, b6}, {b6}, ml::LogicalOperation{0})); },
               logical, "false");
  // The operation is just as unknown here, yet the missing output is what gets reported: the
  // outputs are counted before the operation is chosen.
  expect_check([&] { net.run(net.make<ml::LogicalNode>({b6, b6}, {}, ml::LogicalOperation{0})); },
               logical, "node->outputs().size() == 1");
  expect_check([&] { net.run(net.make<ml::LogicalNode>({b6, b6}, {b6}, ml::kLogicalNot)); },
               logical, "node->inputs().size() == 1");
  // i6 has the right six elements, so its type is the only thing wrong. The next case is the
  // reverse, with the right type and four elements.
  expect_check([&] { net.run(net.make<ml::LogicalNode>({b6, i6}, {b6}, ml::kLogicalOr)); },
               logical, "input1->type() == kTensorB");
  expect_check([&] { net.run(net.make<ml::LogicalNode>({b6, b4}, {b6}, ml::kLogicalAnd)); },
               logical, "input1->elements() == elements");
  expect_check([&] { net.run(net.make<ml::LogicalNode>({b6}, {b4}, ml::kLogicalNot)); }, logical,
               "input->elements() == elements");
}

}  // namespace
