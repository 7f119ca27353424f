// StridedSlice, DynamicUpdateSlice, Gather and ScatterND.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "veltrix/ml/backend/cpu/operator_test_util.h"
#include "veltrix/ml/node/parameter_nodes.h"

namespace {

using ml_test::expect_check;
using ml_test::OperatorNetwork;
using F = std::vector<float>;
using I = std::vector<int32_t>;
using B = std::vector<int8_t>;

// Gives n consecutive values from `start`, so with the default start a value equals its own index
// and expected results can be read as positions. An n of 0 gives an empty vector.
F iota(int n, float start = 0.0f) {
  F v;
  for (int i = 0; i < n; ++i) v.push_back(start + static_cast<float>(i));
  return v;
}

// A strided slice of `in` with begin, end and strides given as values.
struct Slice {
  // One entry per dimension in each list. All three must have the same length, because slice()
  // sizes the three tensors from `begin` alone.
  I begin, end, strides;
  int begin_mask = 0, end_mask = 0, ellipsis_mask = 0;
};

// Adds three new int32 tensors to the network on each call and returns a node that reads them
// after the input. The last three node parameters are fixed at 0, so these tests vary only the
// begin, end and ellipsis masks.
ml::Node* slice(OperatorNetwork& net, int in, int out, const Slice& s) {
  const int rank = static_cast<int>(s.begin.size());
  const int b = net.add_i32({rank}, s.begin);
  const int e = net.add_i32({rank}, s.end);
  const int st = net.add_i32({rank}, s.strides);
  return net.make<ml::StridedSliceNode>({in, b, e, st}, {out}, s.begin_mask, s.end_mask,
                                        s.ellipsis_mask, 0, 0, 0);
}

// Rank 1 slices walk from begin towards end, excluding end, in whichever direction end lies: 4 to
// 1 gives 4, 3, 2 even with a stride of 1. Equal begin and end give one element. A -1 counts from
// the extent, so with 5 elements it means 4.
TEST(StridedSlice, RankOneWalks) {
  OperatorNetwork net;
  const int in = net.add_f32({5}, iota(5));
  struct Case {
    Slice s;
    F expected;
  };
  const std::vector<Case> cases = {
      {{{1}, {4}, {1}}, {1, 2, 3}},
      {{{4}, {1}, {1}}, {4, 3, 2}},
      {{{2}, {2}, {3}}, {2}},  // strides make no difference
      {{{0}, {-1}, {1}}, {0, 1, 2, 3}},
      {{{-1}, {-1}, {1}}, {4}},
      {{{3}, {0}, {1}, 0, 1}, {3, 4}},  // end mask: to the extent
  };
  for (const Case& c : cases) {
    // The output is sized from the expected values because the operator requires its element count
    // to equal the number of positions walked.
    const int out = net.add_f32({static_cast<int>(c.expected.size())});
    net.run(slice(net, in, out, c.s));
    EXPECT_EQ(net.values<float>(out), c.expected);
  }
}

// The leading dimension is taken whole while rows and columns are selected, so each expected list
// is one pattern repeated with an offset of 4 * 6 = 24.
TEST(StridedSlice, RowsAndColumnsOfEverySlab) {
  OperatorNetwork net;
  const int in = net.add_i32({2, 4, 6});
  for (int i = 0; i < 48; ++i) net.tensor(in)->data<int32_t>()[i] = i;
  const int out = net.add_i32({2, 2, 3});
  // Rows 1 and 2 with columns 0, 2 and 4: row 1 starts at 6, giving 6, 8, 10, and row 2 gives 12,
  // 14, 16. The second slab adds 24 to each.
  net.run(slice(net, in, out, {{0, 1, 0}, {2, 3, 6}, {1, 1, 2}}));
  EXPECT_EQ(net.values<int32_t>(out), (I{6, 8, 10, 12, 14, 16, 30, 32, 34, 36, 38, 40}));
  // A stride that does not divide the span stops before passing the end.
  const int uneven = net.add_i32({2, 1, 2});
  // Columns 0 and 3 are taken; the next would be 6, beyond the end of 5, so two columns come out
  // of each slab.
  net.run(slice(net, in, uneven, {{0, 0, 0}, {2, 1, 5}, {1, 1, 3}}));
  EXPECT_EQ(net.values<int32_t>(uneven), (I{0, 3, 24, 27}));
  // Backwards over the rows.
  const int back = net.add_i32({2, 2, 1});
  // Begin row 3 and end row 1 select rows 3 and 2, with the end left out again. The stride stays
  // 1, since negative strides are not how direction is expressed: 3 * 6 = 18, then 12.
  net.run(slice(net, in, back, {{0, 3, 0}, {2, 1, 1}, {1, 1, 1}}));
  EXPECT_EQ(net.values<int32_t>(back), (I{18, 12, 42, 36}));
}

// Slices use either `in`, of rank 3, or `flat`, of rank 1, because the two take different paths:
// the count check has its own wording for each.
TEST(StridedSlice, Failures) {
  OperatorNetwork net;
  const std::string source = "backend/cpu/strided_slice.cc";
  const int in = net.add_f32({1, 4, 6});
  // Its leading dimension is 2, so an end of 1 there would select only part of it. The other
  // inputs of rank 3 have a leading 1, for which the same slice is complete.
  const int two_slabs = net.add_f32({2, 4, 6});
  const int flat = net.add_f32({5});
  const int three = net.add_f32({3});
  // Room for 4 elements, where rows 1 and 2 with columns 0, 2 and 4 select 2 * 3 = 6.
  const int small = net.add_f32({1, 2, 2});
  const int i8 = net.add_i8({1, 2, 3});
  const int out = net.add_f32({1, 2, 3});
  // An int8 input paired with the int8 output passes the type comparison and ends in the "false"
  // check, as the element type is not handled for this slice.
  const int bytes = net.add_i8({1, 4, 6});
  struct Case {
    int in, out;
    Slice s;
    std::string condition;
  };
  const std::vector<Case> cases = {
      {in, out, {{0, 1, 0}, {1, 3, 6}, {1, 1, 2}, 0, 0, 1}, "node->ellipsis_mask() == 0"},
      {flat, three, {{-2}, {4}, {1}}, "begins[i] >= -1"},
      {flat, three, {{0}, {-3}, {1}}, "ends[i] >= -1"},
      {in, out, {{1, 1, 0}, {1, 3, 6}, {1, 1, 2}}, "begins[i] >= 0 && begins[i] < n"},
      // Slicing a leading dimension is not supported.
      {two_slabs, out, {{0, 1, 0}, {1, 3, 6}, {1, 1, 2}},
       "ends[d] == shape[static_cast<size_t>(d)]"},
      // Begins and ends outside the data would read past it.
      {flat, three, {{7}, {9}, {1}}, "begins[i] >= 0 && begins[i] < n"},
      {flat, three, {{3}, {9}, {1}}, "ends[i] <= n"},
      // A stride of 0 would never reach the end.
      {in, out, {{0, 1, 0}, {1, 3, 6}, {1, 1, 0}},
       "strides[dims - 2] >= 1 && strides[dims - 1] >= 1"},
      // The count is checked before the output is written.
      {in, small, {{0, 1, 0}, {1, 3, 6}, {1, 1, 2}}, "selected == output->elements()"},
      {flat, flat, {{1}, {4}, {1}}, "static_cast<int64_t>(positions.size()) == output->elements()"},
      {in, i8, {{0, 1, 0}, {1, 3, 6}, {1, 1, 2}}, "input->type() == output->type()"},
      {bytes, i8, {{0, 1, 0}, {1, 3, 6}, {1, 1, 2}}, "false"},
  };
  for (const Case& c : cases)
    expect_check([&] { net.run(slice(net, c.in, c.out, c.s)); }, source, c.condition);
  // Two entries for an input of rank 3. This is built by hand because the mismatch concerns the
  // number of entries, and the tensor serves as begin, end and strides at once.
  const int b = net.add_i32({2});
  expect_check([&] { net.run(net.make<ml::StridedSliceNode>({in, b, b, b}, {out}, 0, 0, 0, 0, 0, 0)); },
               source, "begin_t->elements() == dims");
  EXPECT_EQ(net.values<float>(small), F(4, 0.0f));
}

// Stores `start` in a new int32 tensor with one entry per dimension and passes it as the third
// input, after the operand and the block to write.
ml::Node* update(OperatorNetwork& net, int operand, int block, const I& start, int out) {
  const int s = net.add_i32({static_cast<int>(start.size())}, start);
  return net.make({operand, block, s}, {out}, ml::kNodeDynamicUpdateSlice);
}

// The output is the operand with the block laid over it at the start position. Three ranks are
// covered, each with its own element type: float, int32 and int8.
TEST(DynamicUpdateSlice, WritesTheBlockOnly) {
  OperatorNetwork net;
  const int rows = net.add_f32({1, 448, 64}, F(448 * 64, 1.0f));
  const int row = net.add_f32({1, 1, 64}, F(64, 7.0f));
  const int rows_out = net.add_f32({1, 448, 64});
  net.run(update(net, rows, row, {0, 5, 0}, rows_out));
  const F got = net.values<float>(rows_out);
  // The block is row 5, so flat indices 320 to 383 must hold 7 and the others 1. ASSERT stops at
  // the first wrong element rather than reporting up to 28672 of them.
  for (int i = 0; i < 448 * 64; ++i) ASSERT_EQ(got[i], i / 64 == 5 ? 7.0f : 1.0f) << i;

  // Left at zero so that cells outside the block can be told apart from block values, which start
  // at 100.
  const int cube = net.add_i32({4, 6, 8});
  I block_values;
  for (int i = 0; i < 24; ++i) block_values.push_back(100 + i);
  const int block = net.add_i32({2, 3, 4}, block_values);
  const int cube_out = net.add_i32({4, 6, 8});
  net.run(update(net, cube, block, {1, 2, 3}, cube_out));
  const I cube_got = net.values<int32_t>(cube_out);
  for (int a = 0; a < 4; ++a)
    for (int b = 0; b < 6; ++b)
      for (int c = 0; c < 8; ++c) {
        const bool inside = a >= 1 && a < 3 && b >= 2 && b < 5 && c >= 3 && c < 7;
        // Turns a cube position into a block position by subtracting the start (1, 2, 3). Cell (2,
        // 4, 6) becomes (1, 2, 3) in the block: 100 + (1*3+2)*4 + 3 = 123, the last block value.
        const int expected = inside ? 100 + ((a - 1) * 3 + (b - 2)) * 4 + (c - 3) : 0;
        ASSERT_EQ(cube_got[(a * 6 + b) * 8 + c], expected) << a << b << c;
      }

  const int line = net.add_i8({4});
  const int pair = net.add_i8({2}, {7, 8});
  // The 9s must disappear: elements outside the block come from the operand, not from what the
  // output held before.
  const int line_out = net.add_i8({4}, {9, 9, 9, 9});
  net.run(update(net, line, pair, {1}, line_out));
  EXPECT_EQ(net.values<int8_t>(line_out), (B{0, 7, 8, 0}));
  // Starts that would leave the output are clamped to fit the block.
  for (const I& start : {I{3}, I{100}, I{-5}}) {
    const int clamped = net.add_i8({4});
    net.run(update(net, line, pair, start, clamped));
    EXPECT_EQ(net.values<int8_t>(clamped), start[0] < 0 ? (B{7, 8, 0, 0}) : (B{0, 0, 7, 8}));
  }
}

TEST(DynamicUpdateSlice, Failures) {
  OperatorNetwork net;
  const std::string source = "backend/cpu/dynamic_update_slice.cc";
  const int operand = net.add_f32({2, 3});
  const int block = net.add_f32({1, 2});
  // Its 4 columns exceed the 3 of the output. Clamping the start cannot help when the block itself
  // is too large, so this is a failure.
  const int wide = net.add_f32({1, 4});
  // Has the 2 elements of `block` but rank 1, which leaves no size to compare for the second
  // dimension.
  const int flat = net.add_f32({2});
  const int out = net.add_f32({2, 3});
  const int small = net.add_f32({5});
  const int i8 = net.add_i8({1, 2});
  const int f_start = net.add_f32({2});
  const int start = net.add_i32({2});
  const int one = net.add_i32({1});
  // Used as operand and output together, with a U8 block, so that the types agree and the
  // unsupported element type is what fails.
  const int u8 = net.add(ml::kTensorU8, {2, 3}, std::vector<uint8_t>{});
  const int u8_block = net.add(ml::kTensorU8, {1, 2}, std::vector<uint8_t>{});
  struct Case {
    std::vector<int> inputs, outputs;
    std::string condition;
  };
  const std::vector<Case> cases = {
      {{operand, block}, {out}, "node->inputs().size() == 3"},
      {{operand, block, f_start}, {out}, "indices->type() == kTensorI32"},
      {{operand, i8, start}, {out}, "updates->type() == output->type()"},
      {{u8, u8_block, start}, {u8}, "false"},
      {{operand, block, start}, {small}, "output->elements() == elements"},
      {{operand, block, one}, {out}, "dims == indices->elements()"},
      {{operand, flat, start}, {out}, "updates_shape.size() == static_cast<size_t>(dims)"},
      {{operand, wide, start}, {out}, "updates_shape[curr_dim] <= output_shape[curr_dim]"},
  };
  for (const Case& c : cases)
    expect_check([&] { net.run(net.make(c.inputs, c.outputs, ml::kNodeDynamicUpdateSlice)); },
                 source, c.condition);
}

// Each index selects a whole row of 3 values, so indices 4 and 0 copy 12, 13, 14 and then 0, 1, 2.
// The two node parameters are the axis and the number of batch dimensions.
TEST(Gather, RowsAndBatches) {
  OperatorNetwork net;
  const int params = net.add_f32({5, 3}, iota(15));
  const int idx = net.add_i32({2}, {4, 0});
  const int out = net.add_f32({2, 3});
  net.run(net.make<ml::GatherNode>({params, idx}, {out}, 0, 0));
  EXPECT_EQ(net.values<float>(out), (F{12, 13, 14, 0, 1, 2}));
  // Batch dimensions 1: the second output block comes from the second params block.
  const int batched = net.add_i8({2, 5, 3});
  for (int i = 0; i < 30; ++i) net.tensor(batched)->data<int8_t>()[i] = static_cast<int8_t>(i);
  // One row of indices per batch: batch 0 takes rows 1 and 3, batch 1 takes rows 0 and 4. Batch 1
  // starts at 5 * 3 = 15, so its row 4 begins at 15 + 12 = 27.
  const int two = net.add_i32({2, 2}, {1, 3, 0, 4});
  const int b_out = net.add_i8({2, 2, 3});
  net.run(net.make<ml::GatherNode>({batched, two}, {b_out}, 1, 1));
  EXPECT_EQ(net.values<int8_t>(b_out), (B{3, 4, 5, 9, 10, 11, 15, 16, 17, 27, 28, 29}));
}

TEST(Gather, Failures) {
  OperatorNetwork net;
  const std::string source = "backend/cpu/gather.cc";
  const int params = net.add_f32({5, 3});
  const int idx = net.add_i32({2}, {4, 0});
  // Axis 0 has an extent of 5, so 5 is the first index past the end.
  const int far = net.add_i32({2}, {5, 0});
  // The valid 0 comes first, so the range check must go through all the indices. Negative values
  // do not count from the end here.
  const int negative = net.add_i32({2}, {0, -1});
  const int f_idx = net.add_f32({2});
  const int out = net.add_f32({2, 3});
  const int wrong = net.add_f32({2, 4});
  // Same 6 elements as `out`, but with a trailing dimension that neither the indices nor the
  // params account for.
  const int longer = net.add_f32({2, 3, 1});
  const int words = net.add_i32({5, 3});
  const int words_out = net.add_i32({2, 3});
  struct Case {
    std::vector<int> inputs, outputs;
    // Axis and batch_dims must be equal and not negative. The case with 0 and -1 breaks both rules
    // and expects the sign to be reported, so that check has to come first.
    int axis, batch_dims;
    std::string condition;
  };
  const std::vector<Case> cases = {
      {{params, idx}, {out}, 1, 0, "axis == batch_dims"},
      {{params, idx}, {out}, 0, -1, "batch_dims >= 0"},
      {{params, idx}, {out}, 1, 1, "batch_dims < indices_rank"},
      {{params, f_idx}, {out}, 0, 0, "indices->type() == kTensorI32"},
      {{params, idx}, {wrong}, 0, 0,
       "output_dim < output_rank && params_shape[i] == output_shape[output_dim++]"},
      {{params, idx}, {longer}, 0, 0, "output_dim == output_shape.size()"},
      {{words, idx}, {words_out}, 0, 0, "false"},
      // Index values outside the axis would read past the params.
      {{params, far}, {out}, 0, 0, "index[i] >= 0 && index[i] < extent"},
      {{params, negative}, {out}, 0, 0, "index[i] >= 0 && index[i] < extent"},
  };
  for (const Case& c : cases)
    expect_check(
        [&] { net.run(net.make<ml::GatherNode>(c.inputs, c.outputs, c.axis, c.batch_dims)); },
        source, c.condition);
}

// The output is cleared before updates are added: the 9s vanish, index 1 collects 5 + 6 = 11, and
// index 3 gets 7.
TEST(ScatterND, AccumulatesAndWraps) {
  OperatorNetwork net;
  const int idx = net.add_i32({3, 1}, {1, 1, 3});
  const int updates = net.add_f32({3}, {5, 6, 7});
  const int shape = net.add_i32({1}, {4});
  const int out = net.add_f32({4}, {9, 9, 9, 9});
  net.run(net.make({idx, updates, shape}, {out}, ml::kNodeScatterND));
  EXPECT_EQ(net.values<float>(out), (F{0, 11, 0, 7}));
  const int same = net.add_i32({2, 1}, {0, 0});
  // 100 + 100 = 200 does not fit in int8 and wraps to 200 - 256 = -56.
  const int hundreds = net.add_i8({2}, {100, 100});
  const int two = net.add_i32({1}, {2});
  const int i8_out = net.add_i8({2});
  net.run(net.make({same, hundreds, two}, {i8_out}, ml::kNodeScatterND));
  EXPECT_EQ(net.values<int8_t>(i8_out), (B{-56, 0}));
  // Two-dimensional rows address single elements.
  const int rows = net.add_i32({2, 2}, {1, 2, 0, 0});
  const int values = net.add_i32({2}, {INT32_MAX, 3});
  const int dims = net.add_i32({2}, {2, 3});
  const int grid = net.add_i32({2, 3});
  net.run(net.make({rows, values, dims}, {grid}, ml::kNodeScatterND));
  EXPECT_EQ(net.values<int32_t>(grid), (I{3, 0, 0, 0, 0, INT32_MAX}));
}

TEST(ScatterND, Failures) {
  OperatorNetwork net;
  const std::string source = "backend/cpu/scatter_nd.cc";
  const int idx = net.add_i32({2, 1}, {1, 3});
  // The first row is valid and the second, 4, is one past the last element. Together with the
  // final expectation, this requires that all rows are checked before the first write.
  const int far = net.add_i32({2, 1}, {1, 4});
  const int negative = net.add_i32({2, 1}, {-1, 0});
  // Rows of two coordinates against a shape tensor with one entry, so the coordinates do not match
  // the rank of the output.
  const int pairs = net.add_i32({2, 2});
  const int updates = net.add_f32({2}, {1, 2});
  // Three updates for two index rows: the leading dimensions of both tensors must match.
  const int three = net.add_f32({3});
  const int shape = net.add_i32({1}, {4});
  const int bad_shape = net.add_i32({1}, {5});
  const int out = net.add_f32({4}, {9, 9, 9, 9});
  const int i8_out = net.add_i8({4});
  const int u8 = net.add(ml::kTensorU8, {2}, std::vector<uint8_t>{});
  const int u8_out = net.add(ml::kTensorU8, {4}, std::vector<uint8_t>{});
  struct Case {
    std::vector<int> inputs, outputs;
    std::string condition;
  };
  const std::vector<Case> cases = {
      {{idx, updates}, {out}, "node->inputs().size() == 3"},
      {{idx, updates, shape}, {i8_out}, "updates->type() == output->type()"},
      {{idx, updates, bad_shape}, {out}, "shape_data[i] == output_shape[i]"},
      {{pairs, updates, shape}, {out}, "indices_shape[indices_rank - 1] == shape->elements()"},
      {{idx, three, shape}, {out}, "updates_shape[i] == indices_shape[i]"},
      {{idx, u8, shape}, {u8_out}, "false"},
      // Index rows outside the output would write past it.
      {{far, updates, shape}, {out}, "value >= 0 && value < output_shape[k]"},
      {{negative, updates, shape}, {out}, "value >= 0 && value < output_shape[k]"},
  };
  for (const Case& c : cases)
    expect_check([&] { net.run(net.make(c.inputs, c.outputs, ml::kNodeScatterND)); }, source,
                 c.condition);
  // `out` still holds its initial 9s after the failed cases that target it. It was neither cleared
  // nor partly updated, even by `far`, whose first row was usable.
  EXPECT_EQ(net.values<float>(out), (F{9, 9, 9, 9}));
}

}  // namespace
