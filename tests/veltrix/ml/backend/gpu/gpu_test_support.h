// The test bed of the GPU back end: the first OpenCL GPU device (PoCL, which
// the test-only shim first on LD_LIBRARY_PATH lists as a GPU), hand-built
// networks with random inputs, and the comparison with the CPU back end.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "halogen/cl/gpu_devices.h"
#include "halogen/cl/opencl_library.h"
#include "thorium/opencl_device.h"
#include "veltrix/ml/backend/cpu/operator_test_util.h"
#include "veltrix/ml/backend/gpu/gpu_backend.h"
#include "veltrix/ml/graph.h"

namespace ml_test {

class GPUBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!halogen::load_opencl()) GTEST_SKIP() << "no OpenCL library";
    const std::vector<halogen::DeviceId> devices = halogen::gpu_devices();
    if (devices.empty())
      GTEST_SKIP() << "no OpenCL GPU (is the GPU shim first on LD_LIBRARY_PATH?)";
    device_ = std::make_unique<thorium::OpenCLDevice>(halogen::platform_handle(devices[0]),
                                                      halogen::device_handle(devices[0]));
  }

  // A float tensor of `shape` with values uniform in [low, high).
  int random_f32(OperatorNetwork& net, const std::vector<int>& shape, float low = -4.0f,
                 float high = 4.0f) {
    std::uniform_real_distribution<float> value(low, high);
    int64_t count = 1;
    for (int d : shape) count *= d;
    std::vector<float> values(static_cast<size_t>(shape.empty() ? 0 : count));
    for (float& v : values) v = value(random_);
    return net.add_f32(shape, values);
  }

  std::unique_ptr<ml::gpu::GPUBackend> backend(OperatorNetwork& net, uint32_t flags = 0) {
    return std::make_unique<ml::gpu::GPUBackend>(device_.get(), net.network, flags);
  }

  // Runs the graph once on the GPU, then every node on the CPU in the same
  // order over the same tensors, and compares the handles in `outputs`:
  // bit for bit when `relative` is 0, else within that relative error plus
  // `absolute` (sums in another order cancel differently near zero).
  void expect_gpu_equals_cpu(OperatorNetwork& net, const std::vector<int>& outputs,
                             float relative, float absolute = 1e-7f) {
    auto gpu = backend(net);
    gpu->prepare();
    gpu->execute(nullptr, 0);
    std::vector<std::vector<uint32_t>> on_gpu;
    for (int handle : outputs) {
      on_gpu.push_back(net.values<uint32_t>(handle));
      ml::Tensor* t = net.tensor(handle);
      // A pattern no kernel writes, so an output the CPU skips shows.
      std::fill_n(t->data<uint32_t>(), t->elements(), 0x7fc01234u);
    }
    for (int index : net.graph->execution_order()) {
      net.run(net.graph->nodes()[static_cast<size_t>(index)].get());
    }
    for (size_t o = 0; o < outputs.size(); ++o) {
      const std::vector<uint32_t> on_cpu = net.values<uint32_t>(outputs[o]);
      ASSERT_EQ(on_gpu[o].size(), on_cpu.size());
      ASSERT_FALSE(on_cpu.empty()) << "output " << o << " has no elements";
      for (size_t i = 0; i < on_cpu.size(); ++i) {
        if (relative == 0.0f) {
          ASSERT_EQ(on_gpu[o][i], on_cpu[i]) << "output " << o << " element " << i;
          continue;
        }
        float g, c;
        std::memcpy(&g, &on_gpu[o][i], 4);
        std::memcpy(&c, &on_cpu[i], 4);
        ASSERT_NEAR(g, c, relative * std::fabs(c) + absolute) << "output " << o << " element " << i;
      }
    }
  }

  std::unique_ptr<thorium::OpenCLDevice> device_;
  std::mt19937 random_{20261218};
};

}  // namespace ml_test
