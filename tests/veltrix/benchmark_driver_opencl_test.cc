// A GPU run on the machine's OpenCL runtime behind the GPU shim (first on
// LD_LIBRARY_PATH), which reports PoCL's CPU device as a GPU: the device's
// description is gathered for real and identifies the document.
#include <gtest/gtest.h>

#include "halogen/cl/compute_api.h"
#include "halogen/cl/gpu_devices.h"
#include "harness_test_support.h"
#include "veltrix/benchmark_driver.h"
#include "veltrix/document/gpu_benchmark_document.h"

namespace veltrix {
namespace {

using test::DelegatePtr;
using test::RecordingDelegate;

// The compute layer as the OpenCL registry answers, installed for its
// lifetime; it opens no sessions (the workloads here are fakes).
class RegistryComputeLayer : public ComputeLayer {
 public:
  RegistryComputeLayer() : previous_(set_compute_layer(this)) {}
  ~RegistryComputeLayer() override { set_compute_layer(previous_); }

  int32_t preferred_compute_api() override { return halogen::preferred_compute_api(); }
  bool has_gpu_devices() override { return !halogen::gpu_devices().empty(); }
  cl_platform_id platform_handle(const ComputeDeviceId& id) override {
    return halogen::platform_handle(first_device(id));
  }
  cl_device_id device_handle(const ComputeDeviceId& id) override {
    return halogen::device_handle(first_device(id));
  }
  std::unique_ptr<ComputeSession> open_session(cl_platform_id, cl_device_id,
                                               const std::string&) override {
    throw std::runtime_error("no sessions in this test");
  }

 private:
  // The id with -1 standing for the first GPU device's position.
  static halogen::DeviceId first_device(const ComputeDeviceId& id) {
    const halogen::DeviceId first = halogen::gpu_devices().at(0);
    return {id.api, id.platform < 0 ? first.platform : id.platform,
            id.device < 0 ? first.device : id.device};
  }

  ComputeLayer* previous_;
};

TEST(BenchmarkDriverOpenCLTest, AGPURunIsIdentifiedByItsOpenCLDevice) {
  RegistryComputeLayer layer;
  ASSERT_EQ(layer.preferred_compute_api(), kComputeAPIOpenCL)
      << "is the shim first on LD_LIBRARY_PATH?";
  test::FakeCatalogue catalogue;
  catalogue.add<405>({10}).throughput = workload_reference_value(10, 405);
  base::ClockReferenceTimer clock_timer;
  test::ScopedReferenceTimer reference(&clock_timer);
  BenchmarkSettings settings;
  settings.workload_gap = 0;
  settings.iterations = 1;
  settings.collect_system_information = false;

  DelegatePtr<RecordingDelegate> delegate(new RecordingDelegate());
  DelegatePtr<BenchmarkDriver> driver(new BenchmarkDriver(delegate.get()));
  GPUBenchmarkDocument* document = driver->run_gpu(settings);
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(document->gpu_api, kComputeAPIOpenCL);
  // Platform vendor and name, the device's name, then the recorded metrics.
  EXPECT_EQ(document->gpu_platform_name,
            document->metric_value(2000) + " " + document->metric_value(2001));
  EXPECT_NE(document->gpu_platform_name.find("Portable Computing Language"), std::string::npos);
  EXPECT_FALSE(document->gpu_device_name.empty());
  EXPECT_EQ(document->metric_value(1000), document->gpu_device_name);
  EXPECT_EQ(document->metric(1001)->ivalue(), document->metric_ivalue(2045));
  EXPECT_EQ(document->metric(1002)->ivalue(), document->metric_ivalue(2046));
  EXPECT_EQ(document->metric_value(1003), "OpenCL");
  document->validate();
  EXPECT_TRUE(document->checksum_valid());
  document->release();
}

}  // namespace
}  // namespace veltrix
