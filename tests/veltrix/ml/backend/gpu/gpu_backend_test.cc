// The GPU back end's life cycle on PoCL: graph inputs and outputs, the
// transfer flags, the kernels operators record, and what preparation
// refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "thorium/device.h"
#include "thorium/kernel.h"
#include "veltrix/ml/backend/gpu/gpu_operators.h"
#include "veltrix/ml/backend/gpu/gpu_tensor.h"
#include "veltrix/ml/backend/gpu/gpu_test_support.h"
#include "veltrix/ml/interpreter.h"
#include "veltrix/ml/node/parameter_nodes.h"

namespace ml_test {
namespace {

using Size3 = std::array<size_t, 3>;

TEST_F(GPUBackendTest, ReportsItsKindAndInterface) {
  OperatorNetwork net;
  auto gpu = backend(net);
  EXPECT_EQ(gpu->type(), ml::kBackendGPU);
  EXPECT_EQ(gpu->api_name(), "OpenCL");
  EXPECT_TRUE(gpu->needs_separate_tensor_memory());
}

TEST_F(GPUBackendTest, InputsAreTheFirstNodesAndOutputsThoseNoNodeReads) {
  OperatorNetwork net;
  // The first node reads x and constant, so both count as inputs although one is named a constant.
  // The third node reads x again, which must not list it twice.
  const int x = random_f32(net, {8});
  const int constant = random_f32(net, {8});
  const int sum = net.add_f32({8});
  const int clamped = net.add_f32({8});
  const int side = net.add_f32({8});
  net.make({x, constant}, {sum}, ml::kNodeAdd);
  net.make({sum}, {clamped}, ml::kNodeRelu6);
  net.make({x}, {side}, ml::kNodeLogistic);
  auto gpu = backend(net);
  gpu->prepare();
  EXPECT_EQ(gpu->input_handles(), (std::vector<int>{x, constant}));
  // The relu6 node reads sum, which makes it an intermediate value; clamped and side have no
  // reader and come out in node order.
  EXPECT_EQ(gpu->output_handles(), (std::vector<int>{clamped, side}));
  EXPECT_EQ(gpu->input_shapes(), (std::vector<std::vector<int32_t>>{{8}, {8}}));
  EXPECT_EQ(gpu->output_buffers().size(), 2u);
  ASSERT_EQ(gpu->kernels().size(), 3u);
  // Kernels are recorded in the order of the nodes, one for each of these three, so index 0
  // belongs to the addition.
  EXPECT_EQ(gpu->kernels()[0]->name(), "add");
}

// The path of the GPU workloads: model tensors without memory, laid out by
// the interpreter, filled after preparation.
TEST_F(GPUBackendTest, RunsThroughTheInterpreter) {
  TestNetwork net;
  const int in = net.tensor("in", {2, 3});
  const int out = net.tensor("out", {2, 3});
  // No node uses this tensor; it is there to show that preparation also covers tensors outside the
  // data flow.
  const int scalar = net.tensor("scalar", {});
  ml::Node* node = net.graph->add_node<ml::ActivationNode>(ml::kActivationSoftmax);
  node->inputs() = {in};
  node->outputs() = {out};
  auto gpu = std::make_shared<ml::gpu::GPUBackend>(device_.get(), net.network, 0);
  ml::Interpreter interpreter(net.network, gpu);
  interpreter.prepare();
  // An empty shape still has its device tensor, of no elements.
  ASSERT_NE(gpu->tensor(scalar), nullptr);
  EXPECT_EQ(gpu->tensor(scalar)->elements(), 0);
  const std::vector<float> values = {0.0f, 0.0f, 0.0f, 1.0f, 2.0f, 3.0f};
  // The host pointer is taken after prepare, because the tensors get their memory only then; the
  // run that follows uploads what is written here.
  std::copy(values.begin(), values.end(), net.graph->tensor(in)->data<float>());
  interpreter.run(nullptr);
  const float* y = net.graph->tensor(out)->data<float>();
  const float e = std::exp(1.0f);
  // Softmax does not change when a constant is subtracted from the row, so 1, 2, 3 weighs as 0, 1,
  // 2, that is 1, e and e². The row of zeros gives a third each.
  const float sum = 1.0f + e + e * e;
  const std::vector<float> expected = {1.0f / 3, 1.0f / 3, 1.0f / 3, 1 / sum, e / sum, e * e / sum};
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(y[i], expected[i], 1e-6f) << i;
}

// Two runs of a relu6 over one back end, the host input changed between.
struct FlagRun {
  std::vector<float> first;   // output after the first run
  std::vector<float> second;  // output after the second, the input changed between
};

class GPUBackendFlagTest : public GPUBackendTest {
 protected:
  // Prepares once and executes twice with the given transfer flags, so that a test can tell from
  // the two outputs which copies between host and device took place.
  FlagRun run_twice(uint32_t flags) {
    OperatorNetwork net;
    // One value below the clamp range, one inside and one above: a computed result reads 0, 3, 6.
    const int in = net.add_f32({3}, {-1.0f, 3.0f, 9.0f});
    // Relu6 cannot give 42, so finding it afterwards means the host output was not overwritten.
    const int out = net.add_f32({3}, {42.0f, 42.0f, 42.0f});
    net.make({in}, {out}, ml::kNodeRelu6);
    auto gpu = backend(net, flags);
    // Preparation comes before the host input is changed, so the device copy made here holds −1,
    // 3, 9.
    gpu->prepare();
    FlagRun run;
    gpu->execute(nullptr, 0);
    // The result is kept before the second run, which may write to the same host tensor.
    run.first = net.values<float>(out);
    // This changes host memory alone; the device sees it if the next execute uploads. The value 2
    // lies inside the clamp range and would pass through unchanged.
    std::fill_n(net.tensor(in)->data<float>(), 3, 2.0f);
    gpu->execute(nullptr, 0);
    run.second = net.values<float>(out);
    return run;
  }
};

TEST_F(GPUBackendFlagTest, ZeroUploadsAndDownloads) {
  const FlagRun run = run_twice(0);
  EXPECT_EQ(run.first, (std::vector<float>{0.0f, 3.0f, 6.0f}));
  // Both runs have computed from the current host data: 2 appears in the second output because the
  // changed input was uploaded again.
  EXPECT_EQ(run.second, (std::vector<float>{2.0f, 2.0f, 2.0f}));
}

TEST_F(GPUBackendFlagTest, BitZeroKeepsTheDeviceInputs) {
  // The device copy made at preparation is all the kernels see.
  const FlagRun run = run_twice(ml::gpu::kSkipInputUpload);
  EXPECT_EQ(run.first, (std::vector<float>{0.0f, 3.0f, 6.0f}));
  // The host input is 2, 2, 2 by now, but without an upload the kernels compute from −1, 3, 9 once
  // more.
  EXPECT_EQ(run.second, run.first);
}

TEST_F(GPUBackendFlagTest, BitOneKeepsTheHostOutputs) {
  const FlagRun run = run_twice(ml::gpu::kSkipOutputDownload);
  // The host tensor keeps its initial 42 in both runs, as nothing is copied back to it.
  EXPECT_EQ(run.first, (std::vector<float>{42.0f, 42.0f, 42.0f}));
  EXPECT_EQ(run.second, run.first);
}

TEST_F(GPUBackendTest, ShapeBuffersAreRefreshedForEveryRun) {
  OperatorNetwork net;
  // Four different extents, so that a swapped or repeated dimension shows in the output.
  const int in = random_f32(net, {2, 3, 4, 5});
  const int out = net.add_i32({4});
  const int again = net.add_i32({4});
  net.make({in}, {out}, ml::kNodeShape);
  net.make({in}, {again}, ml::kNodeShape);
  auto gpu = backend(net);
  gpu->prepare();
  // Two Shape nodes over one tensor share its buffer.
  EXPECT_EQ(gpu->shape_buffers().size(), 1u);
  ASSERT_EQ(gpu->kernels().size(), 2u);
  // A single work item writes all four extents; the range does not grow with the 120 elements of
  // the input.
  EXPECT_EQ(gpu->kernels()[0]->global_size(), (Size3{1, 1, 1}));
  gpu->execute(nullptr, 0);
  EXPECT_EQ(net.values<int32_t>(out), (std::vector<int32_t>{2, 3, 4, 5}));
  EXPECT_EQ(net.values<int32_t>(again), (std::vector<int32_t>{2, 3, 4, 5}));
}

TEST_F(GPUBackendTest, ConcatenationOnAxis3HasOneKernelPerInput) {
  OperatorNetwork net;
  const int a = random_f32(net, {1, 8, 8, 16});
  const int b = random_f32(net, {1, 8, 8, 32});
  const int out = net.add_f32({1, 8, 8, 48});
  net.make<ml::ConcatenateNode>({a, b}, {out}, 3);
  auto gpu = backend(net);
  gpu->prepare();
  ASSERT_EQ(gpu->kernels().size(), 2u);
  EXPECT_EQ(gpu->kernels()[0]->name(), "concat_axis_3");
  // The first dimension of the range is a spatial extent times the input's channels, 8 · 16 = 128,
  // the second the other extent, 8. The second input, with 32 channels, gives 8 · 32 = 256.
  EXPECT_EQ(gpu->kernels()[0]->global_size(), (Size3{128, 8, 1}));
  EXPECT_EQ(gpu->kernels()[1]->global_size(), (Size3{256, 8, 1}));
}

TEST_F(GPUBackendTest, PackSkipsEmptyInputs) {
  OperatorNetwork net;
  const int a = random_f32(net, {4});
  // Packing joins 4 + 0 + 5 = 9 elements, so the empty input adds nothing to the output and needs
  // no kernel.
  const int empty = net.add_f32({0});
  const int b = random_f32(net, {5});
  const int out = net.add_f32({9});
  net.make({a, empty, b}, {out}, ml::kNodePack);
  auto gpu = backend(net);
  gpu->prepare();
  ASSERT_EQ(gpu->kernels().size(), 2u);
  // With the empty input skipped, index 1 is the kernel of b and covers its five elements.
  EXPECT_EQ(gpu->kernels()[1]->global_size(), (Size3{5, 1, 1}));
}

TEST_F(GPUBackendTest, SoftmaxKernelDependsOnTheRowLength) {
  struct Case {
    std::vector<int> shape;
    std::string kernel;
    Size3 global;
  };
  // Rows of two have a kernel of their own with one work item per row, 1 · 10 = 10. Other rows use
  // the general kernel with one item per element, 2 · 1000 = 2000.
  for (const Case& c : {Case{{1, 10, 2}, "activation_softmax_stride_2", {10, 1, 1}},
                        Case{{2, 1000}, "activation_softmax", {2000, 1, 1}}}) {
    OperatorNetwork net;
    const int in = random_f32(net, c.shape);
    const int out = net.add_f32(c.shape);
    net.make<ml::ActivationNode>({in}, {out}, ml::kActivationSoftmax);
    auto gpu = backend(net);
    gpu->prepare();
    ASSERT_EQ(gpu->kernels().size(), 1u);
    EXPECT_EQ(gpu->kernels()[0]->name(), c.kernel);
    EXPECT_EQ(gpu->kernels()[0]->global_size(), c.global);
  }
}

TEST(SoftmaxLocalSizes, FollowTheRowAndTheDeviceLimit) {
  struct Case {
    uint32_t max_work_group_size;
    int row;
    std::vector<size_t> widths;
  };
  // Widths double from 32 until one covers the row or the next would exceed the device limit. Row
  // 1000 ends at 1024 if the limit allows it, else at the limit; row 20 needs 32 alone. Limit 48
  // leaves just 32, and limit 16 leaves an empty list.
  const Case cases[] = {
      {256, 1000, {32, 64, 128, 256}},
      {4096, 1000, {32, 64, 128, 256, 512, 1024}},
      {256, 20, {32}},
      {256, 1, {32}},
      {256, 0, {32}},
      {16, 1000, {}},
      {48, 1000, {32}},
  };
  for (const Case& c : cases) {
    thorium::DeviceInfo info;
    info.max_work_group_size = c.max_work_group_size;
    std::vector<std::array<size_t, 3>> expected;
    // Work groups are one-dimensional, so each width fills the first dimension and the other two
    // stay 1.
    for (size_t width : c.widths) expected.push_back({width, 1, 1});
    EXPECT_EQ(ml::gpu::softmax_local_sizes(info, c.row), expected)
        << c.max_work_group_size << " " << c.row;
  }
  // The capacity is the row length rounded up to a power of two, with 32 as the least: 1000
  // becomes 1024, 33 becomes 64, and an empty row still gets 32.
  EXPECT_EQ(ml::gpu::softmax_row_capacity(1000) * 4, 4096);
  EXPECT_EQ(ml::gpu::softmax_row_capacity(33), 64);
  EXPECT_EQ(ml::gpu::softmax_row_capacity(0), 32);
}

// --- Refusals ---

TEST_F(GPUBackendTest, RefusesANetworkWithTwoGraphs) {
  OperatorNetwork net;
  // The network has one graph from the start, as the other tests rely on; a second, even an empty
  // one, is enough for the refusal.
  net.network->add_graph("body");
  auto gpu = backend(net);
  expect_check([&] { gpu->prepare(); }, "backend/gpu/gpu_backend.cc", "graphs.size() == 1");
}

TEST_F(GPUBackendTest, RefusesAKindWithoutAGPUOperator) {
  OperatorNetwork net;
  const int in = random_f32(net, {1, 4});
  const int out = net.add_i32({1});
  net.make({in}, {out}, ml::kNodeArgMax);
  auto gpu = backend(net);
  ::testing::internal::CaptureStderr();
  EXPECT_THROW(gpu->prepare(), ml::CheckException);
  // The wording goes to stderr, so it is read from there and not from the exception.
  // GetCapturedStderr also ends the capture begun before prepare.
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Unsupported node on GPU"),
            std::string::npos);
}

TEST_F(GPUBackendTest, RefusesASecondPreparation) {
  OperatorNetwork net;
  const int in = random_f32(net, {4});
  const int out = net.add_f32({4});
  net.make({in}, {out}, ml::kNodeRelu6);
  auto gpu = backend(net);
  gpu->prepare();
  expect_check([&] { gpu->prepare(); }, "backend/gpu/gpu_backend.cc", "!prepared_");
  // The refused call must leave the first preparation as it was: had it collected the inputs again
  // before the check, there would be two handles here.
  EXPECT_EQ(gpu->input_handles().size(), 1u);
}

TEST_F(GPUBackendTest, ExecutingAnotherGraphFailsTheNetworkCheck) {
  OperatorNetwork net;
  const int in = random_f32(net, {4});
  const int out = net.add_f32({4});
  net.make({in}, {out}, ml::kNodeRelu6);
  auto gpu = backend(net);
  gpu->prepare();
  // The second argument is the graph index. With one graph, 0 is the sole valid index, and the
  // failure comes from the network's own bounds check.
  expect_check([&] { gpu->execute(nullptr, 1); }, "network.h", "index < graphs_.size()");
}

TEST_F(GPUBackendTest, RefusesAnUnknownActivation) {
  OperatorNetwork net;
  const int in = random_f32(net, {4});
  const int out = net.add_f32({4});
  // The cast makes an enum value the operator has no case for, which cannot be written with a
  // named constant.
  net.make<ml::ActivationNode>({in}, {out}, static_cast<ml::ActivationFunction>(5));
  auto gpu = backend(net);
  // This failure is a plain runtime_error with a fixed text rather than a failed check, so
  // expect_check does not fit and the message is compared directly.
  try {
    gpu->prepare();
    // Reached when prepare returns normally; without it the test would pass even if nothing was
    // thrown.
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "unknown activation function");
  }
  // A refused activation must not leave a kernel behind that a later execute could run.
  EXPECT_TRUE(gpu->kernels().empty());
}

// Forms the kernels cannot compute as the CPU operator does fail preparation
// at a check instead of giving other numbers.
struct RefusedCase {
  // Becomes the last part of the test's name, so it has to be unique in the list and made of
  // letters, digits and underscores.
  std::string name;
  std::string source;
  // The text of the failing check as written in the operator's source; rewording that check means
  // changing it here as well.
  std::string condition;
  // Adds the tensors and the offending node to an otherwise empty network. It receives the running
  // test for its random data.
  std::function<void(GPUBackendTest*, OperatorNetwork&)> build;
};

// GoogleTest finds this function through the type's namespace and prints the case's name with a
// failure instead of its raw bytes.
void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

// The using declaration makes random_f32 public here, so that the builders, which are not members
// of the fixture, can call it.
class GPURefusalTest : public GPUBackendTest, public ::testing::WithParamInterface<RefusedCase> {
 public:
  using GPUBackendTest::random_f32;
};

TEST_P(GPURefusalTest, FailsPreparation) {
  OperatorNetwork net;
  // The builders cast their first argument back to GPURefusalTest. That is valid because the
  // object passed here is one.
  GetParam().build(this, net);
  auto gpu = backend(net);
  expect_check([&] { gpu->prepare(); }, GetParam().source, GetParam().condition);
}

// Returns a builder for a slice node whose begin, end and stride are one-element int32 tensors.
// The output shape has to match the slice, so that nothing else is wrong: begin 2, end 8, stride 2
// selects elements 2, 4 and 6, hence shape {3}.
std::function<void(GPUBackendTest*, OperatorNetwork&)> slice(std::vector<int> shape, int begin,
                                                             int end, int stride, int begin_mask,
                                                             std::vector<int> out_shape) {
  // Everything is captured by value, since the builder runs inside a test, long after the
  // parameters of this call are gone.
  return [=](GPUBackendTest* test, OperatorNetwork& net) {
    const int in = static_cast<GPURefusalTest*>(test)->random_f32(net, shape);
    const int b = net.add_i32({1}, {begin});
    const int e = net.add_i32({1}, {end});
    const int s = net.add_i32({1}, {stride});
    const int out = net.add_f32(out_shape);
    net.make<ml::StridedSliceNode>({in, b, e, s}, {out}, begin_mask, 0, 0, 0, 0, 0);
  };
}

// Each entry names the check that must stop it. The builders are stored while the list is
// initialized and run later, one for each test.
const RefusedCase kRefused[] = {
    {"AddWithBroadcasting", "backend/gpu/binary.cc",
     "input1->elements() == output->elements() || input1->elements() == 1",
     [](GPUBackendTest* test, OperatorNetwork& net) {
       auto* t = static_cast<GPURefusalTest*>(test);
       // Three elements against an output of six: the second operand is neither full size nor a
       // single value, the two forms the kernel reads.
       const int a = t->random_f32(net, {2, 3});
       const int b = t->random_f32(net, {3});
       net.make({a, b}, {net.add_f32({2, 3})}, ml::kNodeAdd);
     }},
    {"MulWithBroadcasting", "backend/gpu/binary.cc",
     "input1->elements() == output->elements() || input1->elements() == 1",
     [](GPUBackendTest* test, OperatorNetwork& net) {
       auto* t = static_cast<GPURefusalTest*>(test);
       const int a = t->random_f32(net, {1, 4, 4, 3});
       const int b = t->random_f32(net, {3});
       net.make({a, b}, {net.add_f32({1, 4, 4, 3})}, ml::kNodeMul);
     }},
    // A scalar first operand is not one the kernels read.
    {"SubOfAScalar", "backend/gpu/binary.cc", "input0->elements() == output->elements()",
     [](GPUBackendTest* test, OperatorNetwork& net) {
       auto* t = static_cast<GPURefusalTest*>(test);
       // One element on the left against ten in the output. A single value is accepted as the
       // second operand, not as the first.
       const int a = t->random_f32(net, {1});
       const int b = t->random_f32(net, {2, 5});
       net.make({a, b}, {net.add_f32({2, 5})}, ml::kNodeSub);
     }},
    // The kernels compute in float: int32 operands would give other
    // numbers, narrower ones be read past their end.
    {"AddOfInt32", "backend/gpu/binary.cc",
     "node->input(0)->type() == kTensorF32 && node->input(1)->type() == kTensorF32 && "
     "node->output(0)->type() == kTensorF32",
     [](GPUBackendTest*, OperatorNetwork& net) {
       // An int32 is four bytes wide like a float, so a check on element size would let it
       // through; the type itself has to be compared.
       const int a = net.add_i32({4}, {1, 2, 3, 4});
       net.make({a, a}, {net.add_i32({4})}, ml::kNodeAdd);
     }},
    {"MulOfInt32", "backend/gpu/binary.cc",
     "node->input(0)->type() == kTensorF32 && node->input(1)->type() == kTensorF32 && "
     "node->output(0)->type() == kTensorF32",
     [](GPUBackendTest*, OperatorNetwork& net) {
       const int a = net.add_i32({4}, {1, 2, 3, 4});
       net.make({a, a}, {net.add_i32({4})}, ml::kNodeMul);
     }},
    {"SubOfInt8", "backend/gpu/operator_util.cc", "node->input(i)->element_size() == 4",
     [](GPUBackendTest*, OperatorNetwork& net) {
       // One-byte elements already fail the shared check on element size, hence the different
       // source file from the int32 cases.
       const int a = net.add_i8({4});
       net.make({a, a}, {net.add_i8({4})}, ml::kNodeSub);
     }},
    {"DepthToSpaceWithAnotherBlockWidth", "backend/gpu/depth_to_space.cc",
     "block_size == (output_width / input_width)",
     [](GPUBackendTest* test, OperatorNetwork& net) {
       // Height grows 2 to 4, a block of 2, but width 2 to 8, a factor of 4. Both tensors hold 64
       // elements, so comparing sizes alone would not notice.
       const int in = static_cast<GPURefusalTest*>(test)->random_f32(net, {1, 2, 2, 16});
       net.make({in}, {net.add_f32({1, 4, 8, 2})}, ml::kNodeDepthToSpace);
     }},
    {"StridedSliceWithAMask", "backend/gpu/strided_slice.cc",
     "slice->begin_mask() == 0 && slice->end_mask() == 0 && slice->ellipsis_mask() == 0 && "
     "slice->new_axis_mask() == 0 && slice->shrink_axis_mask() == 0 && !slice->offset()",
     slice({10}, 2, 6, 1, 1, {4})},
    {"StridedSliceWithAStride", "backend/gpu/strided_slice.cc",
     "stride == 1 && begin >= 0 && begin < end && end <= input->elements()",
     slice({10}, 2, 8, 2, 0, {3})},
    {"StridedSliceOfRank2", "backend/gpu/strided_slice.cc", "input->shape().size() == 1",
     slice({2, 5}, 0, 1, 1, 0, {5})},
    {"ConcatenationOnAnAxisPastTheRank", "backend/gpu/concatenation.cc",
     "axis >= 0 && axis < rank",
     [](GPUBackendTest* test, OperatorNetwork& net) {
       const int a = static_cast<GPURefusalTest*>(test)->random_f32(net, {1, 2, 2, 2});
       // Rank 4 has the axes 0 to 3, so 4 is the first value past the end.
       net.make<ml::ConcatenateNode>({a}, {net.add_f32({1, 2, 2, 2})}, 4);
     }},
    {"ConcatenationOfMismatchedInputs", "backend/gpu/concatenation.cc",
     "shape[d] == out_shape[d]",
     [](GPUBackendTest* test, OperatorNetwork& net) {
       auto* t = static_cast<GPURefusalTest*>(test);
       const int a = t->random_f32(net, {1, 2, 2, 2});
       // Dimension 1 is 3 here and 2 in the output. The joined axis is right, 2 + 2 = 4, which
       // leaves the other dimension as the reason for the refusal.
       const int b = t->random_f32(net, {1, 3, 2, 2});
       net.make<ml::ConcatenateNode>({a, b}, {net.add_f32({1, 2, 2, 4})}, 3);
     }},
    {"PadOfRank3", "backend/gpu/pad.cc",
     "input->shape().size() == 4 && output->shape().size() == 4",
     [](GPUBackendTest* test, OperatorNetwork& net) {
       const int in = static_cast<GPURefusalTest*>(test)->random_f32(net, {2, 2, 2});
       // One row of before and after amounts per dimension: the middle one grows to 1 + 2 + 1 = 4,
       // matching the output, so the rank alone is at issue.
       const int paddings = net.add_i32({3, 2}, {0, 0, 1, 1, 0, 0});
       net.make({in, paddings}, {net.add_f32({2, 4, 2})}, ml::kNodePad);
     }},
    {"BatchNormalizationWithShortParameters", "backend/gpu/batch_normalization.cc",
     "offset->elements() >= channels && scale->elements() >= channels && "
     "mean->elements() >= channels && variance->elements() >= channels",
     [](GPUBackendTest* test, OperatorNetwork& net) {
       auto* t = static_cast<GPURefusalTest*>(test);
       const int in = t->random_f32(net, {1, 2, 2, 4});
       const int four = t->random_f32(net, {4});
       // One parameter tensor has three values for four channels; a kernel indexing it by channel
       // would read past its end.
       const int three = t->random_f32(net, {3});
       net.make<ml::BatchNormalizationNode>({in}, {net.add_f32({1, 2, 2, 4})}, four, four, three,
                                            four, 1e-3f);
     }},
    {"NearestNeighborWithoutOutput", "backend/gpu/nearest_neighbor.cc",
     "!node->inputs().empty() && !node->outputs().empty()",
     [](GPUBackendTest* test, OperatorNetwork& net) {
       const int in = static_cast<GPURefusalTest*>(test)->random_f32(net, {1, 2, 2, 1});
       net.make<ml::NearestNeighborNode>({in}, {}, 0, 0);
     }},
    {"NearestNeighborOfAnOmittedOperand", "backend/gpu/operator_util.cc", "tensor != nullptr",
     [](GPUBackendTest* test, OperatorNetwork& net) {
       const int in = static_cast<GPURefusalTest*>(test)->random_f32(net, {1, 2, 2, 1});
       // A handle of −1 marks an operand left out. The input list is not empty, so the failure
       // comes when the tensor itself is looked up.
       net.make<ml::NearestNeighborNode>({-1, in}, {net.add_f32({1, 4, 4, 1})}, 0, 0);
     }},
    {"MaximumPoolingWithoutOutput", "backend/gpu/maximum_pooling_2d.cc",
     "!node->inputs().empty() && !node->outputs().empty()",
     [](GPUBackendTest* test, OperatorNetwork& net) {
       const int in = static_cast<GPURefusalTest*>(test)->random_f32(net, {1, 4, 4, 1});
       net.make({in}, {}, ml::kNodeMaximumPooling2D);
     }},
    {"Int8Data", "backend/gpu/operator_util.cc", "node->input(i)->element_size() == 4",
     [](GPUBackendTest*, OperatorNetwork& net) {
       const int in = net.add_i8({8});
       net.make({in}, {net.add_i8({8})}, ml::kNodeRelu6);
     }},
};

INSTANTIATE_TEST_SUITE_P(Forms, GPURefusalTest, ::testing::ValuesIn(kRefused),
                         [](const ::testing::TestParamInfo<RefusedCase>& info) {
                           // Names each test after its case rather than by its index, so that a
                           // case can be filtered by name and keeps it when the list changes.
                           return info.param.name;
                         });

}  // namespace
}  // namespace ml_test
