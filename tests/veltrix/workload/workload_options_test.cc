// How a run's settings become the options its workloads read.
#include "veltrix/workload/workload_options.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "veltrix/workload/workload_test_support.h"

namespace veltrix {
namespace {

using test::fake_handle;
using test::FakeComputeLayer;

// The same untouched settings go through both builders, so the differences come from the builders:
// 5 iterations for a CPU run against 20 for a GPU run, and a device for the GPU run alone. The
// fake layer must be constructed before the GPU options are built, because its constructor
// installs it and the API and handles come from the installed layer.
TEST(WorkloadOptionsTest, DefaultSettings) {
  FakeComputeLayer layer;
  const BenchmarkSettings settings;
  const WorkloadOptions cpu = make_cpu_workload_options(settings);
  EXPECT_EQ(cpu.dataset, 2);
  EXPECT_EQ(cpu.iterations, 5);
  EXPECT_EQ(cpu.workers, 0);
  EXPECT_EQ(cpu.workload_gap, 5000);
  EXPECT_EQ(cpu.workload_order, kWorkloadOrderForward);
  EXPECT_TRUE(cpu.collect_system_information);
  // The four flags are or-ed, so one stray flag fails the check without telling which.
  EXPECT_FALSE(cpu.log_working_set || cpu.validate || cpu.save_validation || cpu.save_visualization);
  EXPECT_EQ(cpu.cancelled, nullptr);
  // -1 means nothing was chosen. A CPU run keeps it, and both handles stay null, even though the
  // installed fake layer could supply a device.
  EXPECT_EQ(cpu.device.api, -1);
  EXPECT_EQ(cpu.device.platform, -1);
  EXPECT_EQ(cpu.device.device, -1);
  EXPECT_EQ(cpu.platform_handle, nullptr);
  EXPECT_EQ(cpu.device_handle, nullptr);

  const WorkloadOptions gpu = make_gpu_workload_options(settings);
  EXPECT_EQ(gpu.dataset, 2);
  EXPECT_EQ(gpu.iterations, 20);
  EXPECT_EQ(gpu.workers, 0);
  EXPECT_EQ(gpu.workload_gap, 5000);
  EXPECT_EQ(gpu.cancelled, nullptr);
  // With OpenCL usable: the preferred API and the first platform and device.
  EXPECT_EQ(gpu.device.api, kComputeAPIOpenCL);
  // The ids stay -1 while the handles are already resolved: fake_handle treats a negative index as
  // 0, so -1 gives 0x1000 + 0 and 0x2000 + 0.
  EXPECT_EQ(gpu.device.platform, -1);
  EXPECT_EQ(gpu.device.device, -1);
  EXPECT_EQ(gpu.platform_handle, fake_handle<cl_platform_id>(0x1000, 0));
  EXPECT_EQ(gpu.device_handle, fake_handle<cl_device_id>(0x2000, 0));
}

TEST(WorkloadOptionsTest, SettingsTable) {
  FakeComputeLayer layer;
  // A row edits default settings through set and receives the CPU and GPU options built from them
  // in check; name labels a failure.
  struct Case {
    std::string name;
    std::function<void(BenchmarkSettings&)> set;
    std::function<void(const WorkloadOptions& cpu, const WorkloadOptions& gpu)> check;
  };
  const Case cases[] = {
      {"iterations -3", [](auto& s) { s.iterations = -3; },
       [](auto& cpu, auto& gpu) {
         // A negative count falls back to the default of the run's kind, so -3 becomes 5 here and
         // 20 there.
         EXPECT_EQ(cpu.iterations, 5);
         EXPECT_EQ(gpu.iterations, 20);
       }},
      {"iterations 7", [](auto& s) { s.iterations = 7; },
       [](auto& cpu, auto& gpu) {
         EXPECT_EQ(cpu.iterations, 7);
         EXPECT_EQ(gpu.iterations, 7);
       }},
      {"gap 0", [](auto& s) { s.workload_gap = 0; },
       [](auto& cpu, auto& gpu) {
         // Zero is a real gap and must survive; treating it as unset would turn it into 5000, as
         // happens to -7 in the next row.
         EXPECT_EQ(cpu.workload_gap, 0);
         EXPECT_EQ(gpu.workload_gap, 0);
       }},
      {"gap -7", [](auto& s) { s.workload_gap = -7; },
       [](auto& cpu, auto& gpu) {
         EXPECT_EQ(cpu.workload_gap, 5000);
         EXPECT_EQ(gpu.workload_gap, 5000);
       }},
      {"dataset 1", [](auto& s) { s.dataset = 1; },
       [](auto& cpu, auto& gpu) {
         EXPECT_EQ(cpu.dataset, 1);
         EXPECT_EQ(gpu.dataset, 1);
       }},
      {"dataset 7", [](auto& s) { s.dataset = 7; },
       [](auto& cpu, auto& gpu) {
         // The dataset number passes through as given: 7 is neither clamped nor replaced by the
         // default 2.
         EXPECT_EQ(cpu.dataset, 7);
         EXPECT_EQ(gpu.dataset, 7);
       }},
      {"workers -2", [](auto& s) { s.workers = -2; },
       [](auto& cpu, auto& gpu) {
         // Negative worker counts split the two kinds: the CPU options keep -2, the GPU options
         // turn it into 0. A positive count reaches both unchanged.
         EXPECT_EQ(cpu.workers, -2);
         EXPECT_EQ(gpu.workers, 0);
       }},
      {"workers 3", [](auto& s) { s.workers = 3; },
       [](auto& cpu, auto& gpu) {
         EXPECT_EQ(cpu.workers, 3);
         EXPECT_EQ(gpu.workers, 3);
       }},
      {"flags and order",
       [](auto& s) {
         s.collect_system_information = false;
         s.log_working_set = s.validate = s.save_validation = s.save_visualization = true;
         s.workload_order = kWorkloadOrderRandom;
       },
       [](auto& cpu, auto& gpu) {
         for (const WorkloadOptions* o : {&cpu, &gpu}) {
           EXPECT_FALSE(o->collect_system_information);
           EXPECT_TRUE(o->log_working_set && o->validate && o->save_validation &&
                       o->save_visualization);
           EXPECT_EQ(o->workload_order, kWorkloadOrderRandom);
         }
       }},
      {"gpu api 0", [](auto& s) { s.gpu_api = 0; },
       [](auto&, auto& gpu) {
         // An API named in the settings overrides the preferred one, and without OpenCL no handles
         // are looked up, although the fake layer would return some.
         EXPECT_EQ(gpu.device.api, 0);
         EXPECT_EQ(gpu.platform_handle, nullptr);
         EXPECT_EQ(gpu.device_handle, nullptr);
       }},
      {"gpu api 6", [](auto& s) { s.gpu_api = 6; },
       [](auto&, auto& gpu) {
         EXPECT_EQ(gpu.device.api, 6);
         EXPECT_EQ(gpu.platform_handle, nullptr);
       }},
      {"platform 0, device 1",
       [](auto& s) {
         s.gpu_platform_id = 0;
         s.gpu_device_id = 1;
       },
       [](auto& cpu, auto& gpu) {
         // With gpu_api left alone, choosing a platform and device still yields OpenCL. Device 1
         // maps to 0x2000 + 1, which shows that the id reaches the layer; platform 0 shares its
         // handle with -1, so the id check above it is what tells them apart.
         EXPECT_EQ(gpu.device.api, kComputeAPIOpenCL);
         EXPECT_EQ(gpu.device.platform, 0);
         EXPECT_EQ(gpu.device.device, 1);
         EXPECT_EQ(gpu.platform_handle, fake_handle<cl_platform_id>(0x1000, 0));
         EXPECT_EQ(gpu.device_handle, fake_handle<cl_device_id>(0x2000, 1));
         // CPU runs never name a device.
         EXPECT_EQ(cpu.device.platform, -1);
         EXPECT_EQ(cpu.device.device, -1);
       }},
  };
  // Settings are built anew for each row, so an edit cannot leak into the next one; the fake layer
  // is shared by all rows.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BenchmarkSettings settings;
    c.set(settings);
    c.check(make_cpu_workload_options(settings), make_gpu_workload_options(settings));
  }
}

TEST(WorkloadOptionsTest, WithoutOpenCLTheGpuRunHasNoApi) {
  // The built-in compute layer: no OpenCL library here.
  const WorkloadOptions gpu = make_gpu_workload_options(BenchmarkSettings{});
  // This part has to run before the fake layer exists, since constructing that replaces the
  // built-in one.
  EXPECT_EQ(gpu.device.api, kComputeAPINone);
  EXPECT_EQ(gpu.platform_handle, nullptr);
  EXPECT_EQ(gpu.device_handle, nullptr);

  FakeComputeLayer layer;
  // Clearing devices makes the fake prefer no API, so the same result is reached through a layer
  // that would still hand out handles.
  layer.devices = false;
  EXPECT_EQ(make_gpu_workload_options(BenchmarkSettings{}).device.api, kComputeAPINone);
}

}  // namespace
}  // namespace veltrix
