// The multi-threaded activations: results, the int8 routes through float,
// and the caller's flush-to-zero setting on the worker threads.
#include "veltrix/ml/backend/tbb/activation.h"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "base/fpcr.h"
#include "veltrix/ml/backend/cpu/operator_test_util.h"
#include "veltrix/ml/node/parameter_nodes.h"

namespace {

using ml_test::expect_check;
using ml_test::OperatorNetwork;
using ml_test::quant;

// Relu passes this value through, while relu6 turns it into 6.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The CPU back end reporting the multi-threaded flavour.
class TBBBackend : public ml::cpu::CPUBackend {
 public:
  using CPUBackend::CPUBackend;
  // The activation node chooses its flavour by this value, so the override alone is enough to
  // route it to ml::tbb; the rest is inherited from the CPU back end.
  ml::BackendType type() override { return ml::kBackendTBB; }
};

TEST(TbbActivation, FloatReluRelu6AndSoftmax) {
  OperatorNetwork net;
  const int a = net.add_f32({6}, {-1.5f, -0.0f, 7.5f, -3.0f, kNaN, 2.0f});
  const int relu = net.add_f32({6});
  const int relu6 = net.add_f32({6});
  ml::tbb::activation(net.tensor(a), net.tensor(relu), ml::kActivationRelu);
  ml::tbb::activation(net.tensor(a), net.tensor(relu6), ml::kActivationRelu6);
  const std::vector<float> r = net.values<float>(relu);
  EXPECT_EQ(r[0], 0.0f);
  // Relu keeps the sign of −0.0. An equality check could not show this, because −0.0 == 0.0 holds.
  EXPECT_TRUE(std::signbit(r[1]));
  EXPECT_EQ(r[2], 7.5f);
  EXPECT_TRUE(std::isnan(r[4]));
  // The NaN comes out as 6 here, unlike in relu. The second 0 would match either zero, so its sign
  // is left open.
  EXPECT_EQ(net.values<float>(relu6), (std::vector<float>{0, 0, 6, 0, 6, 2}));
  const int rows = net.add_f32({2, 3}, {1, 2, 3, 0, 0, 0});
  ml::tbb::activation_in_place(net.tensor(rows), ml::kActivationSoftmax);
  const std::vector<float> s = net.values<float>(rows);
  EXPECT_NEAR(s[0] + s[1] + s[2], 1.0f, 1e-6);
  // exp(3) / (exp(1) + exp(2) + exp(3)) = 20.086 / 30.193 ≈ 0.6652.
  EXPECT_NEAR(s[2], 0.6652f, 1e-4);
  for (int j = 3; j < 6; ++j) EXPECT_EQ(s[static_cast<size_t>(j)], 1.0f / 3.0f);
  // Softmax normalises over the last dimension. Each row here holds one value, so each result is 1
  // whatever the input; input and output are also the same tensor.
  const int column = net.add_f32({4, 1}, {-7, 0, 3, 8});
  ml::tbb::softmax(net.tensor(column), net.tensor(column));
  EXPECT_EQ(net.values<float>(column), std::vector<float>(4, 1.0f));
  // Three rows of width zero: both calls only have to return without failing.
  const int empty = net.add_f32({3, 0});
  ml::tbb::activation_in_place(net.tensor(empty), ml::kActivationRelu);
  ml::tbb::activation_in_place(net.tensor(empty), ml::kActivationSoftmax);
}

TEST(TbbActivation, Int8RoutesAndTheActivationNode) {
  OperatorNetwork net;
  // With zero point −5 the stored value −5 stands for real 0, so relu raises −128 to −5 and leaves
  // 12 alone.
  const int a = net.add_i8({3}, {-128, -5, 12}, quant(1.0f, -5));
  ml::tbb::relu(net.tensor(a), net.tensor(a));
  EXPECT_EQ(net.values<int8_t>(a), (std::vector<int8_t>{-5, -5, 12}));
  // Through float: 10.0 becomes 6.0, −2.0 becomes 0.
  const int b = net.add_i8({2}, {100, -20}, quant(0.1f, 0));
  // Real 6.0 is stored as 6.0 / 0.1 = 60.
  const int b6 = net.add_i8({2}, {}, quant(0.1f, 0));
  ml::tbb::relu6(net.tensor(b), net.tensor(b6));
  EXPECT_EQ(net.values<int8_t>(b6), (std::vector<int8_t>{60, 0}));
  // A back end of the multi-threaded type runs the node through this flavour;
  // its int8 softmax needs no prepared scratch.
  const int c = net.add_i8({2}, {0, 0}, quant(1.0f, 0));
  // Two equal inputs give 0.5 each, stored as 0.5 · 256 − 128 = 0.
  const int c_out = net.add_i8({2}, {}, quant(1.0f / 256, -128));
  ml::Node* node = net.make<ml::ActivationNode>({c}, {c_out}, ml::kActivationSoftmax);
  TBBBackend backend(net.network);
  backend.execute_node(node);
  EXPECT_EQ(net.values<int8_t>(c_out), (std::vector<int8_t>{0, 0}));
  // The plain CPU back end runs the single-threaded flavour, which needs it.
  expect_check([&] { net.backend.execute_node(node); }, "backend/cpu/activation.cc", "ei");
}

TEST(TbbActivation, Failures) {
  OperatorNetwork net;
  const int i32 = net.add_i32({2});
  const int f = net.add_f32({2});
  const int small = net.add_f32({1});
  const int no_zero = net.add_i8({2});
  // The unary plus turns each lambda into a plain function pointer. Without it the three would
  // have different types and could not share one braced list.
  for (auto body : {+[](const ml::Tensor* t, ml::Tensor* o) { ml::tbb::relu(t, o); },
                    +[](const ml::Tensor* t, ml::Tensor* o) { ml::tbb::relu6(t, o); },
                    +[](const ml::Tensor* t, ml::Tensor* o) { ml::tbb::softmax(t, o); }})
    expect_check([&] { body(net.tensor(i32), net.tensor(i32)); }, "backend/tbb/activation.cc",
                 "false");
  expect_check([&] { ml::tbb::relu(net.tensor(no_zero), net.tensor(no_zero)); },
               "backend/tbb/activation.cc", "input->quantization().zero_point.size() == 1");
  expect_check([&] { ml::tbb::relu6(net.tensor(f), net.tensor(small)); },
               "backend/tbb/activation.cc", "output->elements() == input->elements()");
  // Both values are refused by an exception with this exact text, and ADD_FAILURE is reached only
  // if the call returns normally.
  for (int value : {0, 5}) {
    try {
      ml::tbb::activation(net.tensor(f), net.tensor(f), static_cast<ml::ActivationFunction>(value));
      ADD_FAILURE() << value;
    } catch (const std::runtime_error& failure) {
      EXPECT_STREQ(failure.what(), "unknown activation function");
    }
  }
}

// exp(−100) is a denormal: with flush-to-zero on, every row's second
// element must come out 0 whichever thread ran the row; with it off the
// denormal survives. The caller's register is unchanged afterwards.
TEST(TbbActivation, WorkersRunWithTheCallersFlushToZero) {
  const uint64_t before = base::get_fpcr();
  // Softmax of {0, −100} gives about 1 and 3.7e-44, which lies below the smallest normal float
  // (about 1.2e-38) but is still representable as a denormal.
  const int rows = 1 << 12;
  std::vector<float> data;
  for (int r = 0; r < rows; ++r) data.insert(data.end(), {0.0f, -100.0f});
  // Sets the concurrency limit to four threads, the caller included, instead of taking it from the
  // machine's core count.
  tbb::task_arena arena(4);
  for (bool on : {true, false}) {
    arena.execute([&] {
      OperatorNetwork net;
      const int a = net.add_f32({rows, 2}, data);
      base::set_flush_to_zero(on);
      // Read after the switch, so the check below compares against the mode softmax was called
      // with, not the one the test started with.
      const uint64_t caller = base::get_fpcr();
      ml::tbb::softmax(net.tensor(a), net.tensor(a));
      EXPECT_EQ(base::get_fpcr(), caller);
      // Must come before the results are examined: with flush-to-zero still on, a denormal operand
      // may itself compare equal to zero and be counted as flushed.
      base::set_fpcr(before);
      const std::vector<float> v = net.values<float>(a);
      int flushed = 0;
      for (int r = 0; r < rows; ++r) flushed += v[static_cast<size_t>(2 * r + 1)] == 0.0f ? 1 : 0;
      EXPECT_EQ(flushed, on ? rows : 0) << "flush-to-zero " << on;
    });
  }
  base::set_fpcr(before);
}

}  // namespace
