/*
 * Checks the queries that sit above device discovery: API names, availability, device and platform
 * validity, descriptions and the JSON listing. Tests that need devices fill a Script and install
 * it with use_fake_opencl, which loads the fake library and drops the devices found before. That
 * has to come before the first query, because discovered devices are cached. The fixture resets
 * the loader and the cache after each test.
 */
#include "halogen/cl/compute_api.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "halogen/cl/fake_opencl_library.h"
#include "base/logging.h"

namespace halogen {
namespace {

using fake_opencl::Device;
using fake_opencl::Script;
using halogen_test::platform_of;
using halogen_test::use_fake_opencl;

const char kEmptyListing[] = "{\n  \"apis\": []\n}";

Device gpu(std::string name) {
  Device device;
  device.name = std::move(name);
  return device;
}

using ComputeAPITest = halogen_test::FakeOpenCLTest;

TEST_F(ComputeAPITest, NamesTheKnownAPIs) {
  EXPECT_EQ(compute_api_name(1), "CUDA");
  EXPECT_EQ(compute_api_name(2), "Metal");
  EXPECT_EQ(compute_api_name(3), "OpenCL");
  EXPECT_EQ(compute_api_name(6), "Vulkan");
  // These numbers lie between and around the known ids. The expected text is the one libstdc++
  // gives for a failed std::map::at, so this check depends on the standard library in use.
  for (ComputeAPI unknown : {0, 4, 5, 7, -1}) {
    try {
      compute_api_name(unknown);
      ADD_FAILURE() << unknown;
    } catch (const std::out_of_range& error) {
      EXPECT_STREQ(error.what(), "map::at");
    }
  }
  EXPECT_EQ(default_compute_api(), 3);
}

TEST_F(ComputeAPITest, OpenCLWithASuitableDeviceIsTheOnlyAvailableAPI) {
  Script script;
  script.platforms = {platform_of({gpu("g")})};
  use_fake_opencl(script);

  EXPECT_EQ(preferred_compute_api(), 3);
  EXPECT_EQ(available_compute_apis(), (std::vector<ComputeAPI>{3}));
  for (ComputeAPI api : {1, 2, 6}) {
    EXPECT_FALSE(is_compute_api_available(api)) << api;
    EXPECT_TRUE(compute_devices(api).empty()) << api;
  }
  EXPECT_TRUE(is_compute_api_available(3));
  EXPECT_EQ(compute_devices(3), (std::vector<DeviceId>{{3, 0, 0}}));

  // An index of -1 stands for index 0, so {3, -1, -1} names the single scripted device. Other
  // negative indices name nothing, and neither does an id of an API without devices.
  EXPECT_TRUE(is_compute_device_valid({3, -1, -1}));
  EXPECT_FALSE(is_compute_device_valid({3, -2, 0}));
  EXPECT_FALSE(is_compute_device_valid({1, 0, 0}));
  EXPECT_EQ(compute_device_description({3, -1, -1}), "g");
  // An id of an unavailable API gets an empty description here, not an exception.
  EXPECT_EQ(compute_device_description({1, 0, 0}), "");

  // The device index is not looked at; the platform index is.
  EXPECT_TRUE(is_compute_platform_valid({3, 0, 5}));
  EXPECT_TRUE(is_compute_platform_valid({3, -1, -9}));
  EXPECT_FALSE(is_compute_platform_valid({3, 1, 0}));
  EXPECT_FALSE(is_compute_platform_valid({3, -2, 0}));
  EXPECT_FALSE(is_compute_platform_valid({2, 0, 0}));
}

TEST_F(ComputeAPITest, NothingIsAvailableWithoutALibraryOrASuitableDevice) {
  // Version 1.0 is below the required 1.1, so the fake library loads and reports this device, but
  // discovery rejects it.
  Device old = gpu("old");
  old.version = "OpenCL 1.0";
  Script unsuitable;
  unsuitable.platforms = {platform_of({old})};

  // The first pass has no library to load, the second has one whose single device is unsuitable.
  // Callers must get the same answers in both.
  for (const bool library : {false, true}) {
    if (library) {
      use_fake_opencl(unsuitable);
    } else {
      // Resetting the loader and forgetting the devices are separate steps, and use_fake_opencl
      // does both for the other branch.
      testing::reset_opencl_loader("/nonexistent/libOpenCL.so", "/nonexistent/libOpenCL.so.1");
      testing::reset_device_cache();
    }
    EXPECT_EQ(preferred_compute_api(), 0) << library;
    EXPECT_TRUE(available_compute_apis().empty()) << library;
    EXPECT_FALSE(is_compute_api_available(3)) << library;
    EXPECT_TRUE(compute_devices(3).empty()) << library;
    EXPECT_FALSE(is_compute_device_valid({3, 0, 0})) << library;
    // In the second pass platform 0 does exist, but with no suitable device on it the id is still
    // not valid.
    EXPECT_FALSE(is_compute_platform_valid({3, 0, 0})) << library;
    EXPECT_EQ(compute_apis_json(), kEmptyListing) << library;
  }
}

TEST_F(ComputeAPITest, ListsTheDevicesAsJSONWithSortedKeys) {
  Script script;
  Device board = gpu("Device Name");
  board.board_name = "Board \"X\"";
  // The skipped platform keeps index 0, so both listed devices carry platform_id 1. The board name
  // wins over the device name and has its quotes escaped; \"Y\" has no board name and falls back
  // to its name.
  script.platforms = {platform_of({gpu("skipped")}, "OpenCLOn12"), platform_of({board, gpu("Y")})};
  use_fake_opencl(script);

  EXPECT_EQ(compute_apis_json(),
            "{\n"
            "  \"apis\": [\n"
            "    {\n"
            "      \"devices\": [\n"
            "        {\n"
            "          \"description\": \"Board \\\"X\\\"\",\n"
            "          \"device_id\": 0,\n"
            "          \"platform_id\": 1\n"
            "        },\n"
            "        {\n"
            "          \"description\": \"Y\",\n"
            "          \"device_id\": 1,\n"
            "          \"platform_id\": 1\n"
            "        }\n"
            "      ],\n"
            "      \"id\": 3,\n"
            "      \"name\": \"OpenCL\"\n"
            "    }\n"
            "  ]\n"
            "}");
}

TEST_F(ComputeAPITest, ADescriptionThatIsNotUTF8IsLeftOut) {
  Script script;
  // The bytes 0xff and 0xfe cannot occur in UTF-8. The device must still be listed with its two
  // ids, just without the description key. The space after \xfe also ends the escape, which would
  // otherwise take in any hex digits that follow.
  script.platforms = {platform_of({gpu("bad \xff\xfe name")})};
  use_fake_opencl(script);

  EXPECT_EQ(compute_apis_json(),
            "{\n"
            "  \"apis\": [\n"
            "    {\n"
            "      \"devices\": [\n"
            "        {\n"
            "          \"device_id\": 0,\n"
            "          \"platform_id\": 0\n"
            "        }\n"
            "      ],\n"
            "      \"id\": 3,\n"
            "      \"name\": \"OpenCL\"\n"
            "    }\n"
            "  ]\n"
            "}");
}

}  // namespace
}  // namespace halogen
