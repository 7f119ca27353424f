// OpenCL GPU devices: discovery, order, suitability and description. Every
// function that talks to OpenCL throws halogen::RuntimeError on a failed call
// unless it says otherwise. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "halogen/cl/device_id.h"
#include "halogen/cl/opencl.h"

namespace halogen {

// The suitable GPU devices, discovered on the first call after the OpenCL
// library loaded and kept for the process: for each platform in order except
// one named exactly "OpenCLOn12", each device of its ordered GPU list that
// is_device_suitable() accepts, as {3, platform index, device index} (the
// indices count skipped platforms and unsuitable devices, so they may have
// gaps). A failed OpenCL call during discovery leaves the list empty for the
// process (only its WARNING record remains). Empty, and nothing is
// remembered, while the library cannot be loaded.
std::vector<DeviceId> gpu_devices();

// True when `id` names, through OpenCL, a device of version 1.1 or later
// (CL_DEVICE_VERSION read as "OpenCL %d.%d") with a maximum allocation of at
// least 64 MiB and at least 16 KiB of local memory. False for another API,
// without the library, for an index below -1 and for positions past the end
// of the lists. Failed queries propagate.
bool is_device_suitable(const DeviceId& id);

// The text shown for a device: its CL_DEVICE_BOARD_NAME_AMD when the driver
// knows that query (used as read, even empty), else its CL_DEVICE_NAME.
// Throws std::out_of_range when `id` names no device.
std::string device_description(const DeviceId& id);

// The platform at `id`'s platform index. Throws std::out_of_range when there
// is none.
cl_platform_id platform_handle(const DeviceId& id);

// The device at `id`'s device index of that platform's ordered GPU list.
// Throws std::out_of_range when there is none.
cl_device_id device_handle(const DeviceId& id);

// How many OpenCL platforms there are and how many devices of any type they
// hold together: what a user needs to hear when no GPU device was found.
// {0, 0} while the library cannot be loaded or listing the platforms fails;
// a platform whose devices cannot be listed counts none.
struct DeviceCensus {
  size_t platforms = 0;
  size_t devices = 0;
};
DeviceCensus device_census();

// All platforms, in the order OpenCL reports them.
std::vector<cl_platform_id> platform_ids();

// The platform's devices of `type`, ordered by compare_devices (devices that
// compare equal keep the platform's order); empty when the platform has none
// (CL_DEVICE_NOT_FOUND). Every property is read before anything is
// reordered, once per device, so a failing query throws with no list and a
// driver whose answers change between queries cannot upset the sort.
std::vector<cl_device_id> device_ids(cl_platform_id platform, cl_device_type type);

// True when `a` is listed before `b`: the larger vendor class first (other
// vendors, NVIDIA, AMD, Intel last); within a class the larger product of
// maximum clock and compute units, taken as wrapping 32-bit unsigned values.
bool compare_devices(cl_device_id a, cl_device_id b);

// Vendor classes, used only for ordering.
constexpr int kVendorIntel = 0;
constexpr int kVendorAMD = 1;
constexpr int kVendorNVIDIA = 2;
constexpr int kVendorOther = 3;

// The class of the device's CL_DEVICE_VENDOR text, lower-cased: containing
// "intel", else "amd", else "nvidia", else other (tested in that order).
int vendor_class(cl_device_id device);

}  // namespace halogen
