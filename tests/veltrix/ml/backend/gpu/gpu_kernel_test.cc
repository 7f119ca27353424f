// The kernels of the program "ml" launched with a local size that does not
// divide their extents: the surplus work items must write nothing.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "thorium/device.h"
#include "thorium/device_buffer.h"
#include "thorium/kernel.h"
#include "veltrix/ml/backend/gpu/gpu_test_support.h"
#include "veltrix/ml/backend/gpu/kernel_arguments.h"

namespace ml_test {
namespace {

// Far more than the 18 words the largest case covers, so stray writes from a group of 64 work
// items have room to show up inside the buffer.
constexpr size_t kWords = 256;
// As a 32-bit float this is a quiet NaN, which arithmetic on ones would not be expected to leave
// behind, so a written word can be told from an untouched one.
constexpr uint32_t kUntouched = 0x7fc0beefu;

// The buffers a case binds: `in` holds 1.0f everywhere, `out` the pattern
// kUntouched, `ints[i]` the case's i-th integer list.
struct Buffers {
  thorium::DeviceBuffer* in;
  thorium::DeviceBuffer* out;
  // The pointers do not own their buffers; the test body keeps those alive until the output is
  // read. `ints` keeps the order of KernelCase::ints and is empty for most kernels.
  std::vector<thorium::DeviceBuffer*> ints;
};

struct KernelCase {
  // Also used as the test's name, so a kernel can appear only once in the table.
  std::string kernel;
  // The true extents, before any rounding up to the local size.
  std::array<size_t, 3> global;
  size_t first;    // out words [first, end) are the ones the true extents cover
  size_t end;
  std::vector<std::vector<int32_t>> ints;
  // Sets the arguments only; sizes and dispatch belong to the test body.
  std::function<void(thorium::Kernel*, const Buffers&)> bind;
};

void PrintTo(const KernelCase& c, std::ostream* out) { *out << c.kernel; }

class GPUKernelTest : public GPUBackendTest, public ::testing::WithParamInterface<KernelCase> {};

TEST_P(GPUKernelTest, LeavesRoundedUpWorkItemsIdle) {
  const KernelCase& c = GetParam();
  OperatorNetwork net;
  // The network stays empty and is never prepared. The back end is needed only for its built
  // program.
  auto gpu = backend(net);
  std::vector<std::unique_ptr<thorium::DeviceBuffer>> owned;
  // Creates a filled buffer, leaves its ownership in `owned` and hands out the plain pointer. A
  // pointer stays valid when `owned` grows, because only the unique_ptrs move.
  auto buffer = [&](const void* data, size_t bytes) {
    owned.emplace_back(device_->create_buffer(bytes, 0));
    owned.back()->write(data, bytes);
    return owned.back().get();
  };
  const std::vector<float> ones(kWords, 1.0f);
  const std::vector<uint32_t> pattern(kWords, kUntouched);
  Buffers buffers{buffer(ones.data(), kWords * 4), buffer(pattern.data(), kWords * 4), {}};
  for (const auto& list : c.ints) buffers.ints.push_back(buffer(list.data(), list.size() * 4));

  std::unique_ptr<thorium::Kernel> kernel(gpu->ml_program()->create_kernel(c.kernel));
  kernel->set_global_size(c.global);
  c.bind(kernel.get(), buffers);
  // Neither shape divides the extents. A {6, 3} launch rounds up to {16, 4}, 64 work items of
  // which 18 are real; a launch of 10 rounds up to 64.
  kernel->set_local_size(c.global[1] > 1 ? thorium::Size3{16, 4, 1} : thorium::Size3{64, 1, 1});
  kernel->dispatch(false);

  // Read as integers because the pattern is a NaN: compared as floats it would not even equal
  // itself.
  std::vector<uint32_t> out(kWords);
  buffers.out->read(out.data(), kWords * 4);
  for (size_t i = 0; i < kWords; ++i) {
    // Both directions are checked, since a kernel that wrote nothing at all would otherwise pass.
    // Missing words are all reported, while the first stray write ends the test.
    if (i >= c.first && i < c.end)
      EXPECT_NE(out[i], kUntouched) << "word " << i;
    else
      ASSERT_EQ(out[i], kUntouched) << "word " << i;
  }
}

using ml::gpu::set_kernel_arguments;
using K = thorium::Kernel;
using B = Buffers;

// The covered range need not match the extents. The softmax over pairs writes 2 words per work
// item, so 5 items cover 10; pack starts at offset 3 and writes 7 words, giving [3, 10), and
// concat starts at 2 and writes 8.
const KernelCase kKernels[] = {
    {"activation_relu6", {10, 1, 1}, 0, 10, {},
     [](K* k, const B& b) { set_kernel_arguments(k, b.in, b.out, 10); }},
    {"activation_softmax_stride_2", {5, 1, 1}, 0, 10, {},
     [](K* k, const B& b) { set_kernel_arguments(k, b.in, b.out, 10); }},
    {"logistic", {10, 1, 1}, 0, 10, {},
     [](K* k, const B& b) { set_kernel_arguments(k, b.in, b.out, 10); }},
    {"relu", {10, 1, 1}, 0, 10, {},
     [](K* k, const B& b) { set_kernel_arguments(k, b.in, b.out, 10, 6.0f, 0.1f, 0.0f); }},
    {"add", {10, 1, 1}, 0, 10, {},
     [](K* k, const B& b) { set_kernel_arguments(k, b.in, b.in, b.out, 10, 1); }},
    {"sub", {10, 1, 1}, 0, 10, {},
     [](K* k, const B& b) { set_kernel_arguments(k, b.in, b.in, b.out, 10, 0); }},
    {"mul", {10, 1, 1}, 0, 10, {},
     [](K* k, const B& b) { set_kernel_arguments(k, b.in, b.in, b.out, 10, 1); }},
    {"batch_normalization", {10, 1, 1}, 0, 10, {},
     [](K* k, const B& b) {
       // The buffer of ones serves all five read positions, as only which words get written
       // matters here. 5 × 2 gives the 10 words.
       set_kernel_arguments(k, b.in, b.in, b.in, b.in, b.in, b.out, 5, 2, 1e-3f);
     }},
    {"reshape", {10, 1, 1}, 0, 10, {},
     [](K* k, const B& b) { set_kernel_arguments(k, b.in, b.out, 10); }},
    {"pack", {7, 1, 1}, 3, 10, {},
     [](K* k, const B& b) { set_kernel_arguments(k, b.in, b.out, 3, 7); }},
    {"concat", {8, 1, 1}, 2, 10, {},
     [](K* k, const B& b) { set_kernel_arguments(k, b.in, b.out, 0, 2, 8); }},
    {"depth_to_space", {8, 1, 1}, 0, 8, {},
     [](K* k, const B& b) { set_kernel_arguments(k, b.in, b.out, 1, 2, 4, 2); }},
    {"strided_slice", {10, 1, 1}, 0, 5, {{0}, {5}, {1}},
     [](K* k, const B& b) {
       // Slicing from 0 to 5 in steps of 1 yields 5 values although the extent is 10, so work
       // items inside the true extent must stay idle as well.
       set_kernel_arguments(k, b.in, b.out, b.ints[0], b.ints[1], b.ints[2]);
     }},
    {"shape", {1, 1, 1}, 0, 4, {{2, 3, 4, 5}},
     [](K* k, const B& b) { set_kernel_arguments(k, b.ints[0], b.out, 4); }},
    // Two-dimensional: {x, y} = {W × C, H} of a 3 × 3 × 2 output.
    {"zero_padding", {6, 3, 1}, 0, 18, {},
     [](K* k, const B& b) { set_kernel_arguments(k, b.in, b.out, 2, 2, 2, 3, 3); }},
    {"pad", {6, 3, 1}, 0, 18, {{0, 0, 1, 0, 0, 1, 0, 0}},
     [](K* k, const B& b) {
       // The integer list holds {before, after} pairs for the four dimensions: one row before and
       // one column after turn 1 × 2 × 2 × 2 into 1 × 3 × 3 × 2, which is 18 words.
       set_kernel_arguments(k, b.in, b.out, b.ints[0], 1, 2, 2, 2, 1, 3, 3, 2);
     }},
    {"concat_axis_1", {6, 3, 1}, 0, 18, {},
     [](K* k, const B& b) { set_kernel_arguments(k, b.in, b.out, 1, 0, 3, 3, 3, 2); }},
    {"concat_axis_2", {6, 3, 1}, 0, 18, {},
     [](K* k, const B& b) { set_kernel_arguments(k, b.in, b.out, 1, 3, 0, 3, 3, 2); }},
    {"concat_axis_3", {6, 3, 1}, 0, 18, {},
     [](K* k, const B& b) { set_kernel_arguments(k, b.in, b.out, 1, 6, 0, 2, 3, 3, 2); }},
    // A 2 × 2 × 1 input, a 1 × 1 kernel: {K, M} = {1, 4}.
    {"build_patches", {1, 4, 1}, 0, 4, {},
     [](K* k, const B& b) { set_kernel_arguments(k, b.in, 2, 2, 1, 1, b.out, 1, 4, 1, 1, 1); }},
    {"build_patches_padding", {1, 4, 1}, 0, 4, {},
     [](K* k, const B& b) {
       set_kernel_arguments(k, b.in, 0, 0, 0, 2, 2, 1, 1, b.out, 1, 4, 1, 1, 1);
     }},
    {"depthwise_convolution_2d", {6, 3, 1}, 0, 18, {},
     [](K* k, const B& b) {
       // The ones are bound to all three read positions. The output is 3 × 3 × 2, so x runs over 3
       // · 2 = 6 and y over 3.
       set_kernel_arguments(k, b.in, b.in, b.in, b.out, 3, 3, 3, 3, 1, 1, 1, 1, 1, 1, 0, 0, 2, 1);
     }},
    {"maximum_pooling_2d", {6, 3, 1}, 0, 18, {},
     [](K* k, const B& b) { set_kernel_arguments(k, b.in, b.out, 3, 3, 3, 1, 1, 1, 1, 2); }},
    {"global_average_pooling_2d", {5, 1, 1}, 0, 5, {},
     [](K* k, const B& b) { set_kernel_arguments(k, b.in, b.out, 10, 5); }},
    {"nearest_neighbor", {6, 3, 1}, 0, 18, {},
     [](K* k, const B& b) { set_kernel_arguments(k, b.in, b.out, 1.0f, 1.0f, 3, 3, 3, 3, 2); }},
    {"resize_bilinear", {6, 3, 1}, 0, 18, {},
     [](K* k, const B& b) { set_kernel_arguments(k, b.in, b.out, 1, 3, 3, 3, 3, 2, 1, 0); }},
};

INSTANTIATE_TEST_SUITE_P(Kernels, GPUKernelTest, ::testing::ValuesIn(kKernels),
                         [](const ::testing::TestParamInfo<KernelCase>& info) {
                           return info.param.kernel;
                         });

}  // namespace
}  // namespace ml_test
