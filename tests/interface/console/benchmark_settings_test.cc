// The run settings the options decide.
#include "interface/console/benchmark_settings.h"

#include <gtest/gtest.h>

namespace console {
namespace {

// Unset choices keep their markers on the way through. The gap and the GPU identifiers use -1
// instead of 0 because 0 is a value the command line accepts for them, while iterations and
// workers start at 1 there and can use 0.
TEST(BenchmarkSettingsTest, DefaultsPassThroughForTheHarnessToReplace) {
  const veltrix::BenchmarkSettings settings = make_benchmark_settings(ConsoleOptions{});
  EXPECT_EQ(settings.dataset, 0);
  EXPECT_EQ(settings.iterations, 0);
  EXPECT_EQ(settings.workers, 0);
  EXPECT_EQ(settings.workload_gap, -1);
  EXPECT_TRUE(settings.collect_system_information);
  EXPECT_EQ(settings.gpu_api, -1);
  EXPECT_EQ(settings.gpu_device_id, -1);
  EXPECT_EQ(settings.gpu_platform_id, -1);
}

// Values away from the defaults expose a forgotten copy: iterations, for example, would stay 0
// instead of 3.
TEST(BenchmarkSettingsTest, CopiesEveryChoice) {
  ConsoleOptions options;
  options.dataset = 1;
  options.iterations = 3;
  options.workers = 4;
  options.workload_gap = 250;
  // The one choice whose sense is reversed: skipping here must arrive as
  // collect_system_information being false.
  options.skip_sysinfo = true;
  options.working_set = true;
  options.validate = true;
  options.save_validation = true;
  options.save_visualization = true;
  options.workload_order = 2;
  options.gpu_api = 3;
  options.gpu_device_id = 1;
  options.gpu_platform_id = 2;
  options.save_path = "r.json";
  options.save_optimizer_path = "out.json";
  options.load_optimizer_path = "in.json";
  options.statistics = true;  // the console's own choice: not a setting
  const veltrix::BenchmarkSettings settings = make_benchmark_settings(options);
  EXPECT_EQ(settings.dataset, 1);
  EXPECT_EQ(settings.iterations, 3);
  EXPECT_EQ(settings.workers, 4);
  EXPECT_EQ(settings.workload_gap, 250);
  EXPECT_FALSE(settings.collect_system_information);
  // The four flags are copied with their sense unchanged. They share one expectation, so a failure
  // here means at least one of them was lost.
  EXPECT_TRUE(settings.log_working_set && settings.validate && settings.save_validation &&
              settings.save_visualization);
  EXPECT_EQ(settings.workload_order, 2);
  EXPECT_EQ(settings.gpu_api, 3);
  EXPECT_EQ(settings.gpu_device_id, 1);
  EXPECT_EQ(settings.gpu_platform_id, 2);
  EXPECT_EQ(settings.save_path, "r.json");
  EXPECT_EQ(settings.save_optimizer_path, "out.json");
  EXPECT_EQ(settings.load_optimizer_path, "in.json");
}

}  // namespace
}  // namespace console
