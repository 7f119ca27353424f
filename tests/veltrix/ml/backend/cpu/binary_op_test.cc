// Add, Mul, Sub and SquaredDifference: the broadcasting paths, wrap-around,
// the int8 route through float, and the failures.
#include "veltrix/ml/backend/cpu/binary_op.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "veltrix/ml/backend/cpu/operator_test_util.h"

namespace {

using ml_test::expect_check;
using ml_test::OperatorNetwork;
using ml_test::quant;

std::vector<float> iota(int count, float first = 1.0f) {
  std::vector<float> v(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) v[static_cast<size_t>(i)] = first + static_cast<float>(i);
  return v;
}

// Elements of a shape (1 for rank 0, as the reference walks one index).
int64_t count_of(const std::vector<int>& shape) {
  // Starting at 1 gives rank 0 one element, while an extent of 0 anywhere makes the count 0.
  int64_t n = 1;
  for (int d : shape) n *= d;
  return n;
}

// NumPy's rule, element by element: the input index equals the output's
// where the input's extent is not 1 and is 0 where it is 1, the input's
// dimensions aligned to the output's last ones.
template <typename T, typename Op>
std::vector<T> reference(const std::vector<T>& a, const std::vector<int>& sa,
                         const std::vector<T>& b, const std::vector<int>& sb,
                         const std::vector<int>& so, Op op) {
  const int64_t total = count_of(so);
  std::vector<T> out(static_cast<size_t>(total));
  std::vector<int> index(so.size());
  for (int64_t flat = 0; flat < total; ++flat) {
    // The flat position is split into one index per dimension, the last dimension first because it
    // varies fastest. For the shape {2, 3, 4}, position 17 gives 17 % 4 = 1, then 4 % 3 = 1, then
    // 1, so the index is {1, 1, 1}.
    int64_t rest = flat;
    // The test comes before the decrement, so the unsigned d reaches 0 in the body and the loop
    // ends without using a wrapped value.
    for (size_t d = so.size(); d-- > 0;) {
      index[d] = static_cast<int>(rest % so[d]);
      rest /= so[d];
    }
    const auto offset = [&](const std::vector<int>& s) {
      int64_t off = 0;
      // The subtraction is unsigned, so an input must not have more dimensions than the output.
      const size_t lead = so.size() - s.size();
      // For s = {3, 1} in an output {2, 3, 4} at index {1, 2, 3}, lead is 1. The first step gives
      // 0 * 3 + 2 = 2 and the second 2 * 1 + 0 = 2, so the last index has no influence and the
      // element is repeated along that dimension.
      for (size_t d = 0; d < s.size(); ++d) off = off * s[d] + (s[d] == 1 ? 0 : index[lead + d]);
      return static_cast<size_t>(off);
    };
    // The operand order is kept, which matters for subtraction: op gets the element of a first
    // even where a is the smaller input.
    out[static_cast<size_t>(flat)] = op(a[offset(sa)], b[offset(sb)]);
  }
  return out;
}

TEST(BinaryOp, FloatPathsGiveTheBroadcastResult) {
  struct Case {
    ml::NodeKind kind;
    std::vector<int> s0, s1, so;
  };
  // Scalar second operand; general path (last dimension 16, not 1); row
  // vector against a column; its mirror (mul only) and the same shapes in
  // sub (general path); a scalar first operand in sub (one row); the
  // worked example with a differing outer dimension; and equal shapes.
  const std::vector<Case> cases = {
      {ml::kNodeMul, {1, 8, 8, 16}, {1}, {1, 8, 8, 16}},
      {ml::kNodeMul, {1, 8, 8, 16}, {16}, {1, 8, 8, 16}},
      {ml::kNodeMul, {4, 1}, {5}, {4, 5}},
      {ml::kNodeMul, {5}, {4, 1}, {4, 5}},
      {ml::kNodeSub, {5}, {4, 1}, {4, 5}},
      {ml::kNodeSub, {4, 1}, {5}, {4, 5}},
      {ml::kNodeSub, {1}, {6}, {6}},
      {ml::kNodeMul, {1}, {6}, {6}},
      {ml::kNodeMul, {2, 3, 1}, {3, 4}, {2, 3, 4}},
      {ml::kNodeAdd, {2, 1, 4}, {3, 1}, {2, 3, 4}},
      {ml::kNodeAdd, {2, 3}, {1}, {2, 3}},
      {ml::kNodeAdd, {1}, {2, 3}, {2, 3}},
      {ml::kNodeAdd, {4, 1}, {3}, {4, 3}},
      {ml::kNodeSquaredDifference, {2, 3}, {2, 3}, {2, 3}},
      {ml::kNodeSquaredDifference, {3, 1}, {1, 4}, {3, 4}},
  };
  // Each case gets a network of its own, so no tensor or node carries over from one broadcasting
  // path to the next.
  for (const Case& c : cases) {
    OperatorNetwork net;
    // Starting at 0.5 and -2.25 keeps every value a small multiple of a quarter. Sums, products
    // and squares are then exact in float, and the comparison can demand equality. The negative
    // start also brings both signs into b.
    const std::vector<float> a = iota(static_cast<int>(count_of(c.s0)), 0.5f);
    const std::vector<float> b = iota(static_cast<int>(count_of(c.s1)), -2.25f);
    const int in0 = net.add_f32(c.s0, a);
    const int in1 = net.add_f32(c.s1, b);
    const int out = net.add_f32(c.so);
    net.run(net.make({in0, in1}, {out}, c.kind));
    std::vector<float> expected;
    // Each lambda has a type of its own, so the operation cannot be picked first and passed on;
    // every branch calls its own instance of reference. The default branch stands for the squared
    // difference, the one kind in the table without a label.
    switch (c.kind) {
      case ml::kNodeAdd:
        expected = reference(a, c.s0, b, c.s1, c.so, [](float x, float y) { return x + y; });
        break;
      case ml::kNodeMul:
        expected = reference(a, c.s0, b, c.s1, c.so, [](float x, float y) { return x * y; });
        break;
      case ml::kNodeSub:
        expected = reference(a, c.s0, b, c.s1, c.so, [](float x, float y) { return x - y; });
        break;
      default:
        expected = reference(a, c.s0, b, c.s1, c.so, [](float x, float y) {
          const float d = x - y;
          return d * d;
        });
    }
    EXPECT_EQ(net.values<float>(out), expected) << "kind " << c.kind << " output rank "
                                                << c.so.size();
  }
}

// The broadcast of random shape pairs (ranks 0 to 5, extents 1 to 3 with
// ones scattered in) against the element-by-element rule.
TEST(BinaryOp, RandomBroadcastsMatchTheNumPyRule) {
  // The fixed seed makes a failing trial repeatable. Shapes and values are drawn with % straight
  // from the generator, whose sequence the C++ standard fixes, so every platform runs the same
  // trials.
  std::mt19937 random(20240611);
  for (int trial = 0; trial < 400; ++trial) {
    const int rank = static_cast<int>(random() % 6);
    std::vector<int> so(static_cast<size_t>(rank));
    for (int& d : so) d = 1 + static_cast<int>(random() % 3);
    // Each input drops some leading dimensions and sets some extents to 1.
    const auto derive = [&]() {
      // The count dropped may equal the rank, which leaves an empty shape. Such a pair is drawn
      // all the same and skipped further down.
      const size_t drop = so.empty() ? 0 : random() % (so.size() + 1);
      std::vector<int> s(so.begin() + static_cast<std::ptrdiff_t>(drop), so.end());
      for (int& d : s)
        if (random() % 3 == 0) d = 1;
      return s;
    };
    std::vector<int> s0 = derive(), s1 = derive();
    // The output is the broadcast of what the inputs kept.
    std::vector<int> broadcast(std::max(s0.size(), s1.size()), 1);
    // The output shape has to be built anew because both inputs may have lost the same extent.
    // From {2, 3}, the inputs {1, 3} and {3} broadcast to {1, 3}, not back to {2, 3}.
    for (size_t i = 0; i < s0.size(); ++i) broadcast[broadcast.size() - s0.size() + i] = s0[i];
    for (size_t i = 0; i < s1.size(); ++i) {
      int& d = broadcast[broadcast.size() - s1.size() + i];
      // The larger extent is the right one because two aligned extents are either equal or one of
      // them is 1, both being derived from the same shape.
      d = std::max(d, s1[i]);
    }
    // An empty shape has no elements, so it cannot stand for a scalar.
    if (s0.empty() || s1.empty()) continue;
    // Type and operation follow different remainders of the trial number, so all four pairings
    // occur: trial 0 subtracts floats, 1 adds integers, 2 adds floats and 3 subtracts integers.
    const bool integer = trial % 2 == 1;
    const ml::NodeKind kind = trial % 3 == 0 ? ml::kNodeSub : ml::kNodeAdd;
    OperatorNetwork net;
    std::vector<int32_t> a(static_cast<size_t>(count_of(s0))), b(static_cast<size_t>(count_of(s1)));
    // The cast comes before the subtraction, since the generator's result is unsigned and would
    // wrap below zero. Values lie from -500 to 499, so the plain + and - in the reference cannot
    // overflow an int.
    for (int32_t& v : a) v = static_cast<int32_t>(random() % 1000) - 500;
    for (int32_t& v : b) v = static_cast<int32_t>(random() % 1000) - 500;
    const std::string where = "trial " + std::to_string(trial);
    if (integer) {
      const int in0 = net.add_i32(s0, a), in1 = net.add_i32(s1, b), out = net.add_i32(broadcast);
      net.run(net.make({in0, in1}, {out}, kind));
      EXPECT_EQ(net.values<int32_t>(out),
                reference(a, s0, b, s1, broadcast, [&](int32_t x, int32_t y) {
                  return kind == ml::kNodeSub ? x - y : x + y;
                }))
          << where;
    } else {
      // The same whole numbers serve the float run. Their sums and differences stay below 1000 in
      // magnitude and are exact, so equality is a fair test.
      const std::vector<float> fa(a.begin(), a.end()), fb(b.begin(), b.end());
      const int in0 = net.add_f32(s0, fa), in1 = net.add_f32(s1, fb), out = net.add_f32(broadcast);
      net.run(net.make({in0, in1}, {out}, kind));
      EXPECT_EQ(net.values<float>(out),
                reference(fa, s0, fb, s1, broadcast, [&](float x, float y) {
                  return kind == ml::kNodeSub ? x - y : x + y;
                }))
          << where;
    }
  }
}

TEST(BinaryOp, Int32WrapsAround) {
  OperatorNetwork net;
  // 65536 * 65536 is 2^32, whose low 32 bits are 0, and 2147483647 + 1 wraps to INT32_MIN. The
  // assertions below look at just these two elements, not at their neighbours.
  const int a = net.add_i32({2}, {65536, 2147483647});
  const int b = net.add_i32({2}, {65536, 1});
  const int product = net.add_i32({2});
  const int sum = net.add_i32({2});
  const int difference = net.add_i32({1});
  // One below the smallest value wraps to the largest, so INT32_MIN - 1 is expected to give
  // INT32_MAX.
  const int low = net.add_i32({1}, {INT32_MIN});
  const int one = net.add_i32({1}, {1});
  net.run(net.make({a, b}, {product}, ml::kNodeMul));
  net.run(net.make({a, b}, {sum}, ml::kNodeAdd));
  net.run(net.make({low, one}, {difference}, ml::kNodeSub));
  EXPECT_EQ(net.values<int32_t>(product)[0], 0);
  EXPECT_EQ(net.values<int32_t>(sum)[1], INT32_MIN);
  EXPECT_EQ(net.values<int32_t>(difference)[0], INT32_MAX);
}

TEST(BinaryOp, Int8ComputesInFloatBetweenQuantisations) {
  OperatorNetwork net;
  // 10 and 20 at scale 0.5 are 5 and 10; their sum at scale 1 is 15.
  const int a = net.add_i8({1}, {10}, quant(0.5f, 0));
  const int b = net.add_i8({1}, {20}, quant(0.5f, 0));
  const int sum = net.add_i8({1}, {}, quant(1.0f, 0));
  net.run(net.make({a, b}, {sum}, ml::kNodeAdd));
  EXPECT_EQ(net.values<int8_t>(sum), std::vector<int8_t>{15});
  // A scalar first operand of sub stays first: 3 − {1..6}, at scale 1.
  const int scalar = net.add_i8({1}, {3}, quant(1.0f, 0));
  const int row = net.add_i8({6}, {1, 2, 3, 4, 5, 6}, quant(1.0f, 0));
  const int difference = net.add_i8({6}, {}, quant(1.0f, 0));
  net.run(net.make({scalar, row}, {difference}, ml::kNodeSub));
  EXPECT_EQ(net.values<int8_t>(difference), (std::vector<int8_t>{2, 1, 0, -1, -2, -3}));
  // Squared difference saturates at the top of the range.
  const int big = net.add_i8({2}, {100, -100}, quant(1.0f, 0));
  const int square = net.add_i8({2}, {}, quant(1.0f, 0));
  // The differences are 97 and -103 and their squares 9409 and 10609. At scale 1 both lie far
  // above 127, the largest int8, and must stop there instead of wrapping.
  net.run(net.make({big, scalar}, {square}, ml::kNodeSquaredDifference));
  EXPECT_EQ(net.values<int8_t>(square), (std::vector<int8_t>{127, 127}));
}

TEST(BinaryOp, AnOutputWithoutElementsIsLeftAlone) {
  OperatorNetwork net;
  const int a = net.add_f32({0, 3});
  const int b = net.add_f32({3}, {1, 2, 3});
  const int out = net.add_f32({0, 3});
  // The shapes {0, 3} and {3} still broadcast, so the node has to pass its shape check and then
  // compute nothing. The test is mainly that this run returns without a failed check, although b
  // does hold elements.
  net.run(net.make({a, b}, {out}, ml::kNodeMul));
  EXPECT_EQ(net.tensor(out)->elements(), 0);
}

TEST(BinaryOp, FailuresNameTheirCheck) {
  struct Case {
    ml::NodeKind kind;
    ml::TensorType type0, type1, type_out;
    std::vector<int> s0, s1, so;
    std::string source, condition;
  };
  // The expected condition is passed as text, names and spaces included, so renaming a variable in
  // the checked expression means changing it here too.
  const std::string broadcast = "is_general_broadcastable(s_i0, s_i1, s_o)";
  const std::vector<Case> cases = {
      {ml::kNodeMul, ml::kTensorF32, ml::kTensorF32, ml::kTensorF32, {2, 3}, {1}, {2, 1},
       "backend/cpu/binary_op.h", broadcast},
      {ml::kNodeSub, ml::kTensorF32, ml::kTensorF32, ml::kTensorF32, {2, 3}, {3, 3}, {3, 3},
       "backend/cpu/binary_op.h", broadcast},
      {ml::kNodeAdd, ml::kTensorF32, ml::kTensorF32, ml::kTensorF32, {2, 3}, {3, 2}, {2, 3},
       "backend/cpu/binary_op.h", broadcast},
      {ml::kNodeAdd, ml::kTensorF32, ml::kTensorF32, ml::kTensorI32, {2}, {2}, {2},
       "backend/cpu/arithmetic.cc", "input0->type() == output->type()"},
      {ml::kNodeMul, ml::kTensorI32, ml::kTensorF32, ml::kTensorI32, {2}, {2}, {2},
       "backend/cpu/arithmetic.cc", "input1->type() == output->type()"},
      {ml::kNodeSquaredDifference, ml::kTensorI32, ml::kTensorI32, ml::kTensorI32, {2}, {2},
       {2}, "backend/cpu/arithmetic.cc", "false"},
      {ml::kNodeSub, ml::kTensorB, ml::kTensorB, ml::kTensorB, {2}, {2}, {2},
       "backend/cpu/arithmetic.cc", "false"},
  };
  // The first three cases have shapes that do not fit: an output narrower than the broadcast,
  // extents 2 against 3, and {2, 3} against {3, 2}. The others have equal shapes, so only the
  // types can be at fault.
  for (const Case& c : cases) {
    OperatorNetwork net;
    // The tensor type comes from the case at run time. The template argument merely gives the
    // empty value list a type, which is why uint8_t serves for float and int32 tensors alike.
    const int in0 = net.add<uint8_t>(c.type0, c.s0, {});
    const int in1 = net.add<uint8_t>(c.type1, c.s1, {});
    const int out = net.add<uint8_t>(c.type_out, c.so, {});
    // The node is built outside the lambda, so the failure that expect_check sees has to come from
    // running it.
    ml::Node* node = net.make({in0, in1}, {out}, c.kind);
    expect_check([&] { net.run(node); }, c.source, c.condition);
  }
  // Operand counts.
  OperatorNetwork net;
  const int a = net.add_f32({1}, {1});
  const int out = net.add_f32({1});
  // The tensors have matching types and shapes, so in this call and the next two the operand count
  // is all that can fail.
  expect_check([&] { net.run(net.make({a}, {out}, ml::kNodeMul)); }, "backend/cpu/arithmetic.cc",
               "node->inputs().size() == 2");
  expect_check([&] { net.run(net.make({a, a}, {out, out}, ml::kNodeSub)); },
               "backend/cpu/arithmetic.cc", "node->outputs().size() == 1");
  expect_check([&] { net.run(net.make({a}, {out}, ml::kNodeSquaredDifference)); },
               "backend/cpu/arithmetic.cc", "node->inputs().size() == 2");
  // An int8 output with two scales fails inside the quantisation.
  ml::QuantizationParameters two = quant(1.0f, 0);
  // Scale and zero point grow together, so the two lists keep the same length and the number of
  // scales is what the check meets.
  two.scale.push_back(2.0f);
  two.zero_point.push_back(0);
  const int q = net.add_i8({2}, {1, 2}, quant(1.0f, 0));
  // The output starts as 7, 7, a value the products 1 and 4 would overwrite. The last assertion
  // can therefore tell that the failing run left the output untouched.
  const int q_out = net.add_i8({2}, {7, 7}, two);
  expect_check([&] { net.run(net.make({q, q}, {q_out}, ml::kNodeMul)); }, "quantize.cc",
               "q.scale.size() == 1");
  EXPECT_EQ(net.values<int8_t>(q_out), (std::vector<int8_t>{7, 7}));
}

}  // namespace
