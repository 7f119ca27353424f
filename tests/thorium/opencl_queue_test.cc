/*
 * Replays a recorded command list and checks the data it moves, the OpenCL calls it makes and its
 * cleanup after failures. SetUp records a write, a dispatch and a read, which enqueue nothing
 * until execute() runs. execute() issues the commands in order, then waits for each one's event in
 * turn. The recording refers to the fixture's host vectors, buffer and kernel, so these must
 * outlive it and the vectors must keep their storage.
 */
#include "thorium/opencl_queue.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "opencl_test_support.h"
#include "thorium/device_buffer.h"
#include "thorium/kernel.h"

namespace thorium {
namespace {

using testing_support::expect_thorium_error;

// One recording: write the input, add one on the device, read it back.
class QueueTest : public testing_support::OpenCLTest {
 protected:
  void SetUp() override {
    OpenCLTest::SetUp();
    if (HasFatalFailure()) return;
    device_ = open_device();
    program_.reset(device_->create_program("test"));
    kernel_.reset(program_->create_kernel("add_one"));
    buffer_.reset(device_->create_buffer(kBytes, 0));
    // The argument and global size stay on the kernel object, so later recordings can dispatch it
    // without setting them again.
    kernel_->set_arg(buffer_.get(), 0);
    kernel_->set_global_size({input_.size(), 1, 1});
    queue_.reset(device_->create_queue());
    queue_->begin("iteration");
    queue_->write_buffer(buffer_.get(), input_.data(), kBytes);
    queue_->dispatch(kernel_.get());
    queue_->read_buffer(buffer_.get(), output_.data(), kBytes);
    queue_->end();
  }
  // The queue goes first because its recording refers to the buffer and the kernel.
  void TearDown() override {
    queue_.reset();
    buffer_.reset();
    kernel_.reset();
    program_.reset();
    device_.reset();
    OpenCLTest::TearDown();
  }

  static constexpr size_t kBytes = 4 * sizeof(int);
  std::vector<int> input_{1, 2, 3, 4};
  std::vector<int> output_ = std::vector<int>(4, 0);
  std::unique_ptr<OpenCLDevice> device_;
  std::unique_ptr<Program> program_;
  std::unique_ptr<Kernel> kernel_;
  std::unique_ptr<DeviceBuffer> buffer_;
  std::unique_ptr<Queue> queue_;
};

TEST_F(QueueTest, ReplaysReadingTheHostMemoryAnew) {
  queue_->execute(false);
  EXPECT_EQ(output_, (std::vector<int>{2, 3, 4, 5}));
  // The recording points at this vector's storage. Four new values fit the existing capacity, so
  // the address stays valid and the replay picks them up.
  input_ = {10, 20, 30, 40};
  queue_->execute(true);
  EXPECT_EQ(output_, (std::vector<int>{11, 21, 31, 41}));
  EXPECT_EQ(calls_of("clEnqueueNDRangeKernel"), 2);
  EXPECT_EQ(calls_of("clEnqueueWriteBuffer"), 2);
  EXPECT_EQ(calls_of("clEnqueueReadBuffer"), 2);
  // Each of the three commands is waited for on its own, so two replays make 2 * 3 = 6 waits.
  EXPECT_EQ(calls_of("clWaitForEvents"), 6);
  EXPECT_EQ(state_->live_events, 0);
}

TEST_F(QueueTest, AnEmptyRecordingCallsNothing) {
  queue_->begin();
  queue_->end();
  // SetUp already made calls, so only the difference across execute() counts. With no commands
  // there is not even a clFinish.
  const long before = state_->calls;
  queue_->execute(false);
  EXPECT_EQ(state_->calls, before);
}

TEST_F(QueueTest, AFailedIssueLeavesTheDeviceAtRest) {
  fail_next("clEnqueueNDRangeKernel", CL_OUT_OF_RESOURCES);
  expect_thorium_error([&] { queue_->execute(false); },
                       "clEnqueueNDRangeKernel(queue, kernel_, dimensions_, nullptr, (const "
                       "size_t*)global_size.data(), (const size_t*)local_size_.data(), 0, "
                       "nullptr, &event) returned -5");
  // The write issued before the failure is finished and its event released.
  EXPECT_EQ(calls_of("clFinish"), 1);
  // Issuing stops at the failed dispatch, so the read recorded after it never reaches OpenCL.
  EXPECT_EQ(calls_of("clEnqueueReadBuffer"), 0);
  EXPECT_EQ(state_->live_events, 0);
}

TEST_F(QueueTest, AFailedWaitNamesTheCommandAndReleasesEveryEvent) {
  // Skipping one wait lets the write's wait succeed, so the failure falls on the dispatch, which
  // the message names along with its kernel.
  fail_next("clWaitForEvents", CL_OUT_OF_RESOURCES, 1);
  expect_thorium_error([&] { queue_->execute(false); },
                       "Waiting for OpenCL kernel dispatch (add_one) failed with error code -5");
  EXPECT_EQ(calls_of("clFinish"), 1);
  // All three commands were issued before the first wait, so three events need releasing even
  // though the second wait failed.
  EXPECT_EQ(calls_of("clReleaseEvent"), 3);
  EXPECT_EQ(state_->live_events, 0);
  // The recording stays usable.
  queue_->execute(false);
  EXPECT_EQ(output_, (std::vector<int>{2, 3, 4, 5}));
}

TEST_F(QueueTest, BeginEmptiesTheRecording) {
  queue_->begin("again");
  queue_->dispatch(kernel_.get());
  queue_->end();
  queue_->execute(false);
  // The write recorded in SetUp is gone, and the single dispatch counted below comes from the new
  // recording.
  EXPECT_EQ(calls_of("clEnqueueWriteBuffer"), 0);
  EXPECT_EQ(calls_of("clEnqueueNDRangeKernel"), 1);
}

}  // namespace
}  // namespace thorium
