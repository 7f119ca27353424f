/*
 * Checks how the OpenCL device reports its limits, turns flags and formats into OpenCL objects,
 * compiles programs and gives its handles back. Anything the constructor reads, such as the
 * vendor, is scripted on the double before open_device() runs. Afterwards the double's counts per
 * call name show what was released, and its total call count shows what was refused before OpenCL
 * was reached. Messages passed to expect_thorium_error are compared whole, source text of the
 * failing call included, so rewording such a call in the implementation breaks these tests.
 */
#include "thorium/opencl_device.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "opencl_test_support.h"
#include "thorium/device_buffer.h"
#include "thorium/kernel.h"
#include "thorium/opencl_buffer.h"
#include "thorium/opencl_image_buffer.h"

namespace thorium {
namespace {

using testing_support::expect_thorium_error;
using DeviceTest = testing_support::OpenCLTest;

TEST_F(DeviceTest, DescribesTheDevicesLimits) {
  auto device = open_device();
  // OpenCL answers CL_INVALID_VALUE when the buffer is smaller than the value, so a device with
  // more than three work item dimensions stops the test at the assertion.
  size_t items[3] = {};
  ASSERT_EQ(clGetDeviceInfo(device_id_, CL_DEVICE_MAX_WORK_ITEM_SIZES, sizeof(items), items,
                            nullptr),
            CL_SUCCESS);
  const DeviceInfo info = device->info();
  EXPECT_EQ(info.max_work_group_size,
            halogen::device_info_ulong(device_id_, CL_DEVICE_MAX_WORK_GROUP_SIZE));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(info.max_work_item_sizes[i], items[i]);
  EXPECT_EQ(info.local_memory_size,
            halogen::device_info_ulong(device_id_, CL_DEVICE_LOCAL_MEM_SIZE));
  // The largest 32-bit value on each axis means that a group count held in 32 bits never exceeds
  // the reported limit.
  for (uint32_t count : info.max_group_counts) EXPECT_EQ(count, 0xFFFFFFFFu);
  EXPECT_FALSE(info.api_flags[0] || info.api_flags[1]);
  EXPECT_EQ(info.api_count, 1);
  EXPECT_TRUE(info.api_records.empty());
  EXPECT_EQ(info.vendor, 0);
  EXPECT_EQ(device->get_type(), OpenCL);
  EXPECT_EQ(device->api_name(), "OpenCL");
}

TEST_F(DeviceTest, OnlyTheExactVendorQualcommGetsCode6) {
  // The whole string has to match, case included: a lower-case spelling and a trailing word both
  // give 0.
  const struct {
    const char* vendor;
    int32_t code;
  } cases[] = {{"QUALCOMM", 6}, {"qualcomm", 0}, {"QUALCOMM Inc", 0}, {"", 0}};
  for (const auto& c : cases) {
    state_->vendor_set = true;
    state_->vendor = c.vendor;
    // The device is opened after its row is scripted, because the code is derived from the string
    // seen at construction. The temporary lives until the comparison is done.
    EXPECT_EQ(open_device()->info().vendor, c.code) << '"' << c.vendor << '"';
  }
}

TEST_F(DeviceTest, NeverOffersHostMemoryEvenWhenUnified) {
  state_->unified_memory = 1;
  auto device = open_device();
  EXPECT_TRUE(device->unified_memory());
  // The two answers are independent: a device may report unified memory, and callers still must
  // not assume that buffers are reachable through host pointers.
  EXPECT_FALSE(device->shares_host_memory());
}

TEST_F(DeviceTest, FailedCreationReleasesWhatItMade) {
  fail_next("clCreateContext", CL_OUT_OF_HOST_MEMORY);
  expect_thorium_error([&] { open_device(); }, "Error creating OpenCL context: -6");

  // This attempt gets its context before the queue fails, so exactly one context has to be
  // released. The first attempt never had one.
  fail_next("clCreateCommandQueue", CL_OUT_OF_RESOURCES);
  expect_thorium_error([&] { open_device(); }, "Error creating command queue: -5");
  EXPECT_EQ(calls_of("clReleaseContext"), 1);

  // A query after the context and queue exist: both go again.
  fail_next("clGetDeviceInfo", CL_INVALID_VALUE);
  // With no calls skipped, the failure hits the constructor's first clGetDeviceInfo, so the
  // message also pins the work item sizes as the first such query.
  expect_thorium_error([&] { open_device(); },
                       "clGetDeviceInfo(device_, CL_DEVICE_MAX_WORK_ITEM_SIZES, sizeof(values), "
                       "values, nullptr) returned -30");
  // Counts add up over the whole test: only the third attempt had a queue, while the second and
  // third each had a context, giving 1 and 2.
  EXPECT_EQ(calls_of("clReleaseCommandQueue"), 1);
  EXPECT_EQ(calls_of("clReleaseContext"), 2);
}

TEST_F(DeviceTest, ReleasesQueueThenContext) {
  // The returned owner is dropped at once, so construction and destruction both happen in this
  // statement and the counts are final.
  open_device();
  EXPECT_EQ(calls_of("clReleaseCommandQueue"), 1);
  EXPECT_EQ(calls_of("clReleaseContext"), 1);
}

// Asks OpenCL for the flags the object really has. The check is an EXPECT because ASSERT returns
// without a value and can't be used in a function that returns one; a failed query yields 0.
cl_mem_flags flags_of(cl_mem memory) {
  cl_mem_flags flags = 0;
  EXPECT_EQ(clGetMemObjectInfo(memory, CL_MEM_FLAGS, sizeof(flags), &flags, nullptr), CL_SUCCESS);
  return flags;
}

TEST_F(DeviceTest, TranslatesMemoryFlags) {
  auto device = open_device();
  // No flags means read-write, and a narrower access wins over read-write when both are given.
  const struct {
    uint32_t flags;
    cl_mem_flags access;
  } cases[] = {{0, CL_MEM_READ_WRITE},
               {kMemoryReadWrite, CL_MEM_READ_WRITE},
               {kMemoryReadOnly, CL_MEM_READ_ONLY},
               {kMemoryWriteOnly, CL_MEM_WRITE_ONLY},
               {kMemoryReadWrite | kMemoryReadOnly, CL_MEM_READ_ONLY}};
  // Only the access bits are compared, so other bits in the object's flags don't matter.
  const cl_mem_flags access_bits = CL_MEM_READ_WRITE | CL_MEM_READ_ONLY | CL_MEM_WRITE_ONLY;
  for (const auto& c : cases) {
    std::unique_ptr<DeviceBuffer> buffer(device->create_buffer(64, c.flags));
    EXPECT_EQ(flags_of(*static_cast<OpenCLBuffer*>(buffer.get())->get_buffer_ptr()) & access_bits,
              c.access)
        << "flags " << c.flags;
    std::unique_ptr<DeviceImageBuffer> image(
        device->create_image(kDeviceImageR8, 4, 4, 4, c.flags, false));
    EXPECT_EQ(flags_of(*static_cast<OpenCLImageBuffer*>(image.get())->get_buffer_ptr()) &
                  access_bits,
              c.access)
        << "flags " << c.flags;
  }
}

TEST_F(DeviceTest, RefusesReadOnlyTogetherWithWriteOnly) {
  auto device = open_device();
  // Taken once the device is open, since opening makes calls of its own. An unchanged total proves
  // that the flags are checked before anything is created.
  const long before = state_->calls;
  expect_thorium_error([&] { device->create_buffer(64, kMemoryReadOnly | kMemoryWriteOnly); },
                       "Invalid memory flags");
  expect_thorium_error(
      [&] { device->create_image(kDeviceImageR8, 4, 4, 4, kMemoryReadOnly | kMemoryWriteOnly, true); },
      "Invalid memory flags");
  EXPECT_EQ(state_->calls, before);
}

TEST_F(DeviceTest, AcceptsOnlyImageFormats1And2) {
  auto device = open_device();
  // These values lie just outside the accepted range 1 to 2, and both settings of the last
  // argument must refuse them without an OpenCL call.
  for (int32_t format : {0, 3, 4}) {
    const long before = state_->calls;
    expect_thorium_error([&] { device->create_image(format, 4, 4, 16, 0, false); },
                         "Invalid image format");
    expect_thorium_error([&] { device->create_image(format, 4, 4, 16, 0, true); },
                         "Invalid image format");
    EXPECT_EQ(state_->calls, before) << "format " << format;
  }
  for (int32_t format : {1, 2}) {
    std::unique_ptr<DeviceImageBuffer> image(device->create_image(format, 4, 4, 16, 0, false));
    EXPECT_NE(image, nullptr);
  }
}

TEST_F(DeviceTest, CompilesAProgramOnEveryRequest) {
  auto device = open_device();
  std::unique_ptr<Program> first(device->create_program("test"));
  std::unique_ptr<Program> second(device->create_program("test"));
  EXPECT_EQ(calls_of("clBuildProgram"), 2);
  // Equal names still give separate programs, so destroying the first must leave the second able
  // to create kernels.
  first.reset();
  std::unique_ptr<Kernel> kernel(second->create_kernel("add_one"));
  EXPECT_EQ(kernel->name(), "add_one");
}

TEST_F(DeviceTest, ABuildErrorCarriesTheCompilerLog) {
  auto device = open_device();
  try {
    device->create_program("broken");
    FAIL() << "the broken program built";
  } catch (const ThoriumException& error) {
    const std::string message = error.what();
    // rfind with position 0 is a prefix test. The log after the prefix is worded by the OpenCL
    // compiler, so only the word "error" is looked for there.
    EXPECT_EQ(message.rfind("clBuildProgram() failed: ", 0), 0u) << message;
    EXPECT_NE(message.find("error"), std::string::npos) << message;
  }
  // The program object exists before the build starts, so a failed build has to release it.
  EXPECT_EQ(calls_of("clReleaseProgram"), 1);
}

TEST_F(DeviceTest, ProgramAndKernelFailures) {
  auto device = open_device();
  EXPECT_THROW(device->create_program("missing"), std::runtime_error);

  fail_next("clCreateProgramWithSource", CL_OUT_OF_HOST_MEMORY);
  expect_thorium_error([&] { device->create_program("test"); },
                       "clCreateProgramWithSource() failed");

  std::unique_ptr<Program> program(device->create_program("test"));
  expect_thorium_error([&] { program->create_kernel("no_such_kernel"); },
                       "clCreateKernel() failed");

  // The kernel handle goes back when its limits cannot be read.
  fail_next("clGetKernelWorkGroupInfo", CL_INVALID_KERNEL, 1);
  // One query is skipped, so the kernel is created and its first limit read before the second
  // query fails.
  EXPECT_THROW(program->create_kernel("add_one"), ThoriumException);
  // Two creations were tried, but "no_such_kernel" never produced a handle, so only one release is
  // due.
  EXPECT_EQ(calls_of("clReleaseKernel"), calls_of("clCreateKernel") - 1);
}

}  // namespace
}  // namespace thorium
