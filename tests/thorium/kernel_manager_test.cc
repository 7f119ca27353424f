/*
 * Checks KernelManager against in-memory doubles, without OpenCL. Each test declares a FakeDevice
 * before the manager, since the fake kernels still write to the device's journal when they are
 * destroyed. Kernels are added by program, kernel and queue name, and the checks then read the
 * journal, the arguments kept by the fake kernels or the manager's own answers. Recording through
 * enqueue and replaying through execute are separate steps, and the journal shows which of them
 * ran.
 */
#include "thorium/kernel_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "doubles/fake_device.h"
#include "expect_check.h"
#include "thorium/buffer_manager.h"

namespace thorium {
namespace {

using fakes::FakeDevice;
using fakes::FakeKernel;
using testing_support::expect_check;

// Sorts its own copy, for lists whose order is not part of the expectation. kernel_names is
// compared unsorted, because there the order of adding counts.
std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

TEST(KernelManagerTest, CompilesEachProgramOnceAndGroupsKernelsIntoQueues) {
  FakeDevice device;
  KernelManager manager(&device);
  manager.add_kernel("blur", "horizontal", "first");
  manager.add_kernel("blur", "vertical", "second");
  manager.add_kernel("sum", "reduce", "second");
  // Two kernels come from "blur", yet the program is created once.
  EXPECT_EQ(device.journal.programs_created["blur"], 1);
  EXPECT_EQ(device.journal.programs_created["sum"], 1);
  EXPECT_EQ(sorted(manager.program_names()), (std::vector<std::string>{"blur", "sum"}));
  EXPECT_EQ(sorted(manager.queue_names()), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(manager.kernel_names("second"), (std::vector<std::string>{"vertical", "reduce"}));
}

TEST(KernelManagerTest, SetsValuesAndDeviceMemoryAsArgumentsInOrder) {
  FakeDevice device;
  BufferManager buffers(&device, "W");
  Buffer<float>* data = buffers.add_buffer<float>(kOutput, 0, 4);
  ImageBuffer<unsigned char>* image =
      buffers.add_image_buffer(kOutput, 1, 0, false, false, 2, 2, 256);
  // Runs before add_kernel, because the device buffer is itself passed as an argument below.
  buffers.allocate();
  KernelManager manager(&device);
  const int32_t count = 7;
  const float scale = 0.5f;
  // The cast holds because FakeDevice programs create nothing but FakeKernel objects.
  auto* kernel = static_cast<FakeKernel*>(
      manager.add_kernel("p", "k", "q", data, count, image, scale, data->device_buffer()));
  EXPECT_EQ(kernel->buffers.at(0), data->device_buffer());
  // The int 7 as its four bytes, lowest first, as a little-endian host stores it.
  EXPECT_EQ(kernel->args.at(1), std::vector<unsigned char>({7, 0, 0, 0}));
  EXPECT_EQ(kernel->images.at(2), image->device_buffer());
  EXPECT_EQ(kernel->args.at(3).size(), sizeof(float));
  // A bare device buffer ends up in the same map as the managed buffer at index 0, so both ways of
  // passing it are equal.
  EXPECT_EQ(kernel->buffers.at(4), data->device_buffer());
}

TEST(KernelManagerTest, AKernelWhoseArgumentsFailIsNotKept) {
  FakeDevice device;
  KernelManager manager(&device);
  manager.add_kernel("p", "good", "q");
  // The value argument is what triggers the failure; without one, set_arg would not be called and
  // the kernel would be kept.
  const int value = 1;
  EXPECT_THROW(manager.add_kernel("p", "fails_set_arg", "q", value), std::runtime_error);
  EXPECT_EQ(manager.kernel_names("q"), std::vector<std::string>{"good"});
  // Just "good" is left alive: the failed kernel was destroyed while the exception passed through.
  EXPECT_EQ(device.journal.live_kernels, 1);
}

TEST(KernelManagerTest, RecordsKernelsInCycleByStrategy) {
  FakeDevice device;
  KernelManager manager(&device);
  for (const char* name : {"A", "B", "C"}) manager.add_kernel("p", name, "cycle");
  manager.add_kernel("p", "D", "single");
  manager.add_kernel("p", "E", "single");
  // The default is one dispatch for each kernel added, here three.
  EXPECT_EQ(manager.strategy("cycle"), (std::pair<int32_t, size_t>{kSerial, 3}));
  // Seven dispatches over three kernels wrap around: A B C, A B C, A.
  manager.set_strategy("cycle", kRepeated, 7);
  // A count below the number of kernels cuts the cycle short, so E is not recorded.
  manager.set_strategy("single", kRepeated, 1);

  std::vector<std::string> names = {"cycle", "single"};
  manager.enqueue(names);
  EXPECT_EQ(device.journal.events,
            (std::vector<std::string>{"begin cycle", "dispatch A", "dispatch B", "dispatch C",
                                      "dispatch A", "dispatch B", "dispatch C", "dispatch A",
                                      "end", "begin single", "dispatch D", "end"}));

  // With the recording entries cleared, the single "execute" shows that running a queue does not
  // record it again.
  device.journal.events.clear();
  manager.execute("single", false);
  EXPECT_EQ(device.journal.events, std::vector<std::string>{"execute"});
}

TEST(KernelManagerTest, AnEmptyListRecordsEveryQueueAndIsFilledIn) {
  FakeDevice device;
  KernelManager manager(&device);
  manager.add_kernel("p", "A", "one");
  manager.add_kernel("p", "B", "two");
  std::vector<std::string> names;
  manager.enqueue(names);
  EXPECT_EQ(sorted(names), (std::vector<std::string>{"one", "two"}));
  // Counting "end" shows that both queues were recorded without assuming which came first.
  EXPECT_EQ(std::count(device.journal.events.begin(), device.journal.events.end(), "end"), 2);
}

TEST(KernelManagerTest, StrategyReportsDispatchCounts) {
  FakeDevice device;
  KernelManager manager(&device);
  for (const char* name : {"a", "b", "c", "d"}) manager.add_kernel("p", name, "q");
  // The literals pin the numeric values: the default reported here as 0 is the one other tests
  // call kSerial.
  EXPECT_EQ(manager.strategy("q"), (std::pair<int32_t, size_t>{0, 4}));
  // Ten is no multiple of the four kernels and is reported back unrounded.
  manager.set_strategy("q", 1, 10);
  EXPECT_EQ(manager.strategy("q"), (std::pair<int32_t, size_t>{1, 10}));
}

TEST(KernelManagerTest, UnknownQueuesAndEmptyRepeatsFailChecks) {
  FakeDevice device;
  KernelManager manager(&device);
  manager.add_kernel("p", "A", "q");
  const std::string file = "src/thorium/kernel_manager";
  // Must match the text of the condition in the manager's source, so renaming a variable there
  // means changing this string.
  const std::string unknown = "kernel_queue_map_.find(queue_name) != kernel_queue_map_.end()";
  expect_check([&] { manager.set_strategy("nope", 0, 0); }, file, unknown);
  expect_check([&] { manager.execute("nope", false); }, file, unknown);
  expect_check([&] { manager.kernel_names("nope"); }, file, unknown);
  expect_check([&] { manager.strategy("nope"); }, file, unknown);
  expect_check([&] { manager.queue("nope"); }, file, unknown);
  expect_check([&] { manager.set_strategy("q", kRepeated, 0); }, file,
               "strategy == kSerial || queue_size > 0");
  // The refused call left the earlier strategy in place.
  EXPECT_EQ(manager.strategy("q"), (std::pair<int32_t, size_t>{kSerial, 1}));

  // A list naming an unknown queue records none of its queues.
  device.journal.events.clear();
  // The valid name comes first, so an empty journal proves that all names are checked before
  // anything is recorded.
  std::vector<std::string> names = {"q", "nope"};
  expect_check([&] { manager.enqueue(names); }, file, unknown);
  EXPECT_TRUE(device.journal.events.empty());
}

TEST(KernelManagerTest, DispatchesSingleKernelsOutsideQueues) {
  FakeDevice device;
  KernelManager manager(&device);
  auto* kernel = static_cast<FakeKernel*>(manager.add_kernel("p", "A", "q"));
  // The null is what FakeKernel returns, handed through by the manager.
  EXPECT_EQ(manager.dispatch(kernel, "once", false), nullptr);
  manager.dispatch_async(kernel);
  // The asynchronous dispatch sets no label, so one entry remains.
  EXPECT_EQ(kernel->labels, std::vector<std::string>{"once"});
  EXPECT_EQ(device.journal.events,
            (std::vector<std::string>{"blocking dispatch A", "async dispatch A"}));
}

}  // namespace
}  // namespace thorium
