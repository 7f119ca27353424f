// The OpenCL compute layer on PoCL, which the GPU shim (first on
// LD_LIBRARY_PATH) lists as a GPU.
#include "veltrix/opencl_compute_layer.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "halogen/cl/gpu_devices.h"

namespace veltrix {
namespace {

TEST(OpenCLComputeLayerTest, AnswersThroughDiscovery) {
  OpenCLComputeLayer layer;
  // An empty list must end the test here, as front() below needs at least one device.
  ASSERT_TRUE(layer.has_gpu_devices()) << "is the GPU shim first on LD_LIBRARY_PATH?";
  EXPECT_EQ(layer.preferred_compute_api(), kComputeAPIOpenCL);
  const halogen::DeviceId first = halogen::gpu_devices().front();
  const ComputeDeviceId id{first.api, first.platform, first.device};
  EXPECT_EQ(layer.platform_handle(id), halogen::platform_handle(first));
  EXPECT_EQ(layer.device_handle(id), halogen::device_handle(first));
  // Positions that name nothing give no handle rather than an exception.
  EXPECT_EQ(layer.platform_handle({3, 1000, 0}), nullptr);
  EXPECT_EQ(layer.device_handle({3, first.platform, 1000}), nullptr);
  // -2 names nothing, unlike -1, which the session test below passes to get a usable device.
  EXPECT_EQ(layer.device_handle({3, -2, 0}), nullptr);
}

TEST(OpenCLComputeLayerTest, ASessionMovesTheWorkloadsBuffers) {
  OpenCLComputeLayer layer;
  ASSERT_TRUE(layer.has_gpu_devices());
  const ComputeDeviceId first{3, -1, -1};
  std::unique_ptr<ComputeSession> session =
      layer.open_session(layer.platform_handle(first), layer.device_handle(first), "Session");
  // The cast reaches the buffers and kernels; session keeps the ownership, so opencl must not
  // outlive it.
  auto* opencl = dynamic_cast<OpenCLComputeSession*>(session.get());
  ASSERT_NE(opencl, nullptr);
  ASSERT_NE(opencl->kernels(), nullptr);
  thorium::Buffer<float>* in = opencl->buffers()->add_buffer<float>(thorium::kInputOutput, 0, 0);
  in->resize_host(256, 2.5f);
  opencl->buffers()->add_buffer<int>(thorium::kOutput, 0, 16);
  opencl->buffers()->allocate();
  // 256 floats of 4 bytes; the output-only buffer of 16 ints is not uploaded.
  EXPECT_EQ(session->upload(), 1024u);
  // Clearing the host copy makes sure that the 2.5 checked below came back from the device.
  in->host().assign(256, 0.0f);
  // Both buffers come back, the 16 ints adding 64 bytes.
  EXPECT_EQ(session->download(), 1024u + 64u);
  EXPECT_EQ(in->host()[255], 2.5f);
}

TEST(OpenCLComputeLayerTest, NoDeviceNoSession) {
  OpenCLComputeLayer layer;
  // Null handles end in an exception, not in a null session.
  EXPECT_THROW(layer.open_session(nullptr, nullptr, "Nothing"), std::runtime_error);
}

}  // namespace
}  // namespace veltrix
