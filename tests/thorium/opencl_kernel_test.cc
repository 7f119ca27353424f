/*
 * Runs small kernels on the OpenCL runtime through the kernel wrapper to check sizes, argument
 * numbering, error text and event ownership. The fixture builds one program per test and kernel()
 * creates kernels from it; a typical test then sets arguments and sizes, dispatches, and reads a
 * buffer back to see what the device really did. dispatch(false) waits for the work itself, while
 * dispatch(true) returns an event that the caller has to wait for and release.
 */
#include "thorium/opencl_kernel.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "opencl_test_support.h"
#include "thorium/device_buffer.h"

namespace thorium {
namespace {

using testing_support::expect_thorium_error;

class KernelTest : public testing_support::OpenCLTest {
 protected:
  void SetUp() override {
    OpenCLTest::SetUp();
    // A failed ASSERT in the base SetUp only leaves that function, so without this check a device
    // would be opened on a null id.
    if (HasFatalFailure()) return;
    device_ = open_device();
    program_.reset(device_->create_program("test"));
  }
  // The program goes before the device it was made from, and both go before the base class checks
  // for leftover events and resets the double.
  void TearDown() override {
    program_.reset();
    device_.reset();
    OpenCLTest::TearDown();
  }

  std::unique_ptr<Kernel> kernel(const std::string& name) {
    return std::unique_ptr<Kernel>(program_->create_kernel(name));
  }

  std::unique_ptr<OpenCLDevice> device_;
  std::unique_ptr<Program> program_;
};

TEST_F(KernelTest, StartsWithUnitGeometryAndReadsItsLimits) {
  auto add_one = kernel("add_one");
  // The parentheses keep the preprocessor from splitting the braced list at its commas.
  EXPECT_EQ(add_one->local_size(), (Size3{1, 1, 1}));
  EXPECT_EQ(add_one->global_size(), (Size3{1, 1, 1}));
  EXPECT_EQ(add_one->dimensions(), 1);
  EXPECT_GT(add_one->maximum_workgroup_size(), 0u);
  EXPECT_GT(add_one->preferred_multiple(), 0u);
  EXPECT_EQ(add_one->get_type(), OpenCL);
}

TEST_F(KernelTest, DimensionsFollowTheGlobalSize) {
  auto work_dim = kernel("work_dim");
  std::unique_ptr<DeviceBuffer> out(device_->create_buffer(sizeof(int), 0));
  work_dim->set_arg(out.get(), 0);
  // The count is the position of the last axis larger than 1: {16, 1, 2} is three-dimensional
  // although y is 1, and {1, 2, 1} is two-dimensional although x is 1.
  const struct {
    Size3 global;
    int32_t dimensions;
  } cases[] = {{{16, 1, 1}, 1}, {{16, 16, 1}, 2}, {{16, 1, 2}, 3}, {{64, 1, 4}, 3}, {{1, 2, 1}, 2}};
  for (const auto& c : cases) {
    work_dim->set_global_size(c.global);
    EXPECT_EQ(work_dim->global_size(), c.global);
    EXPECT_EQ(work_dim->dimensions(), c.dimensions);
    work_dim->dispatch(false);
    int launched = 0;
    out->read(&launched, sizeof(launched));
    // This value was written by the kernel, so it checks the dimension count given to OpenCL and
    // not just the wrapper's own field.
    EXPECT_EQ(launched, c.dimensions);
  }
}

TEST_F(KernelTest, LaunchesWholeWorkGroups) {
  auto count = kernel("count_items");
  std::unique_ptr<DeviceBuffer> counter(device_->create_buffer(sizeof(int), 0));
  const int zero = 0;
  // A new OpenCL buffer has undefined contents, so the counter needs a starting value.
  counter->write(&zero, sizeof(zero));
  count->set_arg(counter.get(), 0);
  count->set_global_size({1000, 1, 1});
  count->set_local_size({64, 1, 1});
  EXPECT_EQ(count->global_size(), (Size3{1000, 1, 1}));
  count->dispatch(false);
  int items = 0;
  counter->read(&items, sizeof(items));
  // 1000 items in groups of 64 need 16 groups, and 16 * 64 = 1024 items run. Only the launch is
  // rounded up; global_size() still reports 1000.
  EXPECT_EQ(items, 1024);
}

TEST_F(KernelTest, RefusesALocalSizeOf0) {
  auto add_one = kernel("add_one");
  EXPECT_THROW(add_one->set_local_size({0, 1, 1}), ThoriumException);
  EXPECT_THROW(add_one->set_local_size({8, 1, 0}), ThoriumException);
  // A refused size leaves the old one whole: not even the valid 8 from the second attempt is kept.
  EXPECT_EQ(add_one->local_size(), (Size3{1, 1, 1}));
}

TEST_F(KernelTest, LocalMemoryFollowsTheExplicitArguments) {
  auto with_locals = kernel("with_locals");
  std::unique_ptr<DeviceBuffer> out(device_->create_buffer(sizeof(int), 0));
  const int a = 1, b = 20, c = 300;
  with_locals->set_arg(out.get(), 0);
  with_locals->set_arg(&a, sizeof(a), 1);
  with_locals->set_arg(&b, sizeof(b), 2);
  with_locals->set_arg(&c, sizeof(c), 3);
  // The second argument numbers the local memory blocks from 0, not the kernel's arguments. With
  // explicit arguments 0 to 3 set, blocks 0 and 1 become arguments 4 and 5.
  with_locals->set_shared_memory(16 * sizeof(int), 0);
  with_locals->set_shared_memory(16 * sizeof(int), 1);
  with_locals->set_global_size({16, 1, 1});
  with_locals->set_local_size({16, 1, 1});
  with_locals->dispatch(false);
  int sum = 0;
  out->read(&sum, sizeof(sum));
  // Each input fills its own decimal digit, 1 + 20 + 300, so a wrong sum shows which value was
  // lost.
  EXPECT_EQ(sum, 321);
}

TEST_F(KernelTest, LocalMemoryAloneStartsAtArgument0) {
  auto only_locals = kernel("only_locals");
  only_locals->set_shared_memory(8 * sizeof(int), 0);
  only_locals->set_global_size({8, 1, 1});
  only_locals->set_local_size({8, 1, 1});
  // OpenCL refuses to launch a kernel with an unset argument, so a launch without an exception
  // shows that the block reached argument 0.
  EXPECT_NO_THROW(only_locals->dispatch(false));
}

TEST_F(KernelTest, FailedArgumentsNameTheirCall) {
  auto add_one = kernel("add_one");
  const int value = 1;
  // Index 7 is past the kernel's last argument, which the runtime reports as CL_INVALID_ARG_INDEX,
  // -49.
  expect_thorium_error([&] { add_one->set_arg(&value, sizeof(value), 7); },
                       "clSetKernelArg(kernel_, idx, len, data) returned -49");
  fail_next("clSetKernelArg", CL_INVALID_MEM_OBJECT);
  std::unique_ptr<DeviceBuffer> data(device_->create_buffer(16, 0));
  expect_thorium_error([&] { add_one->set_arg(data.get(), 0); },
                       "clSetKernelArg(kernel_, idx, sizeof(cl_mem), ptr->get_buffer_ptr()) "
                       "returned -38");
}

TEST_F(KernelTest, AsyncDispatchHandsOverItsEvent) {
  auto add_one = kernel("add_one");
  std::unique_ptr<DeviceBuffer> data(device_->create_buffer(4 * sizeof(int), 0));
  std::vector<int> values{1, 2, 3, 4};
  data->write(values.data(), 16);
  add_one->set_arg(data.get(), 0);
  add_one->set_global_size({4, 1, 1});
  auto event = static_cast<cl_event>(add_one->dispatch(true));
  ASSERT_NE(event, nullptr);
  // The event is still alive after dispatch() returns, so it now belongs to the caller; left
  // unreleased, it would fail TearDown.
  EXPECT_EQ(state_->live_events, 1);
  EXPECT_EQ(clWaitForEvents(1, &event), CL_SUCCESS);
  EXPECT_EQ(clReleaseEvent(event), CL_SUCCESS);
  data->read(values.data(), 16);
  EXPECT_EQ(values, (std::vector<int>{2, 3, 4, 5}));
}

TEST_F(KernelTest, AFailedWaitStillReleasesTheEvent) {
  auto add_one = kernel("add_one");
  std::unique_ptr<DeviceBuffer> data(device_->create_buffer(sizeof(int), 0));
  add_one->set_arg(data.get(), 0);
  fail_next("clWaitForEvents", CL_OUT_OF_RESOURCES);
  expect_thorium_error([&] { add_one->dispatch(false); },
                       "clWaitForEvents(1, &event) returned -5");
  EXPECT_EQ(state_->live_events, 0);
  // When the wait fails the kernel may still be running, so the queue is drained with clFinish
  // before control returns to the caller, who may free the buffer.
  EXPECT_EQ(calls_of("clFinish"), 1);
}

}  // namespace
}  // namespace thorium
