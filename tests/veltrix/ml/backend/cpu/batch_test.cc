// Batch matrix product and batch normalisation through the CPU back end.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "operator_test_util.h"
#include "veltrix/ml/backend/cpu/batch_mat_mul.h"
#include "veltrix/ml/node/parameter_nodes.h"

namespace {

using ml_test::expect_check;

// Source path that the matrix product tests expect a failed check to name. The normalisation test
// passes a path of its own.
const std::string kUnit = "backend/cpu/batch_mat_mul.cc";

// Consecutive whole numbers from start. Values this small, and the sums of their products, are
// exact in float, so the tests can compare with EXPECT_EQ instead of a tolerance.
std::vector<float> iota(int count, float start = 1) {
  std::vector<float> v(count);
  for (int i = 0; i < count; ++i) v[i] = start + i;
  return v;
}

// Slice by slice, [M, K] × [K, N].
std::vector<float> multiply(const std::vector<float>& a, const std::vector<float>& b, int S,
                            int M, int K, int N) {
  // The cast comes first so that the whole product is formed in size_t. The zero fill is needed
  // because the loops below only ever add to c.
  std::vector<float> c(static_cast<size_t>(S) * M * N, 0.0f);
  // Slices lie one after another, so row i of slice s is row s * M + i of the whole buffer. With M
  // = 3 and K = 4, row 1 of slice 1 starts at (3 + 1) * 4 = 16 in a.
  for (int s = 0; s < S; ++s)
    for (int i = 0; i < M; ++i)
      for (int j = 0; j < N; ++j)
        for (int k = 0; k < K; ++k)
          c[(s * M + i) * N + j] += a[(s * M + i) * K + k] * b[(s * K + k) * N + j];
  return c;
}

// Each slice of [S, R, C] transposed to [S, C, R].
std::vector<float> transpose(const std::vector<float>& a, int S, int R, int C) {
  std::vector<float> t(a.size());
  // For one slice of R = 5 and C = 4, the element at r = 1, c = 2 is read from 1 * 4 + 2 = 6 and
  // written to 2 * 5 + 1 = 11.
  for (int s = 0; s < S; ++s)
    for (int r = 0; r < R; ++r)
      for (int c = 0; c < C; ++c) t[(s * C + c) * R + r] = a[(s * R + r) * C + c];
  return t;
}

TEST(BatchMatMul, SliceBySlice) {
  ml_test::OperatorNetwork f;
  const auto a = iota(24), b = iota(40, -20);
  const int x = f.add_f32({2, 3, 4}, a);
  const int y = f.add_f32({2, 4, 5}, b);
  const int out = f.add_f32({2, 3, 5});
  // The last two arguments ask for the transposition of x and y. Both are 0 here, so the 4 columns
  // of x meet the 4 rows of y directly.
  auto* node = f.make<ml::BatchMatMulNode>({x, y}, {out}, std::vector<int>{},
                                           std::vector<int>{}, 0, 0);
  f.run(node);
  EXPECT_EQ(f.values<float>(out), multiply(a, b, 2, 3, 4, 5));
}

TEST(BatchMatMul, TransposedVariableLeftOperand) {
  ml_test::OperatorNetwork f;
  const auto a = iota(24), b = iota(40, -3);
  const int x = f.add_f32({2, 4, 3}, a);
  const int y = f.add_f32({2, 4, 5}, b);
  const int out = f.add_f32({2, 3, 5});
  auto* node = f.make<ml::BatchMatMulNode>({x, y}, {out}, std::vector<int>{},
                                           std::vector<int>{}, 1, 0);
  f.run(node);
  // The handle is read after the run, once the node has been prepared. The tensor behind it has
  // room for one transposed slice, {3, 4}, although x has two slices, so its contents are valid
  // for a single slice at a time.
  EXPECT_EQ(f.tensor(node->transposed_x_handle())->shape(), (std::vector<int>{3, 4}));
  EXPECT_EQ(f.values<float>(out), multiply(transpose(a, 2, 4, 3), b, 2, 3, 4, 5));
}

TEST(BatchMatMul, TransposedConstantIsReplacedOnce) {
  ml_test::OperatorNetwork f;
  const auto a = iota(12), b = iota(20);
  const int x = f.add_f32({3, 4}, a);
  auto constant = std::make_unique<ml::Tensor>(std::vector<int>{5, 4}, "w", false, true,
                                               ml::kTensorF32, ml::QuantizationParameters{});
  // The buffer has to exist before the copy below can write the 20 values into it.
  constant->allocate();
  std::copy(b.begin(), b.end(), constant->data<float>());
  const int y = f.graph->add_tensor("w", std::move(constant));
  const int out = f.add_f32({3, 5});
  auto* node = f.make<ml::BatchMatMulNode>({x, y}, {out}, std::vector<int>{},
                                           std::vector<int>{}, 0, 1);
  // Preparation and execution are called separately so that the state between them can be checked:
  // y itself has gone from {5, 4} to {4, 5}, and -1 shows that no separate transposed tensor was
  // set up for it.
  f.backend.prepare_node(node);
  EXPECT_EQ(node->transposed_y_handle(), -1);
  EXPECT_EQ(f.tensor(y)->shape(), (std::vector<int>{4, 5}));
  // Executing twice guards the replacement: if execution transposed y again, the second result
  // would differ from the expected one.
  f.backend.execute_node(node);
  f.backend.execute_node(node);
  // Operands of rank 2 count as a single slice, hence S = 1 in both helpers.
  EXPECT_EQ(f.values<float>(out), multiply(a, transpose(b, 1, 5, 4), 1, 3, 4, 5));
}

TEST(BatchMatMul, Refusals) {
  {
    // The left operand has 12 / 4 = 3 slices and the right one 4 / 4 = 1. A lone slice is not
    // repeated for the others but refused.
    ml_test::OperatorNetwork f;
    auto* node = f.make<ml::BatchMatMulNode>({f.add_f32({3, 2, 2}), f.add_f32({1, 2, 2})},
                                             {f.add_f32({3, 2, 2})}, std::vector<int>{},
                                             std::vector<int>{}, 0, 0);
    expect_check([&] { f.run(node); }, kUnit, "input1->elements() / mat1_size == num_slices");
  }
  {
    // Without transposition the 3 columns of the left operand meet the 2 rows of the right one.
    ml_test::OperatorNetwork f;
    auto* node = f.make<ml::BatchMatMulNode>({f.add_f32({2, 3}), f.add_f32({2, 3})},
                                             {f.add_f32({2, 3})}, std::vector<int>{},
                                             std::vector<int>{}, 0, 0);
    expect_check([&] { f.run(node); }, kUnit, "mat0.columns == mat1.rows");
  }
  {
    // The int8 shapes would fit, so the element type alone leads to the refusal.
    ml_test::OperatorNetwork f;
    auto* node = f.make<ml::BatchMatMulNode>({f.add_i8({2, 2}), f.add_i8({2, 2})},
                                             {f.add_i8({2, 2})}, std::vector<int>{},
                                             std::vector<int>{}, 0, 0);
    expect_check([&] { f.run(node); }, kUnit, "false");
  }
}

TEST(BatchNormalization, NormalisesPerChannel) {
  ml_test::OperatorNetwork f;
  // Channel 0: γ 2, β 1, mean 3, variance 3, ε 1: 5 → 1 + 4 / 2 = 3.
  const int in = f.add_f32({2, 2}, {5, 1, 3, 2});
  // Channels are the last dimension, so channel 1 holds 1 and 2. With γ 1, β 0, mean 1, variance 0
  // and ε 1 the divisor is √(0 + 1) = 1, which gives 0 and 1.
  const int out = f.add_f32({2, 2});
  const int gamma = f.add_f32({2}, {2, 1});
  const int beta = f.add_f32({2}, {1, 0});
  const int mean = f.add_f32({2}, {3, 1});
  const int variance = f.add_f32({2}, {3, 0});
  auto* node = f.make<ml::BatchNormalizationNode>({in}, {out}, gamma, beta, mean, variance, 1.0f);
  // Whatever the run writes to stderr is captured and dropped, so the test neither shows it nor
  // depends on it.
  testing::internal::CaptureStderr();
  f.run(node);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(f.values<float>(out), (std::vector<float>{3, 0, 1, 1}));
}

TEST(BatchNormalization, ShortVectorsFailInPreparation) {
  ml_test::OperatorNetwork f;
  const int in = f.add_f32({2, 3});
  const int two = f.add_f32({2});
  const int three = f.add_f32({3});
  // C is 3, the last dimension of the input, and the mean has only two elements. The check asks
  // for at least C, so a longer vector would pass it.
  auto* node = f.make<ml::BatchNormalizationNode>({in}, {f.add_f32({2, 3})}, three, three, two,
                                                  three, 0.0f);
  // Only preparation is called, so the short vector has to be caught before any execution could
  // read past its end.
  expect_check([&] { f.backend.prepare_node(node); }, "backend/cpu/batch_normalization.cc",
               "vector->type() == kTensorF32 && vector->elements() >= C");
}

}  // namespace
