/*
 * Finds the GPU devices fit for use and turns positions (platform index, device index) back into
 * OpenCL handles. Discovery walks the platforms, orders the GPUs of each by vendor class and
 * computing power, and caches the positions that pass the suitability test. Lookups enumerate and
 * order again, so a position keeps its meaning only while the driver reports the same devices and
 * both paths use the same ordering. The cache is shared by all callers and has no lock.
 */
#include "halogen/cl/gpu_devices.h"

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <numeric>
#include <optional>
#include <stdexcept>

#include "base/string_util.h"
#include "halogen/cl/exception.h"
#include "halogen/cl/opencl_info.h"
#include "halogen/cl/opencl_library.h"
#include "halogen/cl/testing.h"

namespace halogen {
namespace {

// A device exactly at either limit, 64 MiB for one allocation or 16 KiB of local memory, is
// accepted.
constexpr cl_ulong kMinimumAllocation = 64ull << 20;
constexpr cl_ulong kMinimumLocalMemory = 16ull << 10;

// The flag is separate from the list because an empty list is a valid result that must not start
// another search.
struct DeviceCache {
  std::vector<DeviceId> devices;
  bool discovered = false;
};

DeviceCache& device_cache() {
  static DeviceCache cache;
  return cache;
}

// Clock times compute units (queried in that order) as 32-bit unsigned
// values: a product past 2^32 wraps, and ranks by what is left.
uint32_t clock_times_units(cl_device_id device) {
  uint32_t clock = device_info_uint(device, CL_DEVICE_MAX_CLOCK_FREQUENCY);
  uint32_t units = device_info_uint(device, CL_DEVICE_MAX_COMPUTE_UNITS);
  return clock * units;
}

// A position that names nothing gives nullopt, while a failing OpenCL call still throws
// RuntimeError.
std::optional<cl_platform_id> find_platform(const DeviceId& id) {
  std::optional<size_t> index = resolve_index(id.platform);
  if (!index) return std::nullopt;
  std::vector<cl_platform_id> platforms = platform_ids();
  if (*index >= platforms.size()) return std::nullopt;
  return platforms[*index];
}

std::optional<cl_device_id> find_device(const DeviceId& id) {
  std::optional<size_t> index = resolve_index(id.device);
  if (!index) return std::nullopt;
  std::optional<cl_platform_id> platform = find_platform(id);
  if (!platform) return std::nullopt;
  // This has to be the same ordered GPU list that discover() numbers; another device type would
  // shift the positions.
  std::vector<cl_device_id> devices = device_ids(*platform, CL_DEVICE_TYPE_GPU);
  if (*index >= devices.size()) return std::nullopt;
  return devices[*index];
}

// Orders the list as compare_devices would, from keys read once per device
// before anything moves. Clock and units are read only for devices that
// share their vendor class with another, the only ones compare_devices would
// ever query them for.
void order_devices(std::vector<cl_device_id>& devices) {
  struct Key {
    int vendor;
    uint32_t power;
  };
  std::vector<Key> keys;
  keys.reserve(devices.size());
  for (cl_device_id device : devices) keys.push_back({vendor_class(device), 0});
  for (size_t i = 0; i < devices.size(); ++i) {
    // The address test keeps a key from matching itself. A device alone in its class keeps power
    // 0, which is harmless because the vendor class decides each of its comparisons.
    bool shared = std::any_of(keys.begin(), keys.end(), [&](const Key& other) {
      return &other != &keys[i] && other.vendor == keys[i].vendor;
    });
    if (shared) keys[i].power = clock_times_units(devices[i]);
  }

  // Sorts positions instead of handles, so each index stays tied to its key. Keys (vendor 1, power
  // 10), (2, 5), (1, 30) give the order 1, 2, 0; devices with equal keys stay in the driver's
  // order.
  std::vector<size_t> order(devices.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (keys[a].vendor != keys[b].vendor) return keys[a].vendor > keys[b].vendor;
    return keys[a].power > keys[b].power;
  });
  std::vector<cl_device_id> ordered;
  ordered.reserve(devices.size());
  for (size_t index : order) ordered.push_back(devices[index]);
  devices = std::move(ordered);
}

std::vector<DeviceId> discover() {
  std::vector<DeviceId> found;
  try {
    std::vector<cl_platform_id> platforms = platform_ids();
    // A skipped platform still uses up its index: if platform 0 is skipped, the next one is
    // recorded as 1, which is where find_platform() looks for it.
    for (size_t i = 0; i < platforms.size(); ++i) {
      // The platform that layers OpenCL over another API: its devices are
      // reached more directly through their own platforms.
      if (platform_info_string(platforms[i], CL_PLATFORM_NAME) == "OpenCLOn12") continue;
      std::vector<cl_device_id> devices = device_ids(platforms[i], CL_DEVICE_TYPE_GPU);
      for (size_t j = 0; j < devices.size(); ++j) {
        // The index counts unsuitable devices too, so when device 0 is rejected the next one is
        // still recorded as 1.
        DeviceId id{kComputeAPIOpenCL, static_cast<int32_t>(i), static_cast<int32_t>(j)};
        if (is_device_suitable(id)) found.push_back(id);
      }
    }
  } catch (const RuntimeError&) {
    // One failing call drops the devices already accepted from earlier platforms as well, and
    // gpu_devices() then caches the empty list.
    found.clear();
  }
  return found;
}

}  // namespace

std::vector<DeviceId> gpu_devices() {
  DeviceCache& cache = device_cache();
  if (!cache.discovered) {
    // A failed load is not recorded as a discovery, so a later call asks load_opencl() again.
    if (!load_opencl()) return {};
    cache.devices = discover();
    cache.discovered = true;
  }
  return cache.devices;
}

bool is_device_suitable(const DeviceId& id) {
  if (id.api != kComputeAPIOpenCL || !load_opencl()) return false;
  std::optional<cl_device_id> device = find_device(id);
  if (!device) return false;

  std::string version = device_info_string(*device, CL_DEVICE_VERSION);
  int major = 0;
  int minor = 0;
  // Text after the two numbers is ignored: "OpenCL 1.2 xyz" yields 1 and 2. A version without both
  // numbers makes the device unsuitable.
  if (std::sscanf(version.c_str(), "OpenCL %d.%d", &major, &minor) != 2) return false;
  // The minor number matters only for major version 1: 1.0 is refused, 1.1 and 2.0 pass.
  if (major < 1 || (major == 1 && minor < 1)) return false;

  if (device_info_ulong(*device, CL_DEVICE_MAX_MEM_ALLOC_SIZE) < kMinimumAllocation) return false;
  return device_info_ulong(*device, CL_DEVICE_LOCAL_MEM_SIZE) >= kMinimumLocalMemory;
}

std::string device_description(const DeviceId& id) {
  // Resolved outside the try block, so that a failed lookup is not mistaken for an unknown board
  // name.
  cl_device_id device = device_handle(id);
  try {
    return device_info_string(device, CL_DEVICE_BOARD_NAME_AMD);
  } catch (const RuntimeError&) {
    // Only one vendor's drivers know the board name.
    return device_info_string(device, CL_DEVICE_NAME);
  }
}

cl_platform_id platform_handle(const DeviceId& id) {
  std::optional<cl_platform_id> platform = find_platform(id);
  if (!platform) {
    throw std::out_of_range("No OpenCL platform at index " + std::to_string(id.platform));
  }
  return *platform;
}

// A platform index that names nothing ends in the same exception, since find_device() returns
// nullopt for both cases.
cl_device_id device_handle(const DeviceId& id) {
  std::optional<cl_device_id> device = find_device(id);
  if (!device) {
    throw std::out_of_range("No OpenCL GPU device at index " + std::to_string(id.device) +
                            " of platform " + std::to_string(id.platform));
  }
  return *device;
}

// Counts without ordering or suitability tests, and skips no platform by name. It calls OpenCL
// directly instead of through platform_ids(), so a failing call lowers the counts rather than
// throwing.
DeviceCensus device_census() {
  DeviceCensus census;
  if (!load_opencl()) return census;
  cl_uint platform_count = 0;
  if (clGetPlatformIDs(0, nullptr, &platform_count) != CL_SUCCESS || platform_count == 0)
    return census;
  std::vector<cl_platform_id> platforms(platform_count, nullptr);
  if (clGetPlatformIDs(platform_count, platforms.data(), nullptr) != CL_SUCCESS) return census;
  census.platforms = platforms.size();
  for (cl_platform_id platform : platforms) {
    cl_uint count = 0;
    if (clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 0, nullptr, &count) == CL_SUCCESS)
      census.devices += count;
  }
  return census;
}

std::vector<cl_platform_id> platform_ids() {
  cl_uint count = 0;
  cl_int status = clGetPlatformIDs(0, nullptr, &count);
  if (status != CL_SUCCESS) throw RuntimeError(status, "clGetPlatformIDs(0, 0, &num_platforms)");
  std::vector<cl_platform_id> platforms(count, nullptr);
  // OpenCL rejects a request for zero entries; there is nothing to fetch.
  if (count == 0) return platforms;
  status = clGetPlatformIDs(count, platforms.data(), nullptr);
  if (status != CL_SUCCESS) {
    throw RuntimeError(status,
                       "clGetPlatformIDs(num_platforms, (cl_platform_id*)platforms.data(), 0)");
  }
  return platforms;
}

std::vector<cl_device_id> device_ids(cl_platform_id platform, cl_device_type type) {
  cl_uint count = 0;
  cl_int status = clGetDeviceIDs(platform, type, 0, nullptr, &count);
  // OpenCL reports a platform without matching devices as an error. Throwing here would let one
  // platform without a GPU empty the whole discovery.
  if (status == CL_DEVICE_NOT_FOUND) return {};
  if (status != CL_SUCCESS) throw RuntimeError(status, "clGetDeviceIDs");
  std::vector<cl_device_id> devices(count, nullptr);
  if (count == 0) return devices;
  status = clGetDeviceIDs(platform, type, count, devices.data(), nullptr);
  if (status != CL_SUCCESS) throw RuntimeError(status, "clGetDeviceIDs");
  // A single device needs no order, which saves its vendor query.
  if (devices.size() > 1) order_devices(devices);
  return devices;
}

// True when `a` goes before `b`, false for equals, as a strict ordering requires. order_devices()
// applies the same rule to stored keys, so a change to one has to be made in the other.
bool compare_devices(cl_device_id a, cl_device_id b) {
  int class_a = vendor_class(a);
  int class_b = vendor_class(b);
  if (class_a != class_b) return class_a > class_b;
  uint32_t power_a = clock_times_units(a);
  uint32_t power_b = clock_times_units(b);
  return power_a > power_b;
}

// The first match wins, so a vendor text containing both "intel" and "amd" counts as Intel.
// Devices with a higher class value are listed first.
int vendor_class(cl_device_id device) {
  std::string vendor = base::downcase(device_info_string(device, CL_DEVICE_VENDOR));
  if (vendor.find("intel") != std::string::npos) return kVendorIntel;
  if (vendor.find("amd") != std::string::npos) return kVendorAMD;
  if (vendor.find("nvidia") != std::string::npos) return kVendorNVIDIA;
  return kVendorOther;
}

namespace testing {

// Clears the flag along with the list, so the next gpu_devices() call searches again.
void reset_device_cache() { device_cache() = DeviceCache{}; }

}  // namespace testing
}  // namespace halogen
