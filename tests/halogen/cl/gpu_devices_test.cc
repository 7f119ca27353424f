/*
 * Checks how discovery finds, filters, orders, indexes and describes GPU devices, using platforms
 * scripted in the fake OpenCL library. A test builds devices with gpu(), wraps them in platforms
 * and installs them with use_fake_opencl, which also forgets earlier results. gpu_devices() then
 * returns ids whose platform index counts the scripted platforms and whose device index is the
 * position in the sorted result of device_ids(). That difference explains many of the expected ids
 * below. Tests that expect a failed query capture the log before they trigger it.
 */
#include "halogen/cl/gpu_devices.h"

#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "halogen/cl/exception.h"
#include "halogen/cl/fake_opencl_library.h"
#include "halogen/cl/opencl_info.h"
#include "support/captured_log.h"

namespace halogen {
namespace {

using fake_opencl::Device;
using fake_opencl::Platform;
using fake_opencl::Script;
using halogen_test::platform_of;
using halogen_test::use_fake_opencl;
using test_support::CapturedLog;

// Devices made with the defaults share vendor class, clock and compute units, so they tie in the
// sort and keep the order of the script.
Device gpu(std::string name, std::string vendor = "Fake Vendor", cl_uint clock = 1000,
           cl_uint units = 8) {
  Device device;
  device.name = std::move(name);
  device.vendor = std::move(vendor);
  device.clock = clock;
  device.compute_units = units;
  return device;
}

Script script_of(std::vector<Platform> platforms) {
  Script script;
  script.platforms = std::move(platforms);
  return script;
}

// "d" and the number (spelled out to dodge a false GCC 12 -Wrestrict warning).
std::string numbered(int i) {
  std::string name = "d";
  name += std::to_string(i);
  return name;
}

// The descriptions of the listed devices, in list order.
std::vector<std::string> listed_names() {
  std::vector<std::string> names;
  for (const DeviceId& id : gpu_devices()) names.push_back(device_description(id));
  return names;
}

using GPUDevicesTest = halogen_test::FakeOpenCLTest;

// What a user is told when no GPU was found: every platform and every
// device of any type, suitable or not, including an empty platform.
TEST_F(GPUDevicesTest, CensusCountsPlatformsAndDevicesOfEveryType) {
  Device cpu = gpu("cpu");
  cpu.type = CL_DEVICE_TYPE_CPU;
  Device accelerator = gpu("accelerator");
  accelerator.type = CL_DEVICE_TYPE_ACCELERATOR;
  use_fake_opencl(script_of({platform_of({cpu, accelerator}, "A"), platform_of({}, "Empty"),
                             platform_of({cpu}, "B")}));
  // Two devices on \"A\", none on \"Empty\" and one on \"B\" make three. None is a GPU, so the
  // census can be non-zero while the device list is empty.
  const DeviceCensus census = device_census();
  EXPECT_EQ(census.platforms, 3u);
  EXPECT_EQ(census.devices, 3u);
  EXPECT_TRUE(gpu_devices().empty());

  use_fake_opencl(script_of({}));
  EXPECT_EQ(device_census().platforms, 0u);
  EXPECT_EQ(device_census().devices, 0u);
}

TEST_F(GPUDevicesTest, SkipsOnlyThePlatformNamedExactlyOpenCLOn12) {
  use_fake_opencl(script_of(
      {platform_of({gpu("skipped")}, "OpenCLOn12"), platform_of({gpu("a"), gpu("b")}, "Real")}));
  // The skipped platform still takes up index 0, so the devices of \"Real\" are on platform 1.
  EXPECT_EQ(gpu_devices(), (std::vector<DeviceId>{{3, 1, 0}, {3, 1, 1}}));

  // Near misses: a trailing space, a suffix, other letter case, a shorter name and no name. Each
  // must be kept, which a prefix match or a comparison that ignores case would get wrong.
  for (const char* name :
       {"OpenCLOn12 ", "OpenCLOn12x", "openclon12", "OPENCLON12", "OpenCLOn1", ""}) {
    use_fake_opencl(script_of({platform_of({gpu("kept")}, name)}));
    EXPECT_EQ(gpu_devices(), (std::vector<DeviceId>{{3, 0, 0}})) << '"' << name << '"';
  }
}

TEST_F(GPUDevicesTest, PlatformsWithoutGPUsAddNothingButKeepTheirIndex) {
  Device cpu = gpu("cpu");
  cpu.type = CL_DEVICE_TYPE_CPU;
  use_fake_opencl(script_of({platform_of({cpu}), platform_of({}), platform_of({cpu, gpu("g")})}));
  // The device index counts GPUs only: \"g\" is second on its platform but has index 0, because
  // the CPU before it is not in the GPU query. The platform index counts all three platforms, so
  // it stays 2.
  EXPECT_EQ(gpu_devices(), (std::vector<DeviceId>{{3, 2, 0}}));
  EXPECT_EQ(device_description({3, 2, 0}), "g");
}

TEST_F(GPUDevicesTest, VendorClassComesFromTheLowerCasedVendorText) {
  const struct {
    const char* vendor;
    int vendor_class;
  } cases[] = {
      {"Intel(R) Corporation", kVendorIntel},
      {"AMD", kVendorAMD},
      {"aMd", kVendorAMD},
      {"Advanced Micro Devices, Inc.", kVendorOther},  // no "amd" in a row
      {"NVIDIA Corporation", kVendorNVIDIA},
      {"nvidia intel", kVendorIntel},  // "intel" is looked for first
      {"Qualcomm", kVendorOther},
      {"", kVendorOther},
  };
  std::vector<Device> devices;
  for (const auto& c : cases) devices.push_back(gpu(c.vendor, c.vendor));
  use_fake_opencl(script_of({platform_of(devices)}));
  int checked = 0;
  // device_ids returns the devices sorted, not in table order, so each one is matched to its case
  // through its vendor text.
  for (cl_device_id device : device_ids(platform_ids().at(0), CL_DEVICE_TYPE_GPU)) {
    const std::string vendor = device_info_string(device, CL_DEVICE_VENDOR);
    for (const auto& c : cases) {
      if (vendor != c.vendor) continue;
      EXPECT_EQ(vendor_class(device), c.vendor_class) << vendor;
      ++checked;
    }
  }
  // Each device matches exactly one of the eight cases. The count keeps the test from passing when
  // devices are absent or their vendor text matches no case.
  EXPECT_EQ(checked, 8);
}

// Vendor class decides first, in the order other, NVIDIA, AMD, Intel. Within a class the larger
// product of clock and compute units goes first, and equal products keep the platform's order.
TEST_F(GPUDevicesTest, OrdersByVendorClassThenClockTimesComputeUnits) {
  std::vector<Device> twenty;
  std::vector<std::string> twenty_order;
  for (int i = 0; i < 20; ++i) {
    // Even numbers get a product of 100 and odd ones 200, so there are two groups of ten ties.
    twenty.push_back(gpu(numbered(i), "Fake Vendor", i % 2 == 0 ? 100 : 200, 1));
  }
  // The odd devices come first, each group in its original order. Twenty are used because
  // libstdc++'s std::sort handles up to 16 elements by insertion, which can hide that it is not
  // stable.
  for (int i = 1; i < 20; i += 2) twenty_order.push_back(numbered(i));
  for (int i = 0; i < 20; i += 2) twenty_order.push_back(numbered(i));

  // Some of the products: 1000 * 8 is 8000 and 800 * 16 is 12800, so \"fast\" wins despite its
  // lower clock. The three ties all come to 16. 65536 * 65536 is 2 to the power of 32, which
  // becomes 0 in 32 bits and so sorts after a product of 1.
  const struct {
    const char* label;
    std::vector<Device> devices;
    std::vector<std::string> order;
  } cases[] = {
      {"NVIDIA before Intel", {gpu("i", "Intel"), gpu("n", "NVIDIA")}, {"n", "i"}},
      {"every class",
       {gpu("i", "Intel"), gpu("a", "AMD"), gpu("n", "NVIDIA"), gpu("o", "ARM")},
       {"o", "n", "a", "i"}},
      {"full company name before NVIDIA",
       {gpu("n", "NVIDIA Corporation"), gpu("a", "Advanced Micro Devices, Inc.")},
       {"a", "n"}},
      {"class before power",
       {gpu("i", "Intel", 5000, 64), gpu("n", "NVIDIA", 1, 1)},
       {"n", "i"}},
      {"8000 below 12800",
       {gpu("slow", "X", 1000, 8), gpu("fast", "X", 800, 16)},
       {"fast", "slow"}},
      {"equal products keep the platform's order",
       {gpu("first", "X", 2, 8), gpu("second", "X", 4, 4), gpu("third", "X", 16, 1)},
       {"first", "second", "third"}},
      {"products wrap at 32 bits",
       {gpu("wraps to 0", "X", 65536, 65536), gpu("one", "X", 1, 1)},
       {"one", "wraps to 0"}},
      {"more than 16 devices stay stable", twenty, twenty_order},
  };
  for (const auto& c : cases) {
    use_fake_opencl(script_of({platform_of(c.devices)}));
    EXPECT_EQ(listed_names(), c.order) << c.label;
  }
}

TEST_F(GPUDevicesTest, CompareDevicesQueriesAPairDirectly) {
  use_fake_opencl(script_of({platform_of(
      {gpu("slow", "X", 1000, 8), gpu("fast", "X", 800, 16), gpu("n", "NVIDIA", 1, 1)})}));
  std::vector<cl_device_id> devices = device_ids(platform_ids().at(0), CL_DEVICE_TYPE_GPU);
  ASSERT_EQ(devices.size(), 3u);  // n, fast, slow
  // True means that the first device goes before the second. A device must not go before itself,
  // or the comparison would not be the strict ordering that the standard sorts require.
  EXPECT_TRUE(compare_devices(devices[0], devices[1]));
  EXPECT_TRUE(compare_devices(devices[1], devices[2]));
  EXPECT_FALSE(compare_devices(devices[2], devices[1]));
  EXPECT_FALSE(compare_devices(devices[1], devices[1]));
}

TEST_F(GPUDevicesTest, SuitabilityNeedsVersion11And64MiBAllocationAnd16KiBLocalMemory) {
  // The version must read \"OpenCL \", then major and minor number, and be at least 1.1. Both
  // memory limits are inclusive: 67108864 is 64 * 1024 * 1024 and 16384 is 16 * 1024, and one byte
  // less of either makes the device unsuitable. The other rows stay well above the limits, so the
  // version alone decides them.
  const struct {
    const char* version;
    cl_ulong max_alloc;
    cl_ulong local_memory;
    bool suitable;
  } cases[] = {
      {"OpenCL 1.0 Vendor 2.3", 1ull << 30, 1 << 20, false},
      {"OpenCL 1.1", 1ull << 30, 1 << 20, true},
      {"OpenCL 1.2 CUDA", 1ull << 30, 1 << 20, true},
      {"OpenCL 3.0", 1ull << 30, 1 << 20, true},
      {"OpenCL 0.9", 1ull << 30, 1 << 20, false},
      {"OpenCL C 1.2", 1ull << 30, 1 << 20, false},  // a word before the numbers
      {"OpenCL 2", 1ull << 30, 1 << 20, false},      // no minor number
      {"Open CL 2.0", 1ull << 30, 1 << 20, false},
      {"", 1ull << 30, 1 << 20, false},
      {"OpenCL 3.0", 67108864, 16384, true},
      {"OpenCL 3.0", 67108863, 16384, false},
      {"OpenCL 3.0", 67108864, 16383, false},
  };
  for (const auto& c : cases) {
    Device device = gpu("d");
    device.version = c.version;
    device.max_alloc = c.max_alloc;
    device.local_memory = c.local_memory;
    use_fake_opencl(script_of({platform_of({device})}));
    const std::string label = std::string(c.version) + " " + std::to_string(c.max_alloc) + " " +
                              std::to_string(c.local_memory);
    EXPECT_EQ(is_device_suitable({3, 0, 0}), c.suitable) << label;
    // The list has to agree with the direct check, so that a device is listed exactly when it is
    // suitable.
    EXPECT_EQ(gpu_devices().size(), c.suitable ? 1u : 0u) << label;
  }
}

TEST_F(GPUDevicesTest, UnsuitableDevicesLeaveGapsInTheIndices) {
  Device old = gpu("old", "X", 100, 1);
  old.version = "OpenCL 1.0";
  use_fake_opencl(script_of({platform_of({gpu("b", "X", 10, 1), old, gpu("a", "X", 1000, 1)})}));
  // Sorting comes before filtering. The products 1000, 100 and 10 put \"a\" at 0, \"old\" at 1 and
  // \"b\" at 2; dropping \"old\" then leaves a hole at 1. Closing the gap would make the id of
  // \"b\" point at \"old\" when it is turned back into a handle.
  EXPECT_EQ(gpu_devices(), (std::vector<DeviceId>{{3, 0, 0}, {3, 0, 2}}));
  EXPECT_EQ(listed_names(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(GPUDevicesTest, IndexMinusOneStandsForZeroAndOtherNegativesNameNothing) {
  use_fake_opencl(script_of({platform_of({gpu("only")})}));
  // INT_MIN guards against index arithmetic that overflows or wraps into range. The last two rows
  // have indices that would be fine for OpenCL but belong to another API.
  const struct {
    DeviceId id;
    bool suitable;
  } cases[] = {
      {{3, 0, 0}, true},        {{3, -1, -1}, true},       {{3, -1, 0}, true},
      {{3, 0, -1}, true},       {{3, -2, 0}, false},       {{3, 0, -2}, false},
      {{3, INT_MIN, 0}, false}, {{3, 0, INT_MIN}, false},  {{3, 1, 0}, false},
      {{3, 0, 1}, false},       {{1, 0, 0}, false},        {{6, -1, -1}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_device_suitable(c.id), c.suitable)
        << c.id.api << ", " << c.id.platform << ", " << c.id.device;
  }
  EXPECT_EQ(device_handle({3, -1, -1}), device_handle({3, 0, 0}));
  // The platform lookup ignores the device index, so 7 does no harm here.
  EXPECT_EQ(platform_handle({3, -1, 7}), platform_ids().at(0));
  // Where is_device_suitable answers false for a bad index, the handle and description lookups
  // throw, so callers have to check an id first or be ready to catch.
  EXPECT_THROW(platform_handle({3, -2, 0}), std::out_of_range);
  EXPECT_THROW(platform_handle({3, 1, 0}), std::out_of_range);
  EXPECT_THROW(device_handle({3, 0, -2}), std::out_of_range);
  EXPECT_THROW(device_handle({3, 0, 1}), std::out_of_range);
  EXPECT_THROW(device_description({3, 0, 1}), std::out_of_range);
}

TEST_F(GPUDevicesTest, DescriptionIsTheBoardNameWhenTheDriverKnowsIt) {
  Device board = gpu("name a");
  board.board_name = "Board A";
  Device empty_board = gpu("name b");
  // An empty board name still counts as an answer, so the description is empty and does not fall
  // back to \"name b\".
  empty_board.board_name = "";
  use_fake_opencl(script_of({platform_of({board, empty_board, gpu("name c")})}));

  CapturedLog log(logging::LOG_WARNING);
  // The three devices tie in the sort, so the descriptions come in script order. Only the last has
  // no board name: the fake answers that query with CL_INVALID_VALUE, which is the -30 in the log,
  // and the description falls back to the device name.
  EXPECT_EQ(listed_names(), (std::vector<std::string>{"Board A", "", "name c"}));
  // The failed board-name query of the last device still leaves its trace.
  EXPECT_NE(log.take().find("halogen::RuntimeError: clGetDeviceInfo(object_, info_name, 0, 0, "
                            "&info_size) returned -30"),
            std::string::npos);
}

TEST_F(GPUDevicesTest, AFailedQueryWhileSortingEmptiesTheList) {
  Device failing = gpu("failing", "X");
  failing.clock_fails = true;
  // \"x\" and \"failing\" are in the same vendor class, so ordering them needs their clocks and
  // the failing query is reached. The good device on the first platform is lost as well: one
  // failure empties the whole list, not just its own platform.
  use_fake_opencl(
      script_of({platform_of({gpu("earlier")}), platform_of({gpu("x", "X"), failing})}));

  {
    CapturedLog log(logging::LOG_WARNING);
    EXPECT_TRUE(gpu_devices().empty());
    EXPECT_NE(log.take().find("halogen::RuntimeError: clGetDeviceInfo(object_, info_name, "
                              "sizeof(T), &info_value, 0) returned -33"),
              std::string::npos);
  }
  // gpu_devices() turns the failure into an empty list, while device_ids() lets it reach the
  // caller. CL_INVALID_DEVICE is the -33 seen in the log above.
  try {
    device_ids(platform_ids().at(1), CL_DEVICE_TYPE_GPU);
    ADD_FAILURE() << "no exception";
  } catch (const RuntimeError& error) {
    EXPECT_EQ(error.code(), CL_INVALID_DEVICE);
  }
}

TEST_F(GPUDevicesTest, AClockNeverComparedDoesNotMatter) {
  // The only Intel device is never compared by power, so its clock is not read.
  Device failing = gpu("intel", "Intel");
  failing.clock_fails = true;
  use_fake_opencl(script_of({platform_of({failing, gpu("nvidia", "NVIDIA")})}));
  EXPECT_EQ(listed_names(), (std::vector<std::string>{"nvidia", "intel"}));
}

// A driver that reports its live clock answers differently on every query;
// a sort that queries while it compares then sees a < b and b < a at once.
TEST_F(GPUDevicesTest, AClockThatChangesBetweenQueriesCannotUpsetTheSort) {
  std::vector<Device> devices;
  // Identical devices, so the drifting clock is the only thing that could reorder them.
  for (int i = 0; i < 24; ++i) devices.push_back(gpu(numbered(i)));
  Script script = script_of({platform_of(devices)});
  // Each clock query reads one lower than the query before it. Read once per device in script
  // order, the clocks run 1000, 999 and so on down to 977, which is already the sorted order.
  script.clock_drift = -1;
  use_fake_opencl(script);

  std::vector<cl_device_id> ordered = device_ids(platform_ids().at(0), CL_DEVICE_TYPE_GPU);
  EXPECT_EQ(ordered.size(), 24u);
  // A sort with a contradictory comparison can lose or repeat elements, or run out of bounds. The
  // set shows that each handle is there exactly once.
  EXPECT_EQ(std::set<cl_device_id>(ordered.begin(), ordered.end()).size(), 24u);
  // Has to be read before gpu_devices() below, whose discovery can query the clocks again and
  // raise the count.
  EXPECT_EQ(halogen_test::fake_opencl_record().clock_queries, 24) << "one query per device";

  const std::vector<DeviceId> listed = gpu_devices();
  ASSERT_EQ(listed.size(), 24u);
  for (int j = 0; j < 24; ++j) EXPECT_EQ(listed[j], (DeviceId{3, 0, j}));
}

TEST_F(GPUDevicesTest, DiscoveryRunsOnceAndNotBeforeTheLibraryLoads) {
  testing::reset_opencl_loader("/nonexistent/a.so", "/nonexistent/b.so");
  EXPECT_TRUE(gpu_devices().empty());

  // The library became loadable: the earlier call remembered nothing.
  halogen_test::rescript_fake_opencl(script_of({platform_of({gpu("a")})}));
  // Only the loader is reset. Forgetting the devices here as well would hide whether the failed
  // attempt had been remembered as an empty list.
  testing::reset_opencl_loader(FAKE_OPENCL_LIBRARY, "/nonexistent/b.so");
  EXPECT_EQ(gpu_devices(), (std::vector<DeviceId>{{3, 0, 0}}));

  // Found once, kept for the process: a device that comes later is not seen.
  halogen_test::rescript_fake_opencl(script_of({platform_of({gpu("a"), gpu("b")})}));
  // Only ids are compared. The new script has made the handles found earlier invalid, so these ids
  // must not be used to query a device at this point.
  EXPECT_EQ(gpu_devices(), (std::vector<DeviceId>{{3, 0, 0}}));
}

}  // namespace
}  // namespace halogen
