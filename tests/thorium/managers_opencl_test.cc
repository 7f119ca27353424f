// The buffer and kernel managers and the optimizer on the machine's OpenCL
// device, with real kernels and real timing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "opencl_test_support.h"
#include "thorium/buffer_manager.h"
#include "thorium/kernel_manager.h"
#include "thorium/optimizer.h"
#include "thorium/optimizer_cache.h"

namespace thorium {
namespace {

// Gives each test a freshly opened device and its own workload name in the process-wide optimizer
// cache, so that sizes found by one test are kept apart from those of another.
class ManagersOpenCLTest : public testing_support::OpenCLTest {
 protected:
  void SetUp() override {
    OpenCLTest::SetUp();
    // A fatal assertion in the base SetUp returns from that function alone, so the failure has to
    // be checked here before a device is opened.
    if (HasFatalFailure()) return;
    device_ = open_device();
    OptimizerCache::instance().set_workload(
        std::string("ManagersOpenCLTest.") +
        testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void TearDown() override {
    // The device goes first, while what the base fixture set up is still there.
    device_.reset();
    OpenCLTest::TearDown();
  }

  std::unique_ptr<OpenCLDevice> device_;
};

TEST_F(ManagersOpenCLTest, UploadsRunsARecordedQueueAndDownloads) {
  BufferManager buffers(device_.get(), "Managers");
  // Added with size 0; the host vector decides the size, so it must be filled before allocate.
  Buffer<int>* data = buffers.add_buffer<int>(kInputOutput, kMemoryReadWrite, 0);
  data->host().resize(1024);
  std::iota(data->host().begin(), data->host().end(), 0);
  buffers.allocate();
  KernelManager kernels(device_.get());
  Kernel* add_one = kernels.add_kernel("test", "add_one", "main", data);
  // A second kernel object on the same buffer, with its own geometry. Neither size is set for it,
  // which is what the checks at the end rely on.
  kernels.add_kernel("test", "add_one", "main", data);
  // 1024 items in groups of 64 make 16 groups.
  add_one->set_global_size({1024, 1, 1});
  add_one->set_local_size({64, 1, 1});
  std::vector<std::string> names;
  // Recorded once, outside the loop; both iterations replay this recording.
  kernels.enqueue(names);
  for (int iteration = 0; iteration < 2; ++iteration) {
    // The download has overwritten the host data, so it is refilled; otherwise the second round
    // would start from the results of the first.
    std::iota(data->host().begin(), data->host().end(), 0);
    // 1024 ints of 4 bytes each.
    EXPECT_EQ(buffers.upload(), 4096u);
    kernels.execute("main", false);
    EXPECT_EQ(buffers.download(), 4096u);
  }
  // The second kernel runs with its own (unit) geometry: one item.
  EXPECT_EQ(data->host()[0], 2);
  // Item 1 is touched by the first kernel alone, 1 + 1 = 2, while item 0 went through both, 0 + 1
  // + 1 = 2.
  EXPECT_EQ(data->host()[1], 2);
  EXPECT_EQ(data->host()[1023], 1024);
}

TEST_F(ManagersOpenCLTest, HostMemoryImageRoundTrips) {
  BufferManager buffers(device_.get(), "Images");
  ImageBuffer<unsigned char>* image =
      buffers.add_image_buffer(kInputOutput, kDeviceImageRGBA8, kMemoryReadWrite, false, true, 0,
                               0, 256);
  // Five RGBA pixels fill 20 bytes of each 256-byte row; the rest is padding.
  image->host() = base::Image<unsigned char>(5, 3, base::kImageFormatRGBA, 256);
  for (size_t i = 0; i < image->host().bytes(); ++i)
    image->host().data()[i] = static_cast<unsigned char>(i * 7);
  buffers.allocate();
  buffers.upload();
  // Keeps the pixels that were sent, since the host image is replaced next.
  const base::Image<unsigned char> sent = image->host();
  // A new host image (the old pixels freed) does not disturb the device's.
  image->host() = base::Image<unsigned char>(5, 3, base::kImageFormatRGBA, 256);
  // Zeroed so that a match below can come from the download alone.
  std::fill_n(image->host().data(), image->host().bytes(), 0);
  buffers.download();
  // Compares the 20 pixel bytes of each row and leaves the padding out, using each image's own
  // stride.
  for (int y = 0; y < 3; ++y)
    EXPECT_TRUE(std::equal(sent.data() + y * sent.stride(), sent.data() + y * sent.stride() + 20,
                           image->host().data() + y * image->host().stride()))
        << "row " << y;
}

TEST_F(ManagersOpenCLTest, OptimizerChoosesACandidateAndTheCacheRoundTrips) {
  BufferManager buffers(device_.get(), "Optimize");
  Buffer<int>* data = buffers.add_buffer<int>(kInputOutput, kMemoryReadWrite, 0);
  data->host().assign(4096, 0);
  buffers.allocate();
  KernelManager kernels(device_.get());
  Kernel* kernel = kernels.add_kernel("test", "add_one", "main", data);
  kernel->set_global_size({4096, 1, 1});

  // Declared outside the block because the checks still need it after the optimizer is gone.
  std::vector<LocalSize> applied;
  {
    Optimizer optimizer(device_.get());
    // The first callback accepts every size, and the second notes the size it is given without
    // touching the kernel.
    optimizer.add_kernel(
        kernel, [](Kernel*, const LocalSize&) { return true; },
        [&](Kernel*, const LocalSize& size) { applied.push_back(size); }, 3);
    const std::vector<LocalSize> candidates = optimizer.local_size_candidates(kernel);
    ASSERT_FALSE(candidates.empty());
    optimizer.run(false);
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_NE(std::find(candidates.begin(), candidates.end(), applied[0]), candidates.end());
  }
  // As the callback only took notes, it was the optimizer that set this size on the kernel.
  EXPECT_EQ(kernel->local_size(), applied[0]);
  LocalSize stored;
  ASSERT_TRUE(OptimizerCache::instance().lookup(OpenCL, "add_one", &stored));
  EXPECT_EQ(stored, applied[0]);

  // Saved and loaded into another cache, the size is found again.
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("thorium_optimizer_" + std::to_string(::getpid()) + ".json"))
                               .string();
  // The process id in the file name keeps test runs side by side from writing to the same file.
  ASSERT_TRUE(OptimizerCache::instance().save(path));
  OptimizerCache loaded;
  EXPECT_TRUE(loaded.load(path));
  // Removed before the next assertion that could end the test, so no file is left behind; a failed
  // load does not stop the test either.
  std::filesystem::remove(path);
  // The lookup depends on the workload, so the new cache gets the one the size was stored under.
  loaded.set_workload(OptimizerCache::instance().workload());
  LocalSize reloaded;
  ASSERT_TRUE(loaded.lookup(OpenCL, "add_one", &reloaded));
  EXPECT_EQ(reloaded, applied[0]);

  // A second pass takes the cached size and dispatches the kernel once.
  kernel->set_local_size({1, 1, 1});
  {
    Optimizer optimizer(device_.get());
    // With a cached size there is nothing to try out, so the test passes no callbacks.
    optimizer.add_kernel(kernel, nullptr, nullptr, 3);
    // The first pass has already dispatched the kernel, so the difference is what counts.
    const long before = calls_of("clEnqueueNDRangeKernel");
    optimizer.run(true);
    EXPECT_EQ(calls_of("clEnqueueNDRangeKernel") - before, 1);
  }
  // The kernel was set back to a unit size before this pass, so the chosen size must have been
  // applied again from the cache.
  EXPECT_EQ(kernel->local_size(), applied[0]);
}

}  // namespace
}  // namespace thorium
