// Pooling, reductions, resizing, pack and the rectifiers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "veltrix/ml/backend/cpu/global_average_pooling_2d.h"
#include "veltrix/ml/backend/cpu/operator_test_util.h"
#include "veltrix/ml/node/parameter_nodes.h"

namespace {

using ml_test::expect_check;
using ml_test::OperatorNetwork;
using ml_test::quant;
using F = std::vector<float>;
using B = std::vector<int8_t>;

// Input value for the maximum and rectifier tests. NaN compares unequal even to itself, so
// expected lists hold it nowhere and a NaN result is checked with std::isnan.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// The lowest finite float, which is what a maximum over no elements is expected to leave in the
// output.
constexpr float kLowest = -3.4028235e38f;

// n consecutive values from `start`. The small whole numbers used here are exact in float, so
// results built from them can be compared with EXPECT_EQ.
F iota(int n, float start = 0.0f) {
  F v;
  for (int i = 0; i < n; ++i) v.push_back(start + static_cast<float>(i));
  return v;
}

// Float addition is not associative, so exact equality holds only if the kernel adds the 49 pixels
// of a channel in the same order as the loop below. A kernel that kept partial sums and joined
// them at the end could differ in the last bits.
TEST(GlobalAveragePooling, FloatSumsInMemoryOrderPerItem) {
  OperatorNetwork net;
  F values;
  // Sine values have full mantissas, so a changed summation order shows up as rounding
  // differences, which small whole numbers would hide.
  for (int i = 0; i < 49 * 1024; ++i) values.push_back(std::sin(0.37f * static_cast<float>(i)));
  const int in = net.add_f32({1, 7, 7, 1024}, values);
  const int out = net.add_f32({1, 1024});
  net.run(net.make({in}, {out}, ml::kNodeGlobalAveragePooling2D));
  const F got = net.values<float>(out);
  for (int c = 0; c < 1024; ++c) {
    float sum = 0.0f;
    // Channels are the innermost dimension: pixel p of channel c lies at p × 1024 + c.
    for (int p = 0; p < 49; ++p) sum += values[static_cast<size_t>(p * 1024 + c)];
    // The expected value is a division by 49, not a product with a rounded 1 / 49, which could
    // differ in the last bit. ASSERT stops at the first wrong channel instead of reporting up to
    // 1024 of them.
    ASSERT_EQ(got[static_cast<size_t>(c)], sum / 49.0f) << c;
  }
  // Every item of a batch is pooled, written at n × C + c even when the
  // output keeps its [N, 1, 1, C] shape.
  const int batch = net.add_f32({2, 1, 2, 2}, {1, 2, 3, 4, 10, 20, 30, 40});
  // Item 0 averages (1, 3) and (2, 4) to 2 and 3, item 1 averages (10, 30) and (20, 40) to 20 and
  // 30. Pooling across items or channels would mix the two magnitudes.
  const int kept = net.add_f32({2, 1, 1, 2});
  net.run(net.make({batch}, {kept}, ml::kNodeGlobalAveragePooling2D));
  EXPECT_EQ(net.values<float>(kept), (F{2, 3, 20, 30}));
}

TEST(GlobalAveragePooling, Int8) {
  OperatorNetwork net;
  // Inputs at z_in give z_out; a clamped z_out as well.
  const int same = net.add_i8({1, 2, 2, 3}, B(12, 5), quant(0.5f, 5));
  // Each input equals its zero point 5, so the sum of x − z is 0 whatever the scales are, and just
  // the output zero point −7 remains.
  const int out = net.add_i8({1, 3}, {}, quant(0.25f, -7));
  net.run(net.make({same}, {out}, ml::kNodeGlobalAveragePooling2D));
  EXPECT_EQ(net.values<int8_t>(out), (B{-7, -7, -7}));
  // Sum 11 with the multiplier 0.125 (2^30, shift 2): the high half rounds
  // 5.5 to 6, the shift rounds 1.5 to 2, and z_out adds 1.
  const int varied = net.add_i8({1, 2, 2, 1}, {1, 2, 3, 5}, quant(1.0f, 0));
  // The multiplier is 1.0 / 2.0 / 4 pixels = 0.125. The case tells two roundings from one: 11 ×
  // 0.125 = 1.375 rounded once would be 1 and give 2, while the two steps give 2 and so 3.
  const int r = net.add_i8({1, 1}, {}, quant(2.0f, 1));
  net.run(net.make({varied}, {r}, ml::kNodeGlobalAveragePooling2D));
  EXPECT_EQ(net.values<int8_t>(r), (B{3}));
  // Without pixels: z_out, no multiplier of 1 / 0 is formed.
  const int empty = net.add_i8({1, 0, 2, 2}, {}, quant(1.0f, 0));
  // The output starts as 9s, so a kernel that returned early without writing would be noticed. The
  // zero point 300 lies outside int8 and must come out as 127, not as its low byte 44.
  const int e_out = net.add_i8({1, 2}, {9, 9}, quant(1.0f, 300));
  net.run(net.make({empty}, {e_out}, ml::kNodeGlobalAveragePooling2D));
  EXPECT_EQ(net.values<int8_t>(e_out), (B{127, 127}));
}

// x − z with a forged zero point wrapped in 32 bits: four 5s at z = −2^31
// summed to 20 and averaged to 5 instead of saturating high.
TEST(GlobalAveragePooling, AndMeanSumExactlyWithAForgedZeroPoint) {
  OperatorNetwork net;
  // 5 − (−2^31) = 2147483653 does not fit in int32, and four of them sum to 8589934612. Kept
  // exact, the mean is far above 127 and saturates there.
  const int in = net.add_i8({1, 2, 2, 1}, B(4, 5), quant(1.0f, INT32_MIN));
  const int pooled = net.add_i8({1, 1}, {}, quant(1.0f, 0));
  net.run(net.make({in}, {pooled}, ml::kNodeGlobalAveragePooling2D));
  EXPECT_EQ(net.values<int8_t>(pooled), (B{127}));
  // 2^40 has 32 zero low bits, so narrowing the zero point to 32 bits would turn it into 0 and the
  // mean into 5. Kept in 64 bits, each difference is about −2^40 and the result saturates at −128.
  const int flat = net.add_i8({1, 4}, B(4, 5), quant(1.0f, int64_t{1} << 40));
  const int last = net.add_i32({1}, {1});
  const int mean = net.add_i8({1}, {}, quant(1.0f, 0));
  net.run(net.make<ml::MeanNode>({flat, last}, {mean}, 0));
  EXPECT_EQ(net.values<int8_t>(mean), (B{-128}));
}

// The arguments are the sum, the fixed-point multiplier, the right shift and the output zero
// point. Calling the function directly pins the rounding without a tensor or scale in between.
TEST(GlobalAveragePooling, RequantizeRoundsHalvesAwayFromZero) {
  // 2^30 × acc high half = acc / 2; shift 1 divides by 2 again.
  EXPECT_EQ(ml::cpu::requantize_sum(6, 1 << 30, 1, 0), 2);    // 3 / 2 = 1.5 → 2
  // The negative half must mirror the positive one: −6 becomes −3, then −1.5, then −2. Adding a
  // half and shifting arithmetically would give −1.
  EXPECT_EQ(ml::cpu::requantize_sum(-6, 1 << 30, 1, 0), -2);  // −1.5 → −2
  // This input separates the rule from rounding halves to even, which would turn 2.5 into 2.
  EXPECT_EQ(ml::cpu::requantize_sum(10, 1 << 30, 1, 0), 3);   // 2.5 → 3
  // With shift 0 only the halving applies: ±1000 becomes ±500, which is clamped to the int8
  // limits.
  EXPECT_EQ(ml::cpu::requantize_sum(1000, 1 << 30, 0, 0), 127);
  EXPECT_EQ(ml::cpu::requantize_sum(-1000, 1 << 30, 0, 0), -128);
}

// Each case gives the text of the condition expected to fail in `source`, so rewording a check in
// the kernel means changing the string here too. Inputs are built to satisfy the checks that come
// before the one under test.
TEST(GlobalAveragePooling, Failures) {
  OperatorNetwork net;
  const std::string source = "backend/cpu/global_average_pooling_2d.cc";
  const int in = net.add_f32({2, 2, 2, 3});
  const int small = net.add_f32({1, 3});
  const int i8 = net.add_i8({1, 3});
  const int flat = net.add_f32({2, 6});
  const int words = net.add_i32({2, 2, 2, 3});
  const int words_out = net.add_i32({2, 3});
  // The input has a zero point and both tensors have three elements, so the output's empty
  // quantisation is what is left to be rejected.
  const int no_zero = net.add_i8({1, 1, 1, 3}, {}, quant(1.0f, 0));
  const int i8_bare = net.add_i8({1, 3});
  struct Case {
    std::vector<int> inputs, outputs;
    std::string condition;
  };
  // The int32 pair agrees in type, so it gets past the type comparison and ends at the kernel's
  // `false` check for a type it does not handle. In the `small` case the input needs 2 × 3 = 6
  // output elements and finds 3.
  const std::vector<Case> cases = {
      {{in}, {i8}, "input->type() == output->type()"},
      {{words}, {words_out}, "false"},
      {{flat}, {flat}, "shape.size() == 4"},
      // A second item would be written past a one-item output.
      {{in}, {small}, "output->elements() == batch * channels"},
      {{no_zero}, {i8_bare}, "!q_out.zero_point.empty()"},
  };
  for (const Case& c : cases)
    expect_check([&] { net.run(net.make(c.inputs, c.outputs, ml::kNodeGlobalAveragePooling2D)); },
                 source, c.condition);
}

// Builds the node without make(): braced lists such as {2, 2} convert to these vector parameters,
// but could not be deduced through make()'s forwarded arguments. Window and stride are given as
// height, then width.
ml::Node* max_pool(OperatorNetwork& net, int in, int out, std::vector<int> window,
                   std::vector<int> stride) {
  ml::Node* node = net.graph->add_node<ml::Node>(ml::kNodeMaximumPooling2D, window, stride);
  node->inputs() = {in};
  node->outputs() = {out};
  return node;
}

TEST(MaximumPooling, WindowsPerItemAndChannel) {
  OperatorNetwork net;
  // As rows: 1 5 2 0 / 3 4 NaN 8 / −1 −2 6 6 / −3 −4 7 1. The NaN precedes 8 in its window and
  // must not stick, so that window gives 8. The window of negatives gives −1, which a maximum
  // started at 0 would miss.
  const int in = net.add_f32({1, 4, 4, 1}, {1, 5, 2, 0, 3, 4, kNaN, 8, -1, -2, 6, 6, -3, -4, 7, 1});
  const int out = net.add_f32({1, 2, 2, 1});
  net.run(max_pool(net, in, out, {2, 2}, {2, 2}));
  EXPECT_EQ(net.values<float>(out), (F{5, 8, -1, 7}));
  const int none = net.add_f32({1, 2, 2, 1});
  // A window of height 0 passes the bounds check, (2 − 1) × 2 + 0 ≤ 4, and visits no element, so
  // the starting value of the maximum is what gets written.
  net.run(max_pool(net, in, none, {0, 2}, {2, 2}));
  EXPECT_EQ(net.values<float>(none), F(4, kLowest));
  // Two items, two channels, int8 compared as stored.
  const int b = net.add_i8({2, 1, 2, 2}, {1, -5, 3, -6, -128, 100, -127, 99});
  const int b_out = net.add_i8({2, 1, 1, 2});
  // Each item has one window of two pixels. Item 0 gives max(1, 3) and max(−5, −6), item 1 gives
  // max(−128, −127) and max(100, 99). The −127 requires a signed comparison that starts no higher
  // than the int8 minimum.
  net.run(max_pool(net, b, b_out, {1, 2}, {1, 1}));
  EXPECT_EQ(net.values<int8_t>(b_out), (B{3, -5, -127, 100}));
}

TEST(MaximumPooling, Failures) {
  OperatorNetwork net;
  const std::string source = "backend/cpu/maximum_pooling_2d.cc";
  const int in = net.add_f32({1, 4, 4, 1});
  const int out = net.add_f32({1, 2, 2, 1});
  const int three = net.add_f32({1, 3, 3, 1});
  const int two_items = net.add_f32({2, 2, 2, 1});
  const int channels = net.add_f32({1, 2, 2, 2});
  const int flat = net.add_f32({4, 4});
  const int i8 = net.add_i8({1, 2, 2, 1});
  struct Case {
    int in, out;
    std::vector<int> window, stride;
    std::string condition;
  };
  // For the last two rows the furthest window ends at (3 − 1) × 2 + 2 = 6 and (2 − 1) × 2 + 3 = 5,
  // both past the input extent of 4. The zero stride has its own check, since the end of the
  // window alone would not reject it.
  const std::vector<Case> cases = {
      {flat, out, {2, 2}, {2, 2}, "input->shape().size() == 4"},
      {in, flat, {2, 2}, {2, 2}, "output->shape().size() == 4"},
      {in, i8, {2, 2}, {2, 2}, "input->type() == output->type()"},
      {in, channels, {2, 2}, {2, 2}, "input_channels == output_channels"},
      {in, out, {2}, {2, 2}, "node->shape().size() == 2 && node->stride().size() == 2"},
      {in, out, {2, 2}, {0, 2}, "g.s_h >= 1 && g.s_w >= 1"},
      {in, two_items, {2, 2}, {2, 2}, "output->shape()[0] == g.batch"},
      // Windows that would need padding read past the input.
      {in, three, {2, 2}, {2, 2}, "(g.out_h - 1) * g.s_h + g.k_h <= g.in_h"},
      {in, out, {2, 3}, {2, 2}, "(g.out_w - 1) * g.s_w + g.k_w <= g.in_w"},
  };
  for (const Case& c : cases)
    expect_check([&] { net.run(max_pool(net, c.in, c.out, c.window, c.stride)); }, source,
                 c.condition);
  // Shapes, window and stride are valid here, so the int32 type is the only reason left to fail.
  const int words = net.add_i32({1, 4, 4, 1});
  const int words_out = net.add_i32({1, 2, 2, 1});
  expect_check([&] { net.run(max_pool(net, words, words_out, {2, 2}, {2, 2})); }, source, "false");
}

// Axes 1 and 2 of a rank 4 tensor are not trailing, and {2, 1} is not ascending, so the general
// rules tested in Failures below would refuse them. They need a path of their own, whose result
// must equal pooling bit for bit in either order.
TEST(Mean, SpatialAxesAreGlobalAveragePooling) {
  OperatorNetwork net;
  // Channel 0 of item 0 holds −5, −1, 3, 7, 11, 15: the sum 30 over 6 pixels gives 5.
  const F values = iota(2 * 3 * 2 * 4, -5.0f);
  const int in = net.add_f32({2, 3, 2, 4}, values);
  const int pooled = net.add_f32({2, 4});
  net.run(net.make({in}, {pooled}, ml::kNodeGlobalAveragePooling2D));
  for (const std::vector<int32_t>& axes : {std::vector<int32_t>{1, 2}, {2, 1}}) {
    const int axis = net.add_i32({2}, axes);
    const int out = net.add_f32({2, 4});
    net.run(net.make<ml::MeanNode>({in, axis}, {out}, 0));
    EXPECT_EQ(net.values<float>(out), net.values<float>(pooled));
  }
}

TEST(Mean, TrailingRuns) {
  OperatorNetwork net;
  // Reducing the last axis makes one run per row: (1 + 2 + 4) / 3 and (−1 + 0 + 7) / 3.
  const int in = net.add_f32({2, 3}, {1, 2, 4, -1, 0, 7});
  const int last = net.add_i32({1}, {1});
  const int out = net.add_f32({2});
  net.run(net.make<ml::MeanNode>({in, last}, {out}, 1));
  EXPECT_EQ(net.values<float>(out), (F{7.0f / 3.0f, 2.0f}));
  // No axes: a copy.
  const int none = net.add_i32({0});
  // With an empty axis tensor each run is a single element, so the output needs as many elements
  // as the input.
  const int copy = net.add_f32({2, 3});
  net.run(net.make<ml::MeanNode>({in, none}, {copy}, 0));
  EXPECT_EQ(net.values<float>(copy), net.values<float>(in));
  // Int8: (3 + 4 + 5 + 6 − 4 × 2) = 10 at (1 / 0.5) / 4 → 5, + 1.
  const int q = net.add_i8({1, 4}, {3, 4, 5, 6}, quant(1.0f, 2));
  const int q_out = net.add_i8({1}, {}, quant(0.5f, 1));
  net.run(net.make<ml::MeanNode>({q, last}, {q_out}, 0));
  EXPECT_EQ(net.values<int8_t>(q_out), (B{6}));
}

// Axes must be non-negative, consecutive in ascending order and end at the last dimension, so that
// each mean covers one contiguous run of memory.
TEST(Mean, Failures) {
  OperatorNetwork net;
  const std::string source = "backend/cpu/mean.cc";
  const int in = net.add_f32({2, 3, 4, 5});
  const int one_three = net.add_i32({2}, {1, 3});
  const int middle = net.add_i32({1}, {1});
  // −1 is not counted from the end. It would also miss the trailing-axis condition, since −1 + 1
  // is not 4, so this case relies on the sign being checked first.
  const int negative = net.add_i32({1}, {-1});
  const int last = net.add_i32({1}, {3});
  const int too_many = net.add_i32({5}, {0, 1, 2, 3, 4});
  // Reducing axis 3 of {2, 3, 4, 5} leaves 2 × 3 × 4 = 24 runs. The shape may be flat because the
  // check compares element counts.
  const int out = net.add_f32({24});
  const int small = net.add_f32({4});
  const int empty = net.add_f32({2, 0});
  const int last_of_two = net.add_i32({1}, {1});
  const int two = net.add_f32({2});
  struct Case {
    std::vector<int> inputs, outputs;
    std::string condition;
  };
  const std::vector<Case> cases = {
      {{in}, {out}, "base->inputs().size() == 2"},
      {{in, last}, {out, out}, "node->outputs().size() == 1"},
      {{in, too_many}, {out}, "axis->elements() <= static_cast<int32_t>(input_shape.size())"},
      {{in, one_three}, {out}, "axis_data[i] == start_axis + i"},
      // Runs of consecutive elements are not the mean over a middle axis.
      {{in, middle}, {out},
       "start_axis + count == static_cast<int32_t>(input_shape.size())"},
      {{in, negative}, {out}, "start_axis >= 0"},
      {{in, last}, {small}, "output->elements() == runs"},
      // A run of no elements has no mean and would divide by zero.
      {{empty, last_of_two}, {two}, "run >= 1"},
  };
  for (const Case& c : cases)
    expect_check([&] { net.run(net.make<ml::MeanNode>(c.inputs, c.outputs, 0)); }, source,
                 c.condition);
}

// The empty inputs pin the neutral results: "all" of nothing is 1, "any" of nothing is 0.
TEST(Reduce, AllAndAny) {
  OperatorNetwork net;
  const int axis = net.add_i32({1}, {0});
  struct Case {
    ml::ReduceOperation operation;
    std::vector<uint8_t> values;
    uint8_t expected;
  };
  const std::vector<Case> cases = {
      {ml::kReduceAll, {1, 1, 0, 1}, 0}, {ml::kReduceAll, {1, 1}, 1},
      {ml::kReduceAll, {}, 1},           {ml::kReduceAny, {0, 0, 0}, 0},
      {ml::kReduceAny, {0, 1, 0}, 1},    {ml::kReduceAny, {}, 0},
  };
  for (const Case& c : cases) {
    const int in = net.add_b({static_cast<int>(c.values.size())}, c.values);
    // The 7 is neither possible result, so an output left unwritten fails in both the 0 and the 1
    // cases.
    const int out = net.add_b({1}, {7});
    net.run(net.make<ml::ReduceNode>({in, axis}, {out}, c.operation, 0));
    EXPECT_EQ(net.values<uint8_t>(out), std::vector<uint8_t>{c.expected});
  }
}

TEST(Reduce, Failures) {
  OperatorNetwork net;
  const std::string source = "backend/cpu/reduce.cc";
  const int axis = net.add_i32({1});
  const int f_axis = net.add_f32({1});
  const int in = net.add_b({3});
  const int out = net.add_b({1});
  const int two = net.add_b({2});
  const int f = net.add_f32({3});
  expect_check([&] { net.run(net.make<ml::ReduceNode>({in}, {out}, ml::kReduceAll, 0)); }, source,
               "node->inputs().size() == 2");
  expect_check([&] { net.run(net.make<ml::ReduceNode>({in, f_axis}, {out}, ml::kReduceAll, 0)); },
               source, "axis->type() == kTensorI32");
  expect_check([&] { net.run(net.make<ml::ReduceNode>({f, axis}, {out}, ml::kReduceAny, 0)); },
               source, "input->type() == kTensorB");
  expect_check([&] { net.run(net.make<ml::ReduceNode>({in, axis}, {two}, ml::kReduceAll, 0)); },
               source, "output->elements() == 1");
  expect_check(
      [&] {
        // The tensors are valid and the cast value 0 is expected to match neither operation, so
        // the kernel must refuse it rather than leave the output unset.
        net.run(net.make<ml::ReduceNode>({in, axis}, {out}, static_cast<ml::ReduceOperation>(0), 0));
      },
      source, "false");
}

// The node's two flags select the sampling: (1, 0) aligns the corners, (0, 1) uses half-pixel
// centers, and (0, 0) maps output index i to i × in / out.
TEST(ResizeBilinear, CornersAlignedAndHalfPixel) {
  OperatorNetwork net;
  const int in = net.add_f32({1, 2, 2, 1}, {0, 3, 6, 9});
  const int size = net.add_i32({2}, {4, 4});
  const int plain = net.add_f32({1, 4, 4, 1});
  net.run(net.make<ml::BilinearNode>({in, size}, {plain}, 1, 0));
  const F p = net.values<float>(plain);
  // Scale 1/3: corners coincide, column 1 samples 1/3.
  EXPECT_EQ(p[0], 0.0f);
  EXPECT_EQ(p[3], 3.0f);
  EXPECT_EQ(p[12], 6.0f);
  EXPECT_EQ(p[15], 9.0f);
  const float third = 1.0f / 3.0f;
  // The expected value uses the fused form, with one rounding for the multiply and add together,
  // because the comparison is exact. A separate multiply and add may differ in the last bit for
  // other inputs.
  EXPECT_EQ(p[1], std::fma(1.0f - third, 0.0f, third * 3.0f));
  const int half = net.add_f32({1, 4, 4, 1});
  // Rows are interpolated like columns: row 1 sits at 0.25, adding 0.25 × 6 = 1.5 to row 0, so its
  // second value is 1.5 + 0.75 = 2.25.
  net.run(net.make<ml::BilinearNode>({in, size}, {half}, 0, 1));
  // Scale 0.5: positions −0.25, 0.25, 0.75, 1.25 clamp to 0, 0.25, 0.75, 1.
  EXPECT_EQ(net.values<float>(half), (F{0, 0.75f, 2.25f, 3, 1.5f, 2.25f, 3.75f, 4.5f, 4.5f, 5.25f,
                                        6.75f, 7.5f, 6, 6.75f, 8.25f, 9}));
  // Width 1 without half-pixel centers samples column 0; both items run.
  const int two = net.add_f32({2, 1, 2, 1}, {1, 2, 3, 4});
  const int one = net.add_i32({2}, {1, 1});
  const int narrow = net.add_f32({2, 1, 1, 1});
  // Half-pixel centers would sample 0.5 × 2 − 0.5 = 0.5 and give 1.5 and 3.5 instead.
  net.run(net.make<ml::BilinearNode>({two, one}, {narrow}, 0, 0));
  EXPECT_EQ(net.values<float>(narrow), (F{1, 3}));
  // Corners not aligned: scale 0.5, positions 0, 0.5, 1, 1.5 (clamped to 1).
  const int unaligned = net.add_f32({1, 4, 4, 1});
  // Row 1 lies halfway between 0 and 6 and so starts at 3. The last row and column clamp to the
  // input's edge and repeat the ones before them.
  net.run(net.make<ml::BilinearNode>({in, size}, {unaligned}, 0, 0));
  EXPECT_EQ(net.values<float>(unaligned), (F{0, 1.5f, 3, 3, 3, 4.5f, 6, 6, 6, 7.5f, 9, 9, 6, 7.5f,
                                             9, 9}));
}

TEST(ResizeBilinear, Int8TruncatesTowardZero) {
  OperatorNetwork net;
  const int in = net.add_i8({1, 1, 2, 2}, {0, -1, 1, 0});
  const int size = net.add_i32({2}, {1, 3});
  const int out = net.add_i8({1, 1, 3, 2});
  // The scale is 2 / 3, so the middle column samples position 2/3: the channels give 2/3 and −1/3.
  // Rounding to nearest would make the first 1 and flooring would make the second −1; truncation
  // makes both 0.
  net.run(net.make<ml::BilinearNode>({in, size}, {out}, 0, 0));
  // Middle column: 0.5 between 0 and 1, and −0.5 between −1 and 0: both 0.
  EXPECT_EQ(net.values<int8_t>(out), (B{0, -1, 0, 0, 1, 0}));
}

TEST(ResizeBilinear, Failures) {
  OperatorNetwork net;
  const std::string source = "backend/cpu/resize_bilinear.cc";
  const int in = net.add_f32({1, 2, 2, 1});
  const int size = net.add_i32({2}, {4, 4});
  const int out = net.add_f32({1, 4, 4, 1});
  const int small = net.add_f32({1, 2, 2, 1});
  const int i8 = net.add_i8({1, 4, 4, 1});
  const int three = net.add_i32({3}, {4, 4, 1});
  const int no_pixels = net.add_f32({1, 0, 2, 1});
  const int words = net.add_i32({1, 2, 2, 1});
  const int words_out = net.add_i32({1, 4, 4, 1});
  struct Case {
    std::vector<int> inputs, outputs;
    std::string condition;
  };
  // The output shape is compared in full with the batch, the two values of the size tensor and the
  // channels, so the size tensor cannot steer writes past the output. The input with height 0 is
  // refused because there is no pixel to sample.
  const std::vector<Case> cases = {
      {{in, size}, {i8}, "input->type() == output->type()"},
      {{words, size}, {words_out}, "false"},
      {{in, three}, {out}, "size->type() == kTensorI32 && size->elements() == 2"},
      // The size tensor asks for more than the output holds.
      {{in, size}, {small},
       "output->shape() == (std::vector<int>{in_shape[0], out_h, out_w, in_shape[3]})"},
      {{no_pixels, size}, {out}, "in_shape[1] > 0 && in_shape[2] > 0"},
  };
  for (const Case& c : cases)
    expect_check([&] { net.run(net.make<ml::BilinearNode>(c.inputs, c.outputs, 0, 0)); }, source,
                 c.condition);
}

// There is no size input: the target size comes from the output's shape. Output row i reads input
// row floor(i × in / out), so going from 3 rows to 2 reads rows 0 and floor(1.5) = 1.
TEST(NearestNeighbor, RowsAndItems) {
  OperatorNetwork net;
  const int in = net.add_f32({1, 3, 1, 1}, {10, 20, 30});
  const int down = net.add_f32({1, 2, 1, 1});
  net.run(net.make<ml::NearestNeighborNode>({in}, {down}, 0, 0));
  EXPECT_EQ(net.values<float>(down), (F{10, 20}));
  // 2 → 4 rows: 0, 0, 1, 1; every item and both channels.
  const int two = net.add_i8({2, 2, 1, 2}, {1, 2, 3, 4, 5, 6, 7, 8});
  const int up = net.add_i8({2, 4, 1, 2});
  net.run(net.make<ml::NearestNeighborNode>({two}, {up}, 0, 0));
  EXPECT_EQ(net.values<int8_t>(up), (B{1, 2, 1, 2, 3, 4, 3, 4, 5, 6, 5, 6, 7, 8, 7, 8}));
}

TEST(NearestNeighbor, Failures) {
  OperatorNetwork net;
  const std::string source = "backend/cpu/nearest_neighbor.cc";
  const int in = net.add_f32({1, 2, 2, 1});
  const int i8 = net.add_i8({1, 4, 4, 1});
  const int two_items = net.add_f32({2, 4, 4, 1});
  const int no_pixels = net.add_f32({1, 2, 0, 1});
  const int out = net.add_f32({1, 4, 4, 1});
  const int words = net.add_i32({1, 2, 2, 1});
  const int words_out = net.add_i32({1, 4, 4, 1});
  expect_check([&] { net.run(net.make<ml::NearestNeighborNode>({in}, {i8}, 0, 0)); }, source,
               "input->type() == output->type()");
  expect_check([&] { net.run(net.make<ml::NearestNeighborNode>({words}, {words_out}, 0, 0)); },
               source, "false");
  // Batch and channels are not resized, so they must agree; here one item would have to fill two.
  expect_check([&] { net.run(net.make<ml::NearestNeighborNode>({in}, {two_items}, 0, 0)); },
               source, "in_shape[0] == out_shape[0] && in_shape[3] == out_shape[3]");
  expect_check([&] { net.run(net.make<ml::NearestNeighborNode>({no_pixels}, {out}, 0, 0)); },
               source, "in_shape[1] > 0 && in_shape[2] > 0");
}

// The inputs are laid one after another, which amounts to stacking them along a new first
// dimension.
TEST(Pack, StacksInputsWhole) {
  OperatorNetwork net;
  const int a = net.add_f32({2, 3}, iota(6));
  const int b = net.add_f32({2, 3}, iota(6, 10));
  const int out = net.add_f32({2, 2, 3});
  net.run(net.make({a, b}, {out}, ml::kNodePack));
  EXPECT_EQ(net.values<float>(out), (F{0, 1, 2, 3, 4, 5, 10, 11, 12, 13, 14, 15}));
  // Int8 elements are copied at their own size.
  const int c = net.add_i8({2}, {1, 2});
  const int d = net.add_i8({2}, {3, 4});
  const int packed = net.add_i8({2, 2});
  net.run(net.make({c, d}, {packed}, ml::kNodePack));
  EXPECT_EQ(net.values<int8_t>(packed), (B{1, 2, 3, 4}));
  const std::string source = "backend/cpu/pack.cc";
  // Three bytes against the 2 + 2 that the inputs supply: the sizes must match exactly, not merely
  // fit.
  const int small = net.add_i8({3});
  expect_check([&] { net.run(net.make({c, d}, {small}, ml::kNodePack)); }, source,
               "total == output->bytes()");
  // The first input matches the output's type and the second does not, so checking the first input
  // alone would miss this.
  expect_check([&] { net.run(net.make({a, c}, {out}, ml::kNodePack)); }, source,
               "input->type() == output->type()");
}

TEST(Rectifiers, ParametricAndClippedAtSix) {
  OperatorNetwork net;
  const int in = net.add_f32({5}, {-2, 3, 7, kNaN, 0});
  const int out = net.add_f32({5});
  // The 6 caps the result and 0.1 is the slope for negative inputs. The leading 0 does not act as
  // a floor here: −2 gives −0.2.
  net.run(net.make<ml::ReluNode>({in}, {out}, 0.0f, 6.0f, 0.1f));
  const F r = net.values<float>(out);
  EXPECT_EQ(r[0], -2.0f * 0.1f);
  EXPECT_EQ(r[1], 3.0f);
  EXPECT_EQ(r[2], 6.0f);
  // NaN passes through this rectifier, unlike the clipped one below, where it becomes 6. A vector
  // body must keep both behaviours, and the operand order of min and max can decide them.
  EXPECT_TRUE(std::isnan(r[3]));
  EXPECT_EQ(r[4], 0.0f);
  const int six_in = net.add_f32({4}, {-1, 2.5f, 9, kNaN});
  const int six = net.add_f32({4});
  net.run(net.make({six_in}, {six}, ml::kNodeRelu6));
  EXPECT_EQ(net.values<float>(six), (F{0, 2.5f, 6, 6}));
  const std::string source = "backend/cpu/relu.cc";
  const int small = net.add_f32({3});
  const int i8 = net.add_i8({4});
  expect_check([&] { net.run(net.make({six_in}, {small}, ml::kNodeRelu6)); }, source,
               "input->elements() == output->elements()");
  // Both tensors have four elements, so the element count agrees and the type is what fails.
  expect_check([&] { net.run(net.make({six_in}, {i8}, ml::kNodeRelu6)); }, source,
               "input->type() == kTensorF32 && output->type() == kTensorF32");
}

}  // namespace
