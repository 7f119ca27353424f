// ArgMax, Cast and Concatenate.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "veltrix/ml/backend/cpu/argmax.h"
#include "veltrix/ml/backend/cpu/operator_test_util.h"
#include "veltrix/ml/node/parameter_nodes.h"

namespace {

using ml_test::expect_check;
using ml_test::OperatorNetwork;
using ml_test::quant;
using I = std::vector<int32_t>;

// Compares false with everything, so it neither replaces a maximum under a strict greater-than nor
// gives way once it holds the first place.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(ArgMax, FirstStrictMaximumOfEachRow) {
  OperatorNetwork net;
  const int axis = net.add_i32({1}, {-1});
  // Row by row: the first of the two 3s wins at index 1; a leading NaN keeps index 0, because 5 >
  // NaN is false; a NaN in the middle is passed over and 9 wins at index 2; the falling negative
  // row keeps index 0.
  const int a = net.add_f32({4, 4}, {1, 3, 3, 2, kNaN, 5, 1, 0, 2, kNaN, 9, 1, -1, -2, -3, -4});
  const int out = net.add_i32({4});
  net.run(net.make({a, axis}, {out}, ml::kNodeArgMax));
  EXPECT_EQ(net.values<int32_t>(out), (I{1, 0, 2, 0}));
  const int single = net.add_f32({3, 1}, {5, 6, 7});
  // Rows of one element can only answer 0, and the 9s put there beforehand show that the zeros
  // were really written.
  const int zeros = net.add_i32({3}, {9, 9, 9});
  net.run(net.make({single, axis}, {zeros}, ml::kNodeArgMax));
  EXPECT_EQ(net.values<int32_t>(zeros), (I{0, 0, 0}));
  // Raw bytes of a positive scale order like the real values.
  const int b = net.add_i8({2, 3}, {-128, 127, 0, 5, 5, -1}, quant(0.5f, 3));
  const int b_out = net.add_i32({2});
  net.run(net.make({b, axis}, {b_out}, ml::kNodeArgMax));
  // 127 is the largest of the first row, at index 1. In the second row the two 5s tie and the
  // earlier one keeps its place.
  EXPECT_EQ(net.values<int32_t>(b_out), (I{1, 0}));
}

TEST(ArgMax, Failures) {
  OperatorNetwork net;
  const int minus_one = net.add_i32({1}, {-1});
  const int zero = net.add_i32({1}, {0});
  const int one = net.add_i32({1}, {1});
  const int no_axis = net.add_i32({0});
  const int a = net.add_f32({2, 3});
  const int three = net.add_i32({3});
  const int two = net.add_i32({2});
  const int f_out = net.add_f32({2});
  // A negative scale turns the order of the bytes round, so the largest byte would stand for the
  // smallest real value.
  const int negative = net.add_i8({2, 3}, {}, quant(-0.5f, 0));
  const int unscaled = net.add_i8({2, 3});
  const int words = net.add_i32({2, 3});
  const int empty_rows = net.add_f32({2, 0});
  // Each case names the tensors of one bad node and the text of the check that has to stop it; the
  // text must match the condition in the operator's source.
  struct Case {
    std::vector<int> inputs, outputs;
    std::string condition;
  };
  const std::vector<Case> cases = {
      {{a, zero}, {two}, "dim->data<int>()[0] == -1"},
      {{a, one}, {two}, "dim->data<int>()[0] == -1"},
      // The axis element is read, so it must be there.
      {{a, no_axis}, {two}, "dim->type() == ml::kTensorI32 && dim->elements() > 0"},
      {{a}, {two}, "node->inputs().size() == 2"},
      {{a, minus_one}, {two, two}, "node->outputs().size() == 1"},
      {{a, minus_one}, {f_out}, "output->type() == ml::kTensorI32"},
      {{negative, minus_one}, {two}, "scale[scale.size() - 1] > 0"},
      {{unscaled, minus_one}, {two}, "scale[scale.size() - 1] > 0"},
      {{words, minus_one}, {two}, "false"},
      {{a, minus_one}, {three}, "num_outputs == output->elements()"},
      // Rows of no elements would divide by zero.
      {{empty_rows, minus_one}, {two}, "columns > 0"},
  };
  for (const Case& c : cases)
    expect_check([&] { net.run(net.make(c.inputs, c.outputs, ml::kNodeArgMax)); },
                 "backend/cpu/argmax.cc", c.condition);
  EXPECT_EQ(net.values<int32_t>(two), (I{0, 0}));
}

TEST(Cast, IntToFloatAndBoolToInt) {
  OperatorNetwork net;
  // 16777217 is 2^24 + 1, which a float cannot hold, so it rounds to 16777216. INT32_MAX likewise
  // rounds up to 2^31.
  const int a = net.add_i32({3}, {16777217, -3, INT32_MAX});
  const int f = net.add_f32({3});
  net.run(net.make({a}, {f}, ml::kNodeCast));
  EXPECT_EQ(net.values<float>(f), (std::vector<float>{16777216.0f, -3.0f, 2147483648.0f}));
  const int b = net.add_b({3}, {1, 0, 1});
  const int i = net.add_i32({3});
  net.run(net.make({b}, {i}, ml::kNodeCast));
  EXPECT_EQ(net.values<int32_t>(i), (I{1, 0, 1}));
  const int small = net.add_f32({2});
  const std::string source = "backend/cpu/cast.cc";
  // Both tensors have three elements, so the unsupported pair of types, float to int32, is what
  // fails here.
  expect_check([&] { net.run(net.make({f}, {i}, ml::kNodeCast)); }, source, "false");
  expect_check([&] { net.run(net.make({a}, {small}, ml::kNodeCast)); }, source,
               "elements == output->elements()");
  expect_check([&] { net.run(net.make({a, a}, {f}, ml::kNodeCast)); }, source,
               "node->inputs().size() == 1");
}

TEST(Concatenate, JoinsAlongEachAxis) {
  OperatorNetwork net;
  std::vector<float> three, five;
  // The inputs count from 0 and from 100, so a misplaced element shows which input and which
  // position it came from.
  for (int i = 0; i < 12; ++i) three.push_back(static_cast<float>(i));
  for (int i = 0; i < 20; ++i) five.push_back(static_cast<float>(100 + i));
  const int a = net.add_f32({1, 2, 2, 3}, three);
  const int b = net.add_f32({1, 2, 2, 5}, five);
  const int out = net.add_f32({1, 2, 2, 8});
  net.run(net.make<ml::ConcatenateNode>({a, b}, {out}, 3));
  std::vector<float> expected;
  // The dimensions before axis 3 give 1 × 2 × 2 = 4 groups. Each output group of 8 takes 3 values
  // of the first input and then 5 of the second.
  for (int g = 0; g < 4; ++g) {
    expected.insert(expected.end(), three.begin() + 3 * g, three.begin() + 3 * g + 3);
    expected.insert(expected.end(), five.begin() + 5 * g, five.begin() + 5 * g + 5);
  }
  EXPECT_EQ(net.values<float>(out), expected);
  // A negative axis counts from the last dimension.
  const int last = net.add_f32({1, 2, 2, 8});
  net.run(net.make<ml::ConcatenateNode>({a, b}, {last}, -1));
  EXPECT_EQ(net.values<float>(last), expected);
  // Axis 0 appends; int8 bytes are copied as they are.
  const int c = net.add_i8({2, 1, 1}, {1, 2});
  const int d = net.add_i8({3, 1, 1}, {3, 4, 5});
  const int joined = net.add_i8({5, 1, 1});
  net.run(net.make<ml::ConcatenateNode>({c, d}, {joined}, 0));
  EXPECT_EQ(net.values<int8_t>(joined), (std::vector<int8_t>{1, 2, 3, 4, 5}));
  // Axis 1 of rank 3: per outer index, each input's run in turn.
  const int e = net.add_f32({2, 1, 2}, {1, 2, 3, 4});
  const int g = net.add_f32({2, 2, 2}, {5, 6, 7, 8, 9, 10, 11, 12});
  const int middle = net.add_f32({2, 3, 2});
  // There are two outer indices. For each, the first input gives a run of 1 × 2 values and the
  // second a run of 2 × 2, so the output begins 1, 2 and then 5, 6, 7, 8.
  net.run(net.make<ml::ConcatenateNode>({e, g}, {middle}, 1));
  EXPECT_EQ(net.values<float>(middle),
            (std::vector<float>{1, 2, 5, 6, 7, 8, 3, 4, 9, 10, 11, 12}));
  const int h = net.add_f32({2, 2, 1}, {1, 2, 3, 4});
  const int k = net.add_f32({2, 2, 2}, {5, 6, 7, 8, 9, 10, 11, 12});
  const int inner = net.add_f32({2, 2, 3});
  // Joining on the last axis of rank 3 makes 2 × 2 = 4 groups, each with one value of the first
  // input followed by two of the second.
  net.run(net.make<ml::ConcatenateNode>({h, k}, {inner}, 2));
  EXPECT_EQ(net.values<float>(inner),
            (std::vector<float>{1, 5, 6, 2, 7, 8, 3, 9, 10, 4, 11, 12}));
}

TEST(Concatenate, RefusesWhatDoesNotFitBeforeWriting) {
  OperatorNetwork net;
  const int r3 = net.add_f32({2, 4, 1});
  const int r3b = net.add_f32({3, 4, 1});
  // The 7s are a marker: the last line of the test finds them unchanged, so the checks that guard
  // this output have to run before the first copy.
  const int out3 = net.add_f32({5, 4, 1}, std::vector<float>(20, 7.0f));
  const int i32 = net.add_i32({2, 4, 1});
  const int i32_out = net.add_i32({4, 4, 1});
  const int r2 = net.add_f32({2, 4});
  const int r2_out = net.add_f32({4, 4});
  const int wide = net.add_f32({2, 5, 1});
  const int small = net.add_f32({4, 4, 1});
  const int bytes = net.add_i8({3, 4, 1});
  struct Case {
    std::vector<int> inputs;
    int output, axis;
    std::string condition;
  };
  // For rank 3 the axes 3 and −4 lie one past either end of the accepted range −3 to 2. The type
  // mismatch is tried on the first input and on the second. The last two cases miss the joined
  // length from both sides: 2 + 3 = 5 against an output of 4, and 2 + 2 = 4 against an output of
  // 5.
  const std::vector<Case> cases = {
      {{i32, i32}, i32_out, 0, "false"},
      {{r2, r2}, r2_out, 0, "output->shape().size() == 3 || output->shape().size() == 4"},
      {{r3, r3b}, out3, 3, "axis >= 0 && axis < rank"},
      {{r3, r3b}, out3, -4, "axis >= 0 && axis < rank"},
      {{r3, i32}, i32_out, 0, "input->type() == output->type()"},
      {{r3, bytes}, out3, 0, "input->type() == output->type()"},
      {{r3, wide}, out3, 0, "shape[d] == out_shape[d]"},
      {{r3, r3b}, small, 0, "along == out_shape[static_cast<size_t>(axis)]"},
      {{r3, r3}, out3, 0, "along == out_shape[static_cast<size_t>(axis)]"},
  };
  for (const Case& c : cases)
    expect_check([&] { net.run(net.make<ml::ConcatenateNode>(c.inputs, {c.output}, c.axis)); },
                 "backend/cpu/concatenation.cc", c.condition);
  EXPECT_EQ(net.values<float>(out3), std::vector<float>(20, 7.0f));
}

}  // namespace
