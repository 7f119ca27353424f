// The convolution, matrix-multiply, pooling and resizing operators of the
// GPU back end: against the CPU operators of their kinds on random inputs,
// the matrix-multiply configuration, and the forms refused at preparation.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "thorium/kernel.h"
#include "veltrix/ml/backend/gpu/gemm.h"
#include "veltrix/ml/backend/gpu/gpu_test_support.h"
#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/node/parameter_nodes.h"
#include "veltrix/ml/node/weighted_nodes.h"

namespace ml_test {
namespace {

using ml::kActivationLinear;
using ml::kActivationRelu;
using ml::kActivationRelu6;
using ml::kPaddingSame;
using ml::kPaddingValid;

// Sums of a few hundred products, in another order than the CPU's.
constexpr float kSumRelative = 1e-4f;
// The absolute bound matters for results near zero, where products of mixed sign cancel and a
// purely relative bound would leave almost no room.
constexpr float kSumAbsolute = 1e-4f;

// Fixture whose builders each add random inputs, an output tensor and one node to `net`, then
// return the output's handle; nothing is prepared or run here. The using-declaration makes
// random_f32 public, because the case lambdas are not members and reach it through a pointer.
// Shapes are {N, H, W, C}, and the caller's `out` is taken as it is, which lets the refused cases
// pass shapes that do not fit.
class GPUConvolutionTest : public GPUBackendTest {
 public:
  using GPUBackendTest::random_f32;

  // A 2-D convolution of a random input of `in` by a random kernel
  // {KH, KW, CI, CO} into `out`; stride {horizontal, vertical}.
  int convolution(OperatorNetwork& net, std::vector<int> in, std::vector<int> kernel,
                  std::vector<int> out, std::vector<int> stride, ml::Padding padding,
                  ml::ActivationFunction activation, bool bias) {
    // Both signs, so that sums fall on either side of zero and the rectifying activations have
    // something to clip.
    const int input = random_f32(net, in, -1.0f, 1.0f);
    const int weight = random_f32(net, kernel, -1.0f, 1.0f);
    // One bias per output channel, CO = kernel[3]. The tensor is made even when `bias` is false;
    // only the handle -1 set below keeps it away from the node.
    const int bias_tensor = random_f32(net, {kernel[3]});
    const int output = net.add_f32(out);
    auto* node = net.make<ml::Convolution2DNode>({input}, {output}, kernel, stride, padding,
                                                 activation, bias ? 1 : 0);
    // Weight and bias are not in the node's input list. They must be attached by handle before the
    // network is prepared.
    node->set_weight_handle(weight);
    node->set_bias_handle(bias ? bias_tensor : -1);
    return output;
  }

  // A depthwise convolution with a {1, KH, KW, C} filter; stride and
  // dilation {vertical, horizontal}.
  int depthwise(OperatorNetwork& net, std::vector<int> in, int kh, int kw, std::vector<int> out,
                std::vector<int> stride, std::vector<int> dilation, ml::Padding padding,
                bool bias) {
    // The filter has one plane per input channel, so `out` has to end in the same channel count as
    // `in`.
    const int c = in[3];
    const int input = random_f32(net, in, -1.0f, 1.0f);
    const int weight = random_f32(net, {1, kh, kw, c}, -1.0f, 1.0f);
    const int bias_tensor = random_f32(net, {c});
    const int output = net.add_f32(out);
    // The activation is fixed, so each depthwise case also runs the rectifier on its sums.
    auto* node = net.make<ml::DepthwiseConvolution2DNode>(
        {input}, {output}, std::vector<int>{1, kh, kw, c}, stride, padding, 1, dilation,
        kActivationRelu, bias ? 1 : 0);
    node->set_weight_handle(weight);
    node->set_bias_handle(bias ? bias_tensor : -1);
    return output;
  }

  // Window and stride are {vertical, horizontal}, the reverse of convolution()'s stride. With a
  // window and stride of {3, 2}, an input of 7 rows and 4 columns gives 2 × 2: rows 0 to 5 are
  // covered and row 6 is left out.
  int max_pool(OperatorNetwork& net, std::vector<int> in, std::vector<int> out,
               std::vector<int> window, std::vector<int> stride) {
    const int input = random_f32(net, in);
    const int output = net.add_f32(out);
    net.make({input}, {output}, ml::kNodeMaximumPooling2D, window, stride);
    return output;
  }

  // The axes travel as a second, int32 input tensor whose length follows the list, so a case can
  // also pass a single axis. The output shapes given keep the averaged axes with length 1.
  int mean(OperatorNetwork& net, std::vector<int> in, std::vector<int> out,
           std::vector<int32_t> axes) {
    const int input = random_f32(net, in);
    const int axis = net.add_i32({static_cast<int>(axes.size())}, axes);
    const int output = net.add_f32(out);
    net.make<ml::MeanNode>({input, axis}, {output}, 1);
    return output;
  }

  // Height and width disappear from the output: {1, 7, 7, 20} becomes {1, 20}.
  int global_average(OperatorNetwork& net, std::vector<int> in, std::vector<int> out) {
    const int input = random_f32(net, in);
    const int output = net.add_f32(out);
    net.make({input}, {output}, ml::kNodeGlobalAveragePooling2D);
    return output;
  }

  // No target size is passed; the scale can only come from the two shapes. Going from {3, 5} to
  // {2, 2} it is 3 / 2 = 1.5 down and 5 / 2 = 2.5 across.
  int nearest(OperatorNetwork& net, std::vector<int> in, std::vector<int> out) {
    const int input = random_f32(net, in);
    const int output = net.add_f32(out);
    net.make<ml::NearestNeighborNode>({input}, {output}, 0, 0);
    return output;
  }

  // The flags are taken here as half_pixel, align_corners, but the node takes them the other way
  // round, so a trailing "1, 0" in a case means half pixels without aligned corners. The output
  // shape is built from the same numbers as the size tensor, so the two cannot disagree. A new_w
  // of 1 is the edge case of aligned corners, where out - 1 is zero and (in - 1) / (out - 1) has
  // no value.
  int bilinear(OperatorNetwork& net, std::vector<int> in, int new_h, int new_w,
               int half_pixel = 0, int align_corners = 1) {
    const int input = random_f32(net, in);
    const int size = net.add_i32({2}, {new_h, new_w});
    const int output = net.add_f32({in[0], new_h, new_w, in[3]});
    net.make<ml::BilinearNode>({input, size}, {output}, align_corners, half_pixel);
    return output;
  }
};

// `build` fills an empty network and returns the handle of the one output to compare. `name`
// becomes part of the test's name, so it must be unique in the table and hold only letters, digits
// and underscores.
struct NumericCase {
  std::string name;
  std::function<int(GPUConvolutionTest*, OperatorNetwork&)> build;
};

// GoogleTest finds this by argument-dependent lookup. Without it a failing parameter would be
// printed as the raw bytes of the struct.
void PrintTo(const NumericCase& c, std::ostream* out) { *out << c.name; }

// WithParamInterface rather than TestWithParam, since the fixture already brings in
// ::testing::Test and a second copy of that base would be ambiguous.
class GPUConvolutionCaseTest : public GPUConvolutionTest,
                               public ::testing::WithParamInterface<NumericCase> {};

// The looser sum tolerances apply to the whole table, including the pooling and nearest-neighbour
// cases that only pick values.
TEST_P(GPUConvolutionCaseTest, EqualsTheCPUOperator) {
  OperatorNetwork net;
  const int output = GetParam().build(this, net);
  expect_gpu_equals_cpu(net, {output}, kSumRelative, kSumAbsolute);
}

using T = GPUConvolutionTest;
using N = OperatorNetwork;

// In the products, M is output height × width, K is kernel height × width × input channels, and N
// is the output channels. The first case has M = 16 · 16 = 256, K = 3 · 3 · 32 = 288 and N = 64,
// all whole multiples of a 32-wide tile.
const NumericCase kNumericCases[] = {
    // M = 256, N = 64, K = 288: the blocked kernel with a bias.
    {"ConvSameBlocked",
     [](T* t, N& n) {
       return t->convolution(n, {1, 16, 16, 32}, {3, 3, 32, 64}, {1, 16, 16, 64}, {1, 1},
                             kPaddingSame, kActivationRelu, true);
     }},
    // M = 3136, K = 576, N = 128: padding 1 on every side.
    {"ConvOf56x56x64Into128",
     [](T* t, N& n) {
       return t->convolution(n, {1, 56, 56, 64}, {3, 3, 64, 128}, {1, 56, 56, 128}, {1, 1},
                             kPaddingSame, kActivationLinear, true);
     }},
    {"ConvBlockedWithoutBias",
     [](T* t, N& n) {
       // A 1 × 1 kernel makes K just the 32 input channels, with M = 64 and N = 32, so the tiles
       // are still whole.
       return t->convolution(n, {1, 8, 8, 32}, {1, 1, 32, 32}, {1, 8, 8, 32}, {1, 1},
                             kPaddingValid, kActivationLinear, false);
     }},
    // N = 3 and M = 100: partial tiles in both directions.
    {"ConvPartialTiles",
     [](T* t, N& n) {
       // M = 100 is three tiles of 32 and 4 rows over, N = 3 fills part of one tile, and K = 45 is
       // no multiple of 32 either.
       return t->convolution(n, {1, 10, 10, 5}, {3, 3, 5, 3}, {1, 10, 10, 3}, {1, 1},
                             kPaddingSame, kActivationLinear, true);
     }},
    // Even input, stride 2: padding 0 before and 1 after.
    {"ConvSameStride2Even",
     [](T* t, N& n) {
       // The total padding is (out - 1) · stride + kernel - in: (5 - 1) · 2 + 3 - 10 = 1 for the
       // height and (6 - 1) · 2 + 3 - 12 = 1 for the width. The odd one goes after.
       return t->convolution(n, {1, 10, 12, 3}, {3, 3, 3, 16}, {1, 5, 6, 16}, {2, 2},
                             kPaddingSame, kActivationRelu6, false);
     }},
    // Odd input, stride 2: padding 1 on each side.
    {"ConvSameStride2Odd",
     [](T* t, N& n) {
       // Here the totals are (6 - 1) · 2 + 3 - 11 = 2 and (5 - 1) · 2 + 3 - 9 = 2, which split
       // evenly.
       return t->convolution(n, {1, 11, 9, 4}, {3, 3, 4, 8}, {1, 6, 5, 8}, {2, 2}, kPaddingSame,
                             kActivationRelu, true);
     }},
    // Stride {horizontal 2, vertical 1} and a 2 × 3 kernel without padding.
    {"ConvValidUnevenStride",
     [](T* t, N& n) {
       // Height (9 - 2) / 1 + 1 = 8 and width (7 - 3) / 2 + 1 = 3. With the two strides exchanged
       // the height would come to 4, so the output shape pins their order.
       return t->convolution(n, {1, 9, 7, 3}, {2, 3, 3, 7}, {1, 8, 3, 7}, {2, 1}, kPaddingValid,
                             kActivationLinear, true);
     }},
    {"DepthwiseSameStride1",
     [](T* t, N& n) {
       return t->depthwise(n, {1, 9, 7, 6}, 3, 3, {1, 9, 7, 6}, {1, 1}, {1, 1}, kPaddingSame,
                           true);
     }},
    {"DepthwiseSameStride2Even",
     [](T* t, N& n) {
       return t->depthwise(n, {1, 10, 8, 5}, 3, 3, {1, 5, 4, 5}, {2, 2}, {1, 1}, kPaddingSame,
                           false);
     }},
    {"DepthwiseDilated",
     [](T* t, N& n) {
       // Dilation 2 stretches three taps over (3 - 1) · 2 + 1 = 5 pixels, so SAME pads 4 in total,
       // 2 on each side.
       return t->depthwise(n, {1, 9, 9, 4}, 3, 3, {1, 9, 9, 4}, {1, 1}, {2, 2}, kPaddingSame,
                           true);
     }},
    // SAME with an even kernel pads 0 before, and stride 2 on an odd input
    // pads 1 before: the window moves with the padding.
    {"DepthwiseEvenKernel",
     [](T* t, N& n) {
       return t->depthwise(n, {1, 6, 6, 2}, 2, 2, {1, 6, 6, 2}, {1, 1}, {1, 1}, kPaddingSame,
                           true);
     }},
    {"DepthwiseStride2OddInput",
     [](T* t, N& n) {
       // The axes differ on purpose in what they need: height 7 takes 2 in total, 1 before, while
       // width 8 takes 1 in total, 0 before. Mixing up the two paddings would shift the window.
       return t->depthwise(n, {1, 7, 8, 2}, 3, 3, {1, 4, 4, 2}, {2, 2}, {1, 1}, kPaddingSame,
                           true);
     }},
    {"DepthwiseDilatedStride2Odd",
     [](T* t, N& n) {
       // The dilated span of 5 at stride 2 needs (5 - 1) · 2 + 5 - 9 = 4 rows and (6 - 1) · 2 + 5
       // - 11 = 4 columns of padding, so 2 before on both axes.
       return t->depthwise(n, {1, 9, 11, 3}, 3, 3, {1, 5, 6, 3}, {2, 2}, {2, 2}, kPaddingSame,
                           false);
     }},
    {"DepthwiseValid5x5",
     [](T* t, N& n) {
       // No padding: (11 - 5) / 2 + 1 = 4 rows and (9 - 5) / 2 + 1 = 3 columns.
       return t->depthwise(n, {1, 11, 9, 3}, 5, 5, {1, 4, 3, 3}, {2, 2}, {1, 1}, kPaddingValid,
                           true);
     }},
    {"MaxPool2x2",
     [](T* t, N& n) { return t->max_pool(n, {1, 8, 6, 5}, {1, 4, 3, 5}, {2, 2}, {2, 2}); }},
    // Windows larger than the strides, and an input wider than the windows
    // reach (the attention block's 7 x 7 at stride 3).
    {"MaxPoolOverlappingWindows",
     [](T* t, N& n) { return t->max_pool(n, {1, 5, 5, 2}, {1, 2, 2, 2}, {3, 3}, {2, 2}); }},
    {"MaxPoolInputWiderThanWindows",
     [](T* t, N& n) { return t->max_pool(n, {1, 4, 5, 2}, {1, 2, 2, 2}, {2, 2}, {2, 2}); }},
    {"MaxPool7x7Stride3",
     [](T* t, N& n) { return t->max_pool(n, {1, 31, 33, 12}, {1, 9, 9, 12}, {7, 7}, {3, 3}); }},
    // An odd height leaves its last row out, as the CPU operator does.
    {"MaxPool3x2OddHeight",
     [](T* t, N& n) { return t->max_pool(n, {1, 7, 4, 3}, {1, 2, 2, 3}, {3, 2}, {3, 2}); }},
    {"GlobalAveragePooling",
     [](T* t, N& n) { return t->global_average(n, {1, 7, 7, 20}, {1, 20}); }},
    {"MeanOverAxes2And1", [](T* t, N& n) { return t->mean(n, {1, 5, 3, 6}, {1, 1, 1, 6}, {2, 1}); }},
    {"NearestUp", [](T* t, N& n) { return t->nearest(n, {1, 3, 5, 2}, {1, 6, 10, 2}); }},
    // Scales 1.5 and 2.5.
    {"NearestDown", [](T* t, N& n) { return t->nearest(n, {1, 3, 5, 2}, {1, 2, 2, 2}); }},
    {"BilinearUp", [](T* t, N& n) { return t->bilinear(n, {1, 5, 4, 3}, 9, 7); }},
    {"BilinearBatchOfTwo", [](T* t, N& n) { return t->bilinear(n, {2, 3, 3, 2}, 5, 1); }},
    {"BilinearDown", [](T* t, N& n) { return t->bilinear(n, {1, 8, 9, 4}, 3, 4); }},
    // Corners not aligned: scale in / out.
    {"BilinearUpUnaligned", [](T* t, N& n) { return t->bilinear(n, {1, 5, 4, 3}, 9, 7, 0, 0); }},
    {"BilinearHalfPixelUp",
     [](T* t, N& n) { return t->bilinear(n, {1, 9, 9, 12}, 64, 64, 1, 0); }},
    {"BilinearHalfPixelDown",
     [](T* t, N& n) { return t->bilinear(n, {1, 8, 9, 4}, 3, 5, 1, 0); }},
    {"BilinearDownUnaligned", [](T* t, N& n) { return t->bilinear(n, {1, 8, 9, 4}, 3, 4, 0, 0); }},
};

INSTANTIATE_TEST_SUITE_P(Kinds, GPUConvolutionCaseTest, ::testing::ValuesIn(kNumericCases),
                         [](const ::testing::TestParamInfo<NumericCase>& info) {
                           // Tests are then listed by case name instead of by index, so adding a
                           // row does not rename the others.
                           return info.param.name;
                         });

// Names and sizes of add_gemm_kernel's choice.
TEST(GemmConfig, FollowsTheSizesTheBiasAndTheKernelLimit) {
  // The first five fields are the arguments of gemm_config, the rest what it must return.
  struct Case {
    int32_t m, n, k;
    bool bias;
    // Upper limit on the work items in a group. A 32 × 4 group has 128, so a limit of 128 still
    // allows it, and 64 brings the tile down to 16 with a 16 × 2 group.
    size_t limit;
    std::string kernel;
    int32_t tile;
    // In these rows local is {tile, tile / 8, 1}. Global is N rounded up to the tile, then M / 8
    // rounded up to local[1]: M = 3136 gives 392, and M = 5 gives 1, rounded up to 4.
    std::array<size_t, 3> local, global;
    // One tile of floats: 32 · 32 · 4 = 4096, or 16 · 16 · 4 = 1024.
    uint32_t bytes;
  };
  // The last row has whole tiles in M = 64 and N = 32 and still expects the non-block kernel,
  // because K = 40 is not a multiple of 32. All three sizes count, not only the output's.
  const Case cases[] = {
      // The 3 × 3 convolution of {1, 56, 56, 64} into 128 channels.
      {3136, 128, 576, true, 256, "gemm_block_size_bias", 32, {32, 4, 1}, {128, 392, 1}, 4096},
      {3136, 3, 576, true, 256, "gemm_non_block_size_bias", 32, {32, 4, 1}, {32, 392, 1}, 4096},
      {3136, 128, 576, false, 256, "gemm_block_size", 32, {32, 4, 1}, {128, 392, 1}, 4096},
      {3136, 128, 576, false, 64, "gemm_block_size", 16, {16, 2, 1}, {128, 392, 1}, 1024},
      {3136, 128, 576, true, 128, "gemm_block_size_bias", 32, {32, 4, 1}, {128, 392, 1}, 4096},
      {5, 7, 9, false, 1024, "gemm_non_block_size", 32, {32, 4, 1}, {32, 4, 1}, 4096},
      {64, 32, 40, true, 1024, "gemm_non_block_size_bias", 32, {32, 4, 1}, {32, 8, 1}, 4096},
  };
  for (const Case& c : cases) {
    // Several rows expect the same kernel, and the limit tells them apart in a failure message.
    SCOPED_TRACE(c.kernel + " limit " + std::to_string(c.limit));
    const ml::gpu::GemmConfig config = ml::gpu::gemm_config(c.m, c.n, c.k, c.bias, c.limit);
    EXPECT_EQ(config.kernel, c.kernel);
    EXPECT_EQ(config.tile, c.tile);
    EXPECT_EQ(config.local, c.local);
    EXPECT_EQ(config.global, c.global);
    EXPECT_EQ(config.local_memory_bytes, c.bytes);
  }
}

// A convolution is the patch builder, the product and the activation.
TEST_F(GPUConvolutionTest, RecordsPatchesProductAndActivation) {
  OperatorNetwork net;
  convolution(net, {1, 8, 8, 64}, {3, 3, 64, 32}, {1, 8, 8, 32}, {1, 1},
                              kPaddingSame, kActivationLinear, true);
  // Preparing is enough to record the kernels in order; nothing is executed in this test.
  auto gpu = backend(net);
  gpu->prepare();
  std::vector<std::string> names;
  for (const auto& kernel : gpu->kernels()) names.push_back(kernel->name());
  // The linear activation is still recorded as a kernel of its own, although it leaves the values
  // as they are.
  EXPECT_EQ(names, (std::vector<std::string>{"build_patches_padding", "gemm_block_size_bias",
                                             "activation_linear"}));
  // The patch builder runs over {K, M}: 3 · 3 · 64 = 576 values for each of the 8 · 8 = 64 output
  // pixels.
  EXPECT_EQ(gpu->kernels()[0]->global_size(), (thorium::Size3{576, 64, 1}));
  // The product runs over {N, M / 8} = {32, 64 / 8}.
  EXPECT_EQ(gpu->kernels()[1]->global_size(), (thorium::Size3{32, 8, 1}));
  // The cast holds because the convolution is the only node in this network.
  auto* node = static_cast<ml::Convolution2DNode*>(net.graph->nodes()[0].get());
  // Fatal, since the next line indexes the list.
  ASSERT_EQ(node->im2col_handles().size(), 1u);
  // The patch tensor's shape is {M, K}, the reverse of the kernel's {x, y} extents.
  EXPECT_EQ(net.tensor(node->im2col_handles()[0])->shape(), (std::vector<int>{64, 576}));
}

// Forms the kernels would compute otherwise than the CPU operators are
// refused while preparing, with the failed condition in the message.
struct RefusedCase {
  std::string name;
  // Searched for word for word in the exception's message, so rewording the condition in the back
  // end, even only its spacing, means changing it here too.
  std::string condition;
  // Returns nothing: a refused network has no output to compare, so handles from the builders are
  // dropped.
  std::function<void(GPUConvolutionTest*, OperatorNetwork&)> build;
};

void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

class GPURefusedTest : public GPUConvolutionTest,
                       public ::testing::WithParamInterface<RefusedCase> {};

// backend() is called outside the try block, so only a refusal by prepare() can satisfy the test.
// An exception of another type passes the handler by and GoogleTest reports it as a failure.
TEST_P(GPURefusedTest, FailsPreparation) {
  OperatorNetwork net;
  GetParam().build(this, net);
  auto gpu = backend(net);
  try {
    gpu->prepare();
    // FAIL returns from the test, so a network that prepares without complaint never counts as
    // refused.
    FAIL() << "prepared";
  } catch (const ml::CheckException& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find(GetParam().condition), std::string::npos) << message;
    EXPECT_NE(message.find(" check failed"), std::string::npos) << message;
  }
}

// The pooling rows break one axis at a time. Window 3 at stride 2 with two outputs reaches (2 - 1)
// · 2 + 3 = 5, so a 4 × 5 input fails only at the bottom and a 6 × 4 input only at the right.
const RefusedCase kRefused[] = {
    {"Dense", "false && \"Not supported properly; tests are disabled\"",
     [](T* t, N& n) {
       // No weights are attached: the expected condition starts with false, so the refusal does
       // not depend on them.
       const int in = t->random_f32(n, {1, 4});
       const int out = n.add_f32({1, 3});
       n.make<ml::DenseNode>({in}, {out}, std::vector<int>{3, 4}, kActivationLinear);
     }},
    {"ConvolutionBatchOfTwo", "output->shape()[0] == 1",
     [](T* t, N& n) {
       t->convolution(n, {2, 4, 4, 3}, {3, 3, 3, 4}, {2, 4, 4, 4}, {1, 1}, kPaddingSame,
                      kActivationLinear, true);
     }},
    {"ConvolutionOutputOfAnotherSize", "out_w == (in_w + left + right - kernel_w) / sx + 1",
     [](T* t, N& n) {
       // Padding 1 on each side gives (6 + 1 + 1 - 3) / 1 + 1 = 6 columns, but the output has 5.
       // Its 6 rows are right, so the width alone is at fault.
       t->convolution(n, {1, 6, 6, 3}, {3, 3, 3, 4}, {1, 6, 5, 4}, {1, 1}, kPaddingSame,
                      kActivationLinear, true);
     }},
    {"MaxPoolChannels", "input_channels == output_channels",
     [](T* t, N& n) { t->max_pool(n, {1, 4, 4, 64}, {1, 2, 2, 32}, {2, 2}, {2, 2}); }},
    {"MaxPoolWindowPastTheBottom", "(out_h - 1) * vertical_stride + window_h <= in_h",
     [](T* t, N& n) { t->max_pool(n, {1, 4, 5, 2}, {1, 2, 2, 2}, {3, 3}, {2, 2}); }},
    {"MaxPoolWindowPastTheRight", "(out_w - 1) * horizontal_stride + window_w <= in_w",
     [](T* t, N& n) { t->max_pool(n, {1, 6, 4, 2}, {1, 2, 2, 2}, {3, 3}, {2, 2}); }},
    {"MeanOverAxes1And3", "(axis->data<int>()[0] == 1 && axis->data<int>()[1] == 2)",
     [](T* t, N& n) { t->mean(n, {1, 3, 3, 2}, {1, 1, 3, 1}, {1, 3}); }},
    {"MeanOverOneAxis", "axis->elements() == 2",
     [](T* t, N& n) { t->mean(n, {1, 3, 3, 2}, {1, 1, 3, 2}, {1}); }},
    {"GlobalAverageOfTwoImages", "input->shape()[0] == 1",
     [](T* t, N& n) { t->global_average(n, {2, 3, 3, 4}, {2, 4}); }},
};

INSTANTIATE_TEST_SUITE_P(Forms, GPURefusedTest, ::testing::ValuesIn(kRefused),
                         [](const ::testing::TestParamInfo<RefusedCase>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace ml_test
