// Reshape, Flatten, Shape, Transpose, DepthToSpace, Pad, ZeroPadding and
// Cumsum.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "veltrix/ml/backend/cpu/operator_test_util.h"
#include "veltrix/ml/node/parameter_nodes.h"

namespace {

using ml_test::expect_check;
using ml_test::OperatorNetwork;
using ml_test::quant;
using F = std::vector<float>;
using I = std::vector<int32_t>;
using B = std::vector<int8_t>;

// A reshape keeps the stored order of the elements, so going from {2, 3} to {3, 2} must give back
// the same six values in the same sequence. The two failures then separate the type rule from the
// size rule.
TEST(Reshape, CopiesBytesOfEveryTypeButU8) {
  OperatorNetwork net;
  const int shape = net.add_i32({2}, {3, 2});
  const int b = net.add_b({2, 3}, {1, 0, 1, 1, 0, 0});
  const int b_out = net.add_b({3, 2});
  net.run(net.make<ml::ReshapeNode>({b, shape}, {b_out}, std::vector<int>{3, 2}));
  // Bool tensors are read back as uint8_t, one byte per element. That makes b_out 6 bytes long,
  // which the size mismatch further down depends on.
  EXPECT_EQ(net.values<uint8_t>(b_out), (std::vector<uint8_t>{1, 0, 1, 1, 0, 0}));
  const std::string source = "backend/cpu/reshape.cc";
  // Both U8 tensors have 6 elements, so their byte counts agree and the type alone has to cause
  // the failure.
  const int u8 = net.add(ml::kTensorU8, {2, 3}, std::vector<uint8_t>{});
  const int u8_out = net.add(ml::kTensorU8, {6}, std::vector<uint8_t>{});
  expect_check([&] { net.run(net.make({u8, shape}, {u8_out}, ml::kNodeReshape)); }, source,
               "false");
  // Six floats take 24 bytes while b_out holds 6. The element counts are equal, so this case shows
  // that the comparison is made in bytes.
  const int f = net.add_f32({2, 3});
  expect_check([&] { net.run(net.make({f, shape}, {b_out}, ml::kNodeReshape)); }, source,
               "input->bytes() == output->bytes()");
}

// Flatten copies the values, while Shape writes the dimensions of its input as numbers. The
// failures reuse the same input with outputs whose size or element width does not fit.
TEST(FlattenAndShape, CopyAndDimensions) {
  OperatorNetwork net;
  const int in = net.add_i32({2, 2}, {1, 2, 3, 4});
  const int flat = net.add_i32({4});
  net.run(net.make({in}, {flat}, ml::kNodeFlatten));
  EXPECT_EQ(net.values<int32_t>(flat), (I{1, 2, 3, 4}));
  // Shape needs exactly one output element per input dimension: 2 for this rank 2 input,
  // regardless of its 4 values.
  const int dims = net.add_i32({2});
  net.run(net.make({in}, {dims}, ml::kNodeShape));
  EXPECT_EQ(net.values<int32_t>(dims), (I{2, 2}));
  const std::string source = "backend/cpu/reshape.cc";
  // Outputs too small for what would be written.
  const int small = net.add_i32({3});
  // A single element cannot hold the two dimensions of the input. Shape compares with ==, whereas
  // Flatten accepts an output with room to spare.
  const int one = net.add_i32({1});
  // Four int8 elements would fit the count of `flat`, so this input gets past the count rule and
  // fails on the 4-byte element size.
  const int bytes = net.add_i8({4});
  expect_check([&] { net.run(net.make({in}, {small}, ml::kNodeFlatten)); }, source,
               "output->elements() >= input->elements()");
  expect_check([&] { net.run(net.make({bytes}, {flat}, ml::kNodeFlatten)); }, source,
               "input->element_size() == 4 && output->element_size() == 4");
  expect_check([&] { net.run(net.make({in}, {one}, ml::kNodeShape)); }, source,
               "output->elements() == static_cast<int32_t>(shape.size())");
}

// Output dimension k is input dimension perm[k]. With perm (1, 0) the element at row 1, column 0
// (value 3) moves to row 0, column 1, which is position 1 of the expected list.
TEST(Transpose, TwoDimensionsAndRankFive) {
  OperatorNetwork net;
  const int in = net.add_f32({2, 3}, {0, 1, 2, 3, 4, 5});
  const int perm = net.add_i32({2}, {1, 0});
  const int out = net.add_f32({3, 2});
  net.run(net.make({in, perm}, {out}, ml::kNodeTranspose));
  EXPECT_EQ(net.values<float>(out), (F{0, 3, 1, 4, 2, 5}));
  const int five = net.add_i8({1, 1, 1, 1, 2}, {7, 8});
  // The last dimension, the only one longer than 1, moves to the front. The two values therefore
  // keep their order, and what is exercised is the handling of rank 5.
  const int perm5 = net.add_i32({5}, {4, 0, 1, 2, 3});
  const int out5 = net.add_i8({2, 1, 1, 1, 1});
  net.run(net.make({five, perm5}, {out5}, ml::kNodeTranspose));
  EXPECT_EQ(net.values<int8_t>(out5), (B{7, 8}));
  // (2, 3, 4) → (4, 2, 3) with perm (2, 0, 1): out[c][a][b] = in[a][b][c].
  F values;
  for (int i = 0; i < 24; ++i) values.push_back(static_cast<float>(i));
  const int cube = net.add_f32({2, 3, 4}, values);
  const int perm3 = net.add_i32({3}, {2, 0, 1});
  const int turned = net.add_f32({4, 2, 3});
  net.run(net.make({cube, perm3}, {turned}, ml::kNodeTranspose));
  // Each output position is mapped back to its source. For c=1, a=1, b=2 the output index is
  // (1*2+1)*3+2 = 11 and the input index is (1*3+2)*4+1 = 21, so got[11] must be 21.
  const F got = net.values<float>(turned);
  for (int c = 0; c < 4; ++c)
    for (int a = 0; a < 2; ++a)
      for (int b = 0; b < 3; ++b) EXPECT_EQ(got[(c * 2 + a) * 3 + b], values[(a * 3 + b) * 4 + c]);
}

// Each case is built to satisfy the conditions tested before the one it names, so changing the
// order of the checks in the operator can change which condition is reported here.
TEST(Transpose, Failures) {
  OperatorNetwork net;
  const std::string source = "backend/cpu/transpose.cc";
  const int in = net.add_f32({2, 3});
  const int perm = net.add_i32({2}, {1, 0});
  // Paired with an output of {3, 2}: entry 0 picks dimension 1, whose size 3 matches, so the
  // failure comes from entry 1 naming that dimension again.
  const int repeated = net.add_i32({2}, {1, 1});
  // Valid entries for rank 2 are 0 and 1, so the 2 is just past the end. Entry 0 is fine and
  // matches the leading 2 of `same`.
  const int outside = net.add_i32({2}, {0, 2});
  const int f_perm = net.add_f32({2});
  const int out = net.add_f32({3, 2});
  // Has the 6 elements of the input but not the transposed shape, so the count check passes and
  // the comparison per dimension has to reject it.
  const int same = net.add_f32({2, 3});
  const int small = net.add_f32({5});
  const int i8 = net.add_i8({3, 2});
  // The int32 pair has matching types and correct shapes. It still ends in the "false" check
  // because the element type is not handled, unlike the float and int8 tensors above.
  const int words = net.add_i32({2, 3});
  const int words_out = net.add_i32({3, 2});
  struct Case {
    std::vector<int> inputs, outputs;
    std::string condition;
  };
  const std::vector<Case> cases = {
      {{in}, {out}, "node->inputs().size() == 2"},
      {{in, perm}, {i8}, "input->type() == output->type()"},
      {{in, f_perm}, {out}, "perm->type() == kTensorI32"},
      {{words, perm}, {words_out}, "false"},
      {{in, perm}, {small}, "input->elements() == elements"},
      // Entries that index past the shape, or twice the same dimension.
      {{in, outside}, {same},
       "order[k] >= 0 && static_cast<size_t>(order[k]) < dims && !seen[order[k]]"},
      {{in, repeated}, {out},
       "order[k] >= 0 && static_cast<size_t>(order[k]) < dims && !seen[order[k]]"},
      {{in, perm}, {same}, "output_shape[k] == input_shape[order[k]]"},
  };
  for (const Case& c : cases)
    expect_check([&] { net.run(net.make(c.inputs, c.outputs, ml::kNodeTranspose)); }, source,
                 c.condition);
}

// The block size is the output width divided by the input width, and the height ratio must equal
// it. Here {1, 1, 1, 4} becomes {1, 2, 2, 1}: block size 2, with 4 channels spread over a 2 by 2
// square.
TEST(DepthToSpace, BlocksAndFailures) {
  OperatorNetwork net;
  const int in = net.add_f32({1, 1, 1, 4}, {1, 2, 3, 4});
  const int out = net.add_f32({1, 2, 2, 1});
  net.run(net.make({in}, {out}, ml::kNodeDepthToSpace));
  EXPECT_EQ(net.values<float>(out), (F{1, 2, 3, 4}));
  // Two output channels: each block keeps its channel pairs together.
  const int deep = net.add_f32({1, 1, 2, 8}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
  // Block size is 4 / 2 = 2. The first input pixel holds 0 to 7: 0 to 3 go to output row 0 and 4
  // to 7 to row 1. The second pixel fills columns 2 and 3, hence 8 to 11 following 3 directly.
  const int wide = net.add_f32({1, 2, 4, 2});
  net.run(net.make({deep}, {wide}, ml::kNodeDepthToSpace));
  EXPECT_EQ(net.values<float>(wide), (F{0, 1, 2, 3, 8, 9, 10, 11, 4, 5, 6, 7, 12, 13, 14, 15}));
  // No elements: nothing is divided or written.
  const int empty = net.add_f32({1, 0, 0, 4});
  // There is no expectation after this run: getting through it without a failed check or a
  // division by zero is the result being tested.
  const int empty_out = net.add_f32({1, 0, 0, 1});
  net.run(net.make({empty}, {empty_out}, ml::kNodeDepthToSpace));

  const std::string source = "backend/cpu/depth_to_space.cc";
  const int uneven = net.add_f32({1, 2, 1, 2});  // width ratio 1, height ratio 2
  // Holds 8 elements against the 4 of `out`. The height and width ratios differ as well (2 and 1),
  // so the count has to be compared before the ratios.
  const int four = net.add_f32({1, 1, 2, 4});
  // Three channels spread along the width alone: the counts agree at 3, but the width ratio is 3
  // and the height ratio 1, so no square block exists.
  const int three = net.add_f32({1, 1, 1, 3});
  const int three_wide = net.add_f32({1, 1, 3, 1});
  const int two_rows = net.add_f32({1, 2, 1, 2});
  // Integer division 1 / 2 gives 0 for the height. The width ratio is 4, so the ratios disagree
  // too, and the test for a block of at least 1 must come first.
  const int one_row = net.add_f32({1, 1, 4, 1});  // height ratio 0: no block
  const int i8 = net.add_i8({1, 2, 2, 1});
  const int words = net.add_i32({1, 1, 1, 4});
  struct Case {
    int in, out;
    std::string condition;
  };
  const std::vector<Case> cases = {
      {in, uneven, "block_size == (output_width / input_width)"},
      {in, i8, "input->type() == output->type()"},
      {words, words, "false"},
      {four, out, "output->elements() == elements"},
      {two_rows, one_row, "block_size >= 1"},
      {three, three_wide, "block_size == (output_width / input_width)"},
  };
  for (const Case& c : cases)
    expect_check([&] { net.run(net.make({c.in}, {c.out}, ml::kNodeDepthToSpace)); }, source,
                 c.condition);
}

TEST(Pad, FillsAroundTheInput) {
  OperatorNetwork net;
  // Int8 pads with the output's zero point, the value that stands for 0.
  const int q = net.add_i8({1, 1, 1, 2}, {5, 6}, quant(0.5f, -3));
  // Paddings are pairs of before and after, one pair per dimension. This adds one row before
  // dimension 2 and one column before dimension 3, so {1, 1, 1, 2} grows to {1, 1, 2, 3}.
  const int q_pad = net.add_i32({8}, {0, 0, 0, 0, 1, 0, 1, 0});
  const int q_out = net.add_i8({1, 1, 2, 3}, {}, quant(0.5f, -3));
  net.run(net.make({q, q_pad}, {q_out}, ml::kNodePad));
  EXPECT_EQ(net.values<int8_t>(q_out), (B{-3, -3, -3, -3, 5, 6}));
  // Same input, but the output's zero point is 0 while the input's stays -3. The fill follows the
  // output, and 5 and 6 are copied without being rescaled.
  const int q_zero = net.add_i8({1, 1, 2, 3}, {}, quant(0.5f, 0));
  net.run(net.make({q, q_pad}, {q_zero}, ml::kNodePad));
  EXPECT_EQ(net.values<int8_t>(q_zero), (B{0, 0, 0, 0, 5, 6}));
  // All paddings 0 copy.
  const int f = net.add_f32({1, 2, 2, 1}, {1, 2, 3, 4});
  // Created without values and relied on to read as eight zeros.
  const int none = net.add_i32({8});
  const int copy = net.add_f32({1, 2, 2, 1});
  net.run(net.make({f, none}, {copy}, ml::kNodePad));
  EXPECT_EQ(net.values<float>(copy), (F{1, 2, 3, 4}));
  // 3-D (2, 2, 1) with height padded by 1 on each side: (2, 4, 1).
  const int three = net.add_f32({2, 2, 1}, {1, 2, 3, 4});
  const int rows = net.add_i32({6}, {0, 0, 1, 1, 0, 0});
  // Prefilled with 9 so that a padding cell the operator forgot to write would show up instead of
  // passing as 0.
  const int padded = net.add_f32({2, 4, 1}, F(8, 9.0f));
  net.run(net.make({three, rows}, {padded}, ml::kNodePad));
  EXPECT_EQ(net.values<float>(padded), (F{0, 1, 2, 0, 0, 3, 4, 0}));
  // Batch padding writes whole fill blocks.
  const int batch = net.add_i32({6}, {1, 0, 0, 0, 0, 0});
  const int more = net.add_f32({3, 2, 1}, F(6, 9.0f));
  net.run(net.make({three, batch}, {more}, ml::kNodePad));
  EXPECT_EQ(net.values<float>(more), (F{0, 0, 1, 2, 3, 4}));
}

TEST(Pad, Failures) {
  OperatorNetwork net;
  const std::string source = "backend/cpu/pad.cc";
  const int in = net.add_f32({2, 2, 1}, {1, 2, 3, 4});
  const int pads = net.add_i32({6}, {0, 0, 1, 1, 0, 0});
  // The -1 is the before entry of dimension 1, so the sign check has to look at every pair and not
  // just the first.
  const int negative = net.add_i32({6}, {0, 0, -1, 0, 0, 0});
  const int short_pads = net.add_i32({4});
  const int float_pads = net.add_f32({6});
  const int out = net.add_f32({2, 4, 1});
  const int wrong = net.add_f32({2, 3, 1});
  // Eight elements is exactly what the padded {2, 4, 1} needs, which leaves the rank as the
  // difference that is caught.
  const int flat = net.add_f32({8});
  const int i8 = net.add_i8({2, 4, 1});
  const int two_d = net.add_f32({2, 2});
  const int words = net.add_i32({2, 2, 1});
  const int words_out = net.add_i32({2, 4, 1});
  struct Case {
    std::vector<int> inputs, outputs;
    std::string condition;
  };
  const std::vector<Case> cases = {
      {{in, pads}, {i8}, "input->type() == output->type()"},
      {{words, pads}, {words_out}, "false"},
      {{two_d, pads}, {two_d}, "input_rank == 3 || input_rank == 4"},
      {{in, pads}, {flat}, "output->shape().size() == input_rank"},
      {{in, short_pads}, {out},
       "static_cast<size_t>(input_paddings->elements()) == (input_rank * 2)"},
      {{in, float_pads}, {out}, "input_paddings->type() == kTensorI32"},
      {{in, negative}, {out}, "paddings[2 * d] >= 0 && paddings[2 * d + 1] >= 0"},
      // An output smaller than the padded sizes would be overrun.
      {{in, pads}, {wrong}, "output->shape()[d] == out_size[d]"},
  };
  for (const Case& c : cases)
    expect_check([&] { net.run(net.make(c.inputs, c.outputs, ml::kNodePad)); }, source,
                 c.condition);
}

// With 2 items of 1 row, the output gets each item's row followed by one cleared row, and then one
// whole cleared item at the end. The prefilled 9s show which cells stay untouched.
TEST(ZeroPadding, RowsAndBlockCleared) {
  OperatorNetwork net;
  const int in = net.add_f32({2, 1, 2}, {1, 2, 3, 4});
  const int out = net.add_f32({3, 3, 2}, F(18, 9.0f));
  net.run(net.make({in}, {out}, ml::kNodeZeroPadding));
  // Row 2 of each item is left as it was.
  EXPECT_EQ(net.values<float>(out), (F{1, 2, 0, 0, 9, 9, 3, 4, 0, 0, 9, 9, 0, 0, 0, 0, 0, 0}));
  const std::string source = "backend/cpu/pad.cc";
  // Has the extra row but only 2 items where 3 are needed; `no_row` is the reverse, with 3 items
  // but no second row.
  const int no_block = net.add_f32({2, 2, 2});
  const int no_row = net.add_f32({3, 1, 2});
  expect_check([&] { net.run(net.make({in}, {no_block}, ml::kNodeZeroPadding)); }, source,
               "out_items >= items + 1");
  expect_check([&] { net.run(net.make({in}, {no_row}, ml::kNodeZeroPadding)); }, source,
               "out_rows >= rows + 1");
}

// `axis` is the index of a tensor that holds the axis value, not the axis itself. `reverse`
// defaults to 0 because the operator rejects any reversed sum.
ml::Node* cumsum(OperatorNetwork& net, int in, int axis, int out, int exclusive, int reverse = 0) {
  return net.make<ml::CumsumNode>({in, axis}, {out}, exclusive, reverse);
}

// Sums run along the last dimension and restart on each row. An exclusive sum leaves out the
// current element, so the row 1, 2, 3 gives 0, 1, 3 where the inclusive one gives 1, 3, 6.
TEST(Cumsum, InclusiveExclusiveAndWrap) {
  OperatorNetwork net;
  const int axis = net.add_i32({1}, {-1});
  const int in = net.add_i32({2, 3}, {1, 2, 3, 10, 20, 30});
  const int inclusive = net.add_i32({2, 3});
  net.run(cumsum(net, in, axis, inclusive, 0));
  EXPECT_EQ(net.values<int32_t>(inclusive), (I{1, 3, 6, 10, 30, 60}));
  const int exclusive = net.add_i32({2, 3});
  net.run(cumsum(net, in, axis, exclusive, 1));
  EXPECT_EQ(net.values<int32_t>(exclusive), (I{0, 1, 3, 0, 10, 30}));
  // The second sum is the int32 maximum plus 1, which must wrap to the minimum. The operator has
  // to add without signed overflow, which is undefined in C++.
  const int big = net.add_i32({2}, {std::numeric_limits<int32_t>::max(), 1});
  const int wrapped = net.add_i32({2});
  net.run(cumsum(net, big, axis, wrapped, 0));
  EXPECT_EQ(net.values<int32_t>(wrapped), (I{std::numeric_limits<int32_t>::max(),
                                              std::numeric_limits<int32_t>::min()}));
}

TEST(Cumsum, Failures) {
  OperatorNetwork net;
  const std::string source = "backend/cpu/cumsum.cc";
  const int axis = net.add_i32({1}, {-1});
  // For a rank 2 input, axis 1 is the same dimension as -1, yet it is refused: the value must be
  // literally -1.
  const int one = net.add_i32({1}, {1});
  const int two_axes = net.add_i32({2}, {-1, -1});
  const int in = net.add_i32({2, 3});
  const int out = net.add_i32({2, 3});
  // Equal in element count to the input, so the mismatch is found only by comparing dimension by
  // dimension.
  const int turned = net.add_i32({3, 2});
  const int f = net.add_f32({2, 3});
  const int f_out = net.add_f32({2, 3});
  expect_check([&] { net.run(cumsum(net, in, axis, out, 0, 1)); }, source,
               "node->reversible() == false");
  expect_check([&] { net.run(cumsum(net, in, one, out, 0)); }, source,
               "dim->data<int>()[0] == -1");
  expect_check([&] { net.run(cumsum(net, in, two_axes, out, 0)); }, source,
               "dim->elements() == 1");
  expect_check([&] { net.run(cumsum(net, in, axis, turned, 0)); }, source,
               "input_shape[i] == output_shape[i]");
  // Both tensors are float, so the types agree and the failure is about float not being supported.
  // The next case mixes int32 and float to reach the type comparison.
  expect_check([&] { net.run(cumsum(net, f, axis, f_out, 0)); }, source, "false");
  expect_check([&] { net.run(cumsum(net, in, axis, f_out, 0)); }, source,
               "input->type() == output->type()");
}

}  // namespace
