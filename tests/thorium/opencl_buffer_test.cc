/*
 * Tests OpenCL buffers and images on a real device, with the scripted library in between to count
 * calls and steer answers. Setting unified_memory before the device is opened selects the
 * placement: 1 puts objects over host memory, where transfers map it, and 0 gives them device
 * memory, where transfers are enqueued reads and writes. Tests that loop over both placements
 * expect the same data either way. Transfers beyond the size of the object must throw.
 */
#include "thorium/opencl_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <numeric>
#include <vector>

#include "opencl_test_support.h"
#include "thorium/kernel.h"
#include "thorium/opencl_image_buffer.h"
#include "thorium/queue.h"

namespace thorium {
namespace {

using BufferTest = testing_support::OpenCLTest;

// Counts up from `first` and wraps after 255, so pattern(256, 7) runs from 7 to 255 and on from 0
// to 6. A misplaced byte therefore shows up in a comparison.
std::vector<uint8_t> pattern(size_t bytes, uint8_t first) {
  std::vector<uint8_t> bytes_out(bytes);
  std::iota(bytes_out.begin(), bytes_out.end(), first);
  return bytes_out;
}

// Round trips through a buffer over host memory, in both placements,
// blocking and recorded.
TEST_F(BufferTest, RoundTripsInBothPlacements) {
  for (int unified : {1, 0}) {
    // Set before open_device so that the device is built with the scripted answer.
    state_->unified_memory = unified;
    auto device = open_device();
    // Declared before the buffer so that it is destroyed after it; a buffer over host memory uses
    // these bytes for as long as it lives.
    std::vector<uint8_t> host(256, 0);
    std::unique_ptr<DeviceBuffer> buffer(device->create_buffer(host.data(), host.size(), 0));
    auto* opencl = static_cast<OpenCLBuffer*>(buffer.get());
    EXPECT_EQ(opencl->uses_host_memory(), unified == 1);

    const std::vector<uint8_t> source = pattern(256, 7);
    std::vector<uint8_t> back(256, 0);
    buffer->write(source.data(), source.size());
    buffer->read(back.data(), back.size());
    EXPECT_EQ(back, source) << "unified " << unified;
    // Each placement must use its own kind of call and not the other. The state is reset at the
    // end of every round, so the counts belong to this round.
    EXPECT_EQ(calls_of("clEnqueueMapBuffer") > 0, unified == 1);
    EXPECT_EQ(calls_of("clEnqueueWriteBuffer") > 0, unified == 0);

    std::unique_ptr<Queue> queue(device->create_queue());
    // Starts at another value, so bytes left from the blocking round trip cannot pass for the
    // recorded one.
    const std::vector<uint8_t> second = pattern(256, 100);
    std::vector<uint8_t> second_back(256, 0);
    queue->begin();
    queue->write_buffer(buffer.get(), second.data(), second.size());
    queue->read_buffer(buffer.get(), second_back.data(), second_back.size());
    // The result is compared right after this, so execute(false) has to return with the queue
    // finished.
    queue->execute(false);
    EXPECT_EQ(second_back, second) << "unified " << unified;
    *state_ = scripted_opencl::State{};
  }
}

TEST_F(BufferTest, OverHostMemoryABufferIsReadWrite) {
  state_->unified_memory = 1;
  auto device = open_device();
  std::vector<uint8_t> host(64);
  // Asks for read-only access, which must not reach OpenCL when the buffer lies over host memory.
  std::unique_ptr<DeviceBuffer> buffer(device->create_buffer(host.data(), 64, kMemoryReadOnly));
  cl_mem_flags flags = 0;
  ASSERT_EQ(clGetMemObjectInfo(*static_cast<OpenCLBuffer*>(buffer.get())->get_buffer_ptr(),
                               CL_MEM_FLAGS, sizeof(flags), &flags, nullptr),
            CL_SUCCESS);
  // Neither one-way flag may be set, which leaves the buffer open to both directions.
  EXPECT_EQ(flags & (CL_MEM_READ_ONLY | CL_MEM_WRITE_ONLY), 0u);
  EXPECT_NE(flags & CL_MEM_USE_HOST_PTR, 0u);
}

TEST_F(BufferTest, RefusesTransfersLongerThanTheBuffer) {
  for (int unified : {1, 0}) {
    state_->unified_memory = unified;
    auto device = open_device();
    // One byte more than the buffer holds, the smallest transfer that must be refused.
    std::vector<uint8_t> host(64), other(65);
    std::unique_ptr<DeviceBuffer> buffer(device->create_buffer(host.data(), 64, 0));
    EXPECT_THROW(buffer->write(other.data(), 65), ThoriumException);
    EXPECT_THROW(buffer->read(other.data(), 65), ThoriumException);
    // The exact size still goes through, also after the two refusals.
    buffer->write(other.data(), 64);
  }
}

TEST_F(BufferTest, ABufferBackedImageMovesHeightTimesStride) {
  auto device = open_device();
  std::unique_ptr<DeviceImageBuffer> image(
      device->create_image(kDeviceImageRGBA8, 10, 3, 256, 0, true));
  auto* opencl = static_cast<OpenCLImageBuffer*>(image.get());
  ASSERT_TRUE(opencl->buffer_backed());
  size_t size = 0;
  ASSERT_EQ(clGetMemObjectInfo(*opencl->get_buffer_ptr(), CL_MEM_SIZE, sizeof(size), &size,
                               nullptr),
            CL_SUCCESS);
  // 3 rows of 256 bytes make 768, although ten RGBA pixels use just 40 bytes of a row.
  EXPECT_EQ(size, 768u);
  // The storage is a plain buffer, so no OpenCL image is created.
  EXPECT_EQ(calls_of("clCreateImage2D"), 0);

  const std::vector<uint8_t> source = pattern(768, 1);
  std::vector<uint8_t> back(768, 0);
  // The 1 x 1 region does not limit the transfer: all 768 bytes move, padding included, as the
  // comparison of the whole vector shows.
  image->write(source.data(), 1, 1);
  image->read(back.data(), 1, 1);
  EXPECT_EQ(back, source);
}

// An RGBA image of 3 × 2 pixels whose rows lie 16 bytes apart.
TEST_F(BufferTest, ImagesRoundTripInBothPlacements) {
  for (int unified : {1, 0}) {
    state_->unified_memory = unified;
    auto device = open_device();
    std::vector<uint8_t> host(32, 0);
    std::unique_ptr<DeviceImageBuffer> image(
        device->create_image(host.data(), kDeviceImageRGBA8, 3, 2, 16, 0, false));
    EXPECT_EQ(static_cast<OpenCLImageBuffer*>(image.get())->uses_host_memory(), unified == 1);

    const std::vector<uint8_t> source = pattern(32, 50);
    std::vector<uint8_t> back(32, 0);
    image->write(source.data(), 3, 2);
    image->read(back.data(), 3, 2);
    // Three RGBA pixels are 12 bytes; the last 4 of each 16-byte row are padding and are not
    // compared.
    for (size_t y = 0; y < 2; ++y) {
      EXPECT_TRUE(std::equal(source.begin() + y * 16, source.begin() + y * 16 + 12,
                             back.begin() + y * 16))
          << "row " << y << ", unified " << unified;
    }
    // A region wider or taller than the image would reach past host rows.
    EXPECT_THROW(image->write(source.data(), 4, 2), ThoriumException);
    // Three rows asked of an image that has two.
    EXPECT_THROW(image->read(back.data(), 3, 3), ThoriumException);

    std::unique_ptr<Queue> queue(device->create_queue());
    // A fresh destination, so the first read cannot stand in for the queued one.
    std::vector<uint8_t> queued_back(32, 0);
    queue->begin();
    queue->write_image(image.get(), source.data(), 3, 2);
    queue->read_image(image.get(), queued_back.data(), 3, 2);
    queue->execute(false);
    EXPECT_TRUE(std::equal(source.begin(), source.begin() + 12, queued_back.begin()));
    *state_ = scripted_opencl::State{};
  }
}

TEST_F(BufferTest, WritingAnImageFromItsOwnHostMemoryOnlySynchronises) {
  state_->unified_memory = 1;
  auto device = open_device();
  std::vector<uint8_t> host = pattern(32, 9);
  std::unique_ptr<DeviceImageBuffer> image(
      device->create_image(host.data(), kDeviceImageRGBA8, 3, 2, 16, 0, false));
  // The source is the very memory the image lies over, so one map and one unmap are expected and
  // no write.
  image->write(host.data(), 3, 2);
  EXPECT_EQ(calls_of("clEnqueueMapImage"), 1);
  EXPECT_EQ(calls_of("clEnqueueUnmapMemObject"), 1);
  EXPECT_EQ(calls_of("clEnqueueWriteImage"), 0);

  // Reading into other memory does copy, and must give the pixels placed there before the image
  // was created.
  std::vector<uint8_t> back(32, 0);
  image->read(back.data(), 3, 2);
  EXPECT_TRUE(std::equal(host.begin(), host.begin() + 12, back.begin()));
}

TEST_F(BufferTest, KernelsReadImagesAndBuffers) {
  auto device = open_device();
  std::unique_ptr<Program> program(device->create_program("test"));
  std::unique_ptr<Kernel> kernel(program->create_kernel("read_pixel"));
  std::unique_ptr<DeviceImageBuffer> image(
      device->create_image(kDeviceImageRGBA8, 2, 1, 8, kMemoryReadOnly, false));
  // Room for the four channels of one pixel, each widened to a cl_uint.
  std::unique_ptr<DeviceBuffer> out(device->create_buffer(4 * sizeof(cl_uint), kMemoryWriteOnly));
  const uint8_t pixels[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  image->write(pixels, 2, 1);
  kernel->set_arg(image.get(), 0);
  kernel->set_arg(out.get(), 1);
  // A blocking dispatch, so the output is complete when it is read below.
  kernel->dispatch(false);
  cl_uint pixel[4] = {};
  out->read(pixel, sizeof(pixel));
  // Values 5 to 8 belong to the second pixel, so the kernel has read at x = 1 and kept the channel
  // order.
  EXPECT_EQ(pixel[0], 5u);
  EXPECT_EQ(pixel[3], 8u);
}

TEST_F(BufferTest, CreationFailuresNameTheirCall) {
  auto device = open_device();
  // Armed after the device is open, so the calls made while opening it cannot use up the failure.
  fail_next("clCreateBuffer", CL_OUT_OF_RESOURCES);
  testing_support::expect_thorium_error([&] { device->create_buffer(64, 0); },
                                        "clCreateBuffer() failed");
  // CL_INVALID_IMAGE_SIZE is -40, the number expected in the message; the buffer's message above
  // carries no code.
  fail_next("clCreateImage2D", CL_INVALID_IMAGE_SIZE);
  testing_support::expect_thorium_error(
      [&] { device->create_image(kDeviceImageR8, 4, 4, 4, 0, false); },
      "clCreateImage2D returned -40");
}

}  // namespace
}  // namespace thorium
