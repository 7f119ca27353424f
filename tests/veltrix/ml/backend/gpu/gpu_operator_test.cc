// Each GPU operator against the CPU operator of its kind on random inputs:
// bit-exact for data movement, within 1e-5 relative for arithmetic (the
// kernels are built with relaxed math).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "veltrix/ml/backend/gpu/gpu_test_support.h"
#include "veltrix/ml/node/parameter_nodes.h"

namespace ml_test {
namespace {

constexpr float kArithmetic = 1e-5f;
// Besides the copies, the rectifiers and the products of two values are held to this, while sums,
// differences, softmax and the logistic function get the tolerance above.
constexpr float kExact = 0.0f;

// One case: builds its nodes over `net` and returns the handles to compare.
struct OperatorCase {
  std::string name;
  float tolerance;
  // Returns a list, so a case could have several outputs compared.
  std::function<std::vector<int>(GPUBackendTest*, OperatorNetwork&)> build;
};

void PrintTo(const OperatorCase& c, std::ostream* out) { *out << c.name; }

// Makes random_f32 public for the builders, which are free functions and lambdas. They receive a
// GPUBackendTest* and cast it down to this class; that is valid because the test below passes its
// own `this`.
class GPUOperatorTest : public GPUBackendTest,
                        public ::testing::WithParamInterface<OperatorCase> {
 public:
  using GPUBackendTest::random_f32;
};

// The tolerance comes from the case, so copies and arithmetic share one test body.
TEST_P(GPUOperatorTest, EqualsTheCPUOperator) {
  OperatorNetwork net;
  const std::vector<int> outputs = GetParam().build(this, net);
  expect_gpu_equals_cpu(net, outputs, GetParam().tolerance);
}

// A single-input node of class N from a random input of `in_shape` to a
// new output of `out_shape`.
template <typename N = ml::Node, typename... Args>
OperatorCase unary(const std::string& name, float tolerance, std::vector<int> in_shape,
                   std::vector<int> out_shape, Args... args) {
  // Everything is captured by value: the lambda runs long after unary() has returned and its
  // parameters are gone. `args` follow the inputs and outputs into the node's constructor; for the
  // default ml::Node that is the node kind.
  return {name, tolerance, [=](GPUBackendTest* test, OperatorNetwork& net) {
            const int in = static_cast<GPUOperatorTest*>(test)->random_f32(net, in_shape);
            const int out = net.add_f32(out_shape);
            net.make<N>({in}, {out}, args...);
            return std::vector<int>{out};
          }};
}

// A concatenation of random inputs of `shapes` along `axis` into `out_shape`.
OperatorCase concat(const std::string& name, std::vector<std::vector<int>> shapes,
                    std::vector<int> out_shape, int axis) {
  // The axis goes to the node unchanged, so -1 reaches it as such and has to be counted from the
  // back there: for rank 4 it means axis 3.
  return {name, kExact, [=](GPUBackendTest* test, OperatorNetwork& net) {
            std::vector<int> inputs;
            for (const auto& shape : shapes)
              inputs.push_back(static_cast<GPUOperatorTest*>(test)->random_f32(net, shape));
            const int out = net.add_f32(out_shape);
            net.make<ml::ConcatenateNode>(inputs, {out}, axis);
            return std::vector<int>{out};
          }};
}

// DepthToSpace gets no block size here, so it has to follow from the shapes: {2, 2, 16} to {8, 8,
// 1} is a block of 4, with 16 / (4 · 4) = 1 channel, and {3, 5, 12} to {6, 10, 3} is a block of 2.
const OperatorCase kCases[] = {
    unary<ml::ActivationNode>("ActivationLinear", kExact, {2, 5, 7}, {2, 5, 7},
                              ml::kActivationLinear),
    unary<ml::ActivationNode>("ActivationRelu", kExact, {3, 333}, {3, 333}, ml::kActivationRelu),
    unary<ml::ActivationNode>("ActivationRelu6", kExact, {1, 4, 4, 9}, {1, 4, 4, 9},
                              ml::kActivationRelu6),
    unary<ml::ActivationNode>("SoftmaxOfPairs", kArithmetic, {1, 37, 2}, {1, 37, 2},
                              ml::kActivationSoftmax),
    unary<ml::ActivationNode>("SoftmaxOf1000", kArithmetic, {3, 1000}, {3, 1000},
                              ml::kActivationSoftmax),
    unary<ml::ActivationNode>("SoftmaxOf20", kArithmetic, {7, 20}, {7, 20},
                              ml::kActivationSoftmax),
    unary<ml::ActivationNode>("SoftmaxOf1", kArithmetic, {5, 1}, {5, 1}, ml::kActivationSoftmax),
    unary("Logistic", kArithmetic, {1000}, {1000}, ml::kNodeLogistic),
    unary<ml::ReluNode>("ParametricRelu", kExact, {513}, {513}, -1.0f, 2.5f, 0.25f),
    unary("Relu6", kExact, {2, 50}, {2, 50}, ml::kNodeRelu6),
    unary("Reshape", kExact, {2, 3, 4}, {4, 6}, ml::kNodeReshape),
    unary("Flatten", kExact, {1, 3, 3, 5}, {1, 45}, ml::kNodeFlatten),
    unary("DepthToSpace", kExact, {1, 2, 2, 16}, {1, 8, 8, 1}, ml::kNodeDepthToSpace),
    unary("DepthToSpaceDeep", kExact, {1, 3, 5, 12}, {1, 6, 10, 3}, ml::kNodeDepthToSpace),
    // The CPU operator clears one row after each item and one item after
    // the last: the padding by one that both compute.
    unary("ZeroPadding", kExact, {2, 3, 4}, {3, 4, 4}, ml::kNodeZeroPadding),
    concat("ConcatAxis0", {{1, 3, 4, 5}, {2, 3, 4, 5}}, {3, 3, 4, 5}, 0),
    concat("ConcatAxis1", {{2, 3, 4, 5}, {2, 1, 4, 5}, {2, 2, 4, 5}}, {2, 6, 4, 5}, 1),
    concat("ConcatAxis2", {{2, 3, 1, 5}, {2, 3, 4, 5}}, {2, 3, 5, 5}, 2),
    concat("ConcatAxis3", {{1, 8, 8, 16}, {1, 8, 8, 32}}, {1, 8, 8, 48}, 3),
    concat("ConcatLastAxisCountedFromTheBack", {{2, 3, 4, 3}, {2, 3, 4, 2}}, {2, 3, 4, 5}, -1),
    concat("ConcatRank3Axis1", {{2, 3, 7}, {2, 5, 7}}, {2, 8, 7}, 1),
    concat("ConcatRank3Axis2", {{2, 3, 7}, {2, 3, 1}}, {2, 3, 8}, 2),
    {"Add", kArithmetic,
     [](GPUBackendTest* test, OperatorNetwork& net) {
       // Both operands have the output's shape; operands of unequal size are left to the scalar
       // cases further down.
       auto* t = static_cast<GPUOperatorTest*>(test);
       const int a = t->random_f32(net, {2, 3, 17});
       const int b = t->random_f32(net, {2, 3, 17});
       const int out = net.add_f32({2, 3, 17});
       net.make({a, b}, {out}, ml::kNodeAdd);
       return std::vector<int>{out};
     }},
    {"Mul", kExact,
     [](GPUBackendTest* test, OperatorNetwork& net) {
       auto* t = static_cast<GPUOperatorTest*>(test);
       const int a = t->random_f32(net, {1, 6, 5, 7});
       const int b = t->random_f32(net, {1, 6, 5, 7});
       const int out = net.add_f32({1, 6, 5, 7});
       net.make({a, b}, {out}, ml::kNodeMul);
       return std::vector<int>{out};
     }},
    {"Sub", kArithmetic,
     [](GPUBackendTest* test, OperatorNetwork& net) {
       auto* t = static_cast<GPUOperatorTest*>(test);
       const int a = t->random_f32(net, {1, 3, 4, 9});
       const int b = t->random_f32(net, {1, 3, 4, 9});
       const int out = net.add_f32({1, 3, 4, 9});
       net.make({a, b}, {out}, ml::kNodeSub);
       return std::vector<int>{out};
     }},
    // A constant factor or term of one element, as a leaky rectifier's
    // slope is.
    {"MulByAScalar", kExact,
     [](GPUBackendTest* test, OperatorNetwork& net) {
       auto* t = static_cast<GPUOperatorTest*>(test);
       const int a = t->random_f32(net, {1, 5, 5, 8});
       // A single element that has to be applied to all 5 · 5 · 8 = 200 values of the other
       // operand.
       const int b = t->random_f32(net, {1});
       const int out = net.add_f32({1, 5, 5, 8});
       net.make({a, b}, {out}, ml::kNodeMul);
       return std::vector<int>{out};
     }},
    {"AddAndSubOfAScalar", kArithmetic,
     [](GPUBackendTest* test, OperatorNetwork& net) {
       auto* t = static_cast<GPUOperatorTest*>(test);
       const int a = t->random_f32(net, {77});
       const int b = t->random_f32(net, {1});
       // An intermediate tensor: written by the first node and read by the second, so the launches
       // must keep their order. The same scalar is added and then subtracted, which should return
       // `a` up to rounding.
       const int sum = net.add_f32({77});
       const int out = net.add_f32({77});
       net.make({a, b}, {sum}, ml::kNodeAdd);
       net.make({sum, b}, {out}, ml::kNodeSub);
       return std::vector<int>{out};
     }},
    {"PackWithAnEmptyInput", kExact,
     [](GPUBackendTest* test, OperatorNetwork& net) {
       auto* t = static_cast<GPUOperatorTest*>(test);
       const int a = t->random_f32(net, {4});
       // Has no elements, so it must add nothing and not move the offset: the values of `b` still
       // start at word 4, and 4 + 0 + 5 = 9.
       const int empty = net.add_f32({0});
       const int b = t->random_f32(net, {5});
       const int out = net.add_f32({9});
       net.make({a, empty, b}, {out}, ml::kNodePack);
       return std::vector<int>{out};
     }},
    {"Pad", kExact,
     [](GPUBackendTest* test, OperatorNetwork& net) {
       auto* t = static_cast<GPUOperatorTest*>(test);
       const int in = t->random_f32(net, {2, 3, 4, 2});
       // One {before, after} pair per dimension: 2 + 1 + 0 = 3, 3 + 2 + 1 = 6, 4 + 0 + 3 = 7 and 2
       // + 1 + 1 = 4. The pairs all differ, so exchanged sides or axes would show.
       const int paddings = net.add_i32({4, 2}, {1, 0, 2, 1, 0, 3, 1, 1});
       const int out = net.add_f32({3, 6, 7, 4});
       net.make({in, paddings}, {out}, ml::kNodePad);
       return std::vector<int>{out};
     }},
    {"Shape", kExact,
     [](GPUBackendTest* test, OperatorNetwork& net) {
       auto* t = static_cast<GPUOperatorTest*>(test);
       const int in = t->random_f32(net, {1, 7, 5, 3});
       // An int32 output, unlike the other cases: it receives the input's dimensions 1, 7, 5, 3
       // and not its contents.
       const int out = net.add_i32({4});
       net.make({in}, {out}, ml::kNodeShape);
       return std::vector<int>{out};
     }},
    {"StridedSliceOfARange", kExact,
     [](GPUBackendTest* test, OperatorNetwork& net) {
       auto* t = static_cast<GPUOperatorTest*>(test);
       const int in = t->random_f32(net, {50});
       const int begin = net.add_i32({1}, {7});
       const int end = net.add_i32({1}, {41});
       const int strides = net.add_i32({1}, {1});
       // From 7 up to but not including 41 in steps of 1: 34 elements.
       const int out = net.add_f32({34});
       net.make<ml::StridedSliceNode>({in, begin, end, strides}, {out}, 0, 0, 0, 0, 0, 0);
       return std::vector<int>{out};
     }},
    {"ChainOfKinds", kArithmetic,
     [](GPUBackendTest* test, OperatorNetwork& net) {
       auto* t = static_cast<GPUOperatorTest*>(test);
       const int in = t->random_f32(net, {1, 4, 4, 8});
       const int bias = t->random_f32(net, {1, 4, 4, 8});
       const int sum = net.add_f32({1, 4, 4, 8});
       const int rectified = net.add_f32({1, 4, 4, 8});
       // Blocks of 2 move 8 channels into 8 / 4 = 2 while doubling height and width, so the
       // element count stays 128.
       const int wide = net.add_f32({1, 8, 8, 2});
       const int out = net.add_f32({1, 128});
       net.make({in, bias}, {sum}, ml::kNodeAdd);
       net.make({sum}, {rectified}, ml::kNodeRelu6);
       net.make({rectified}, {wide}, ml::kNodeDepthToSpace);
       // The linear activation also flattens {1, 8, 8, 2} into {1, 128}, so only the element
       // counts agree. Just this last output is compared, and an error in an earlier node has to
       // show through it.
       net.make<ml::ActivationNode>({wide}, {out}, ml::kActivationLinear);
       return std::vector<int>{out};
     }},
};

INSTANTIATE_TEST_SUITE_P(Kinds, GPUOperatorTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<OperatorCase>& info) {
                           return info.param.name;
                         });

// The reference is the formula itself.
TEST_F(GPUBackendTest, BatchNormalizationNormalisesEachChannel) {
  // Runs on the GPU back end alone, without a CPU run to compare with.
  OperatorNetwork net;
  const int in = random_f32(net, {1, 5, 3, 6});
  const int scale = random_f32(net, {6});
  const int offset = random_f32(net, {6});
  const int mean = random_f32(net, {6});
  // Kept positive, since the square root of the variance is divided by.
  const int variance = random_f32(net, {6}, 0.1f, 3.0f);
  const int out = net.add_f32({1, 5, 3, 6});
  // The four parameters are given as tensor handles after the outputs, not as inputs. The order
  // scale, offset, mean, variance matters, as all but the variance are drawn the same way.
  net.make<ml::BatchNormalizationNode>({in}, {out}, scale, offset, mean, variance, 1e-3f);
  auto gpu = backend(net);
  gpu->prepare();
  gpu->execute(nullptr, 0);
  const std::vector<float> x = net.values<float>(in);
  const std::vector<float> y = net.values<float>(out);
  const float* s = net.tensor(scale)->data<float>();
  const float* o = net.tensor(offset)->data<float>();
  const float* m = net.tensor(mean)->data<float>();
  const float* v = net.tensor(variance)->data<float>();
  for (size_t i = 0; i < x.size(); ++i) {
    // Channels are the last dimension, so they cycle fastest: element 13 belongs to channel 1.
    const size_t c = i % 6;
    // The 1e-3 must be the same constant the node was given above, and it is added to the variance
    // before the root is taken.
    const float expected = o[c] + s[c] * (x[i] - m[c]) / std::sqrt(v[c] + 1e-3f);
    // The fixed 1e-6 keeps the bound usable where offset and scaled value nearly cancel and
    // `expected` is close to zero.
    ASSERT_NEAR(y[i], expected, kArithmetic * std::fabs(expected) + 1e-6f) << i;
  }
}

}  // namespace
}  // namespace ml_test
