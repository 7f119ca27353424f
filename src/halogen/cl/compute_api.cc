/*
 * Answers which compute APIs can be used on this machine and lists their devices. Four are known
 * by name, but the preferred API, the available list and the JSON listing all rest on one test of
 * OpenCL. Questions about a device check its API identifier first and then go to the device
 * functions, which look it up by position.
 */
#include "halogen/cl/compute_api.h"

#include <jansson.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

#include "base/json.h"
#include "halogen/cl/gpu_devices.h"
#include "halogen/cl/opencl_library.h"

namespace halogen {
namespace {

// The order here is also the order of available_compute_apis() and of the JSON array.
const std::vector<ComputeAPI>& known_compute_apis() {
  static const std::vector<ComputeAPI> apis = {kComputeAPICUDA, kComputeAPIMetal,
                                               kComputeAPIOpenCL, kComputeAPIVulkan};
  return apis;
}

const std::map<ComputeAPI, std::string>& compute_api_names() {
  static const std::map<ComputeAPI, std::string> names = {{kComputeAPICUDA, "CUDA"},
                                                          {kComputeAPIMetal, "Metal"},
                                                          {kComputeAPIOpenCL, "OpenCL"},
                                                          {kComputeAPIVulkan, "Vulkan"}};
  return names;
}

// The load is tested first, so a machine without the library never reaches the device search. The
// first call may run the whole discovery; later ones use its cached list.
bool opencl_usable() { return load_opencl() && !gpu_devices().empty(); }

json::Value device_listing(const DeviceId& id) {
  json::Value device = json::Value::object();
  device.set_value("platform_id", json::Value(id.platform));
  device.set_value("device_id", json::Value(id.device));
  // A description that is not UTF-8 cannot be a JSON string.
  json::Value description(compute_device_description(id));
  if (!description.empty()) device.set_value("description", description);
  return device;
}

}  // namespace

ComputeAPI default_compute_api() { return kComputeAPIOpenCL; }

ComputeAPI preferred_compute_api() { return opencl_usable() ? kComputeAPIOpenCL : 0; }

std::vector<ComputeAPI> available_compute_apis() {
  std::vector<ComputeAPI> available;
  for (ComputeAPI api : known_compute_apis()) {
    if (is_compute_api_available(api)) available.push_back(api);
  }
  return available;
}

bool is_compute_api_available(ComputeAPI api) {
  return api == kComputeAPIOpenCL && opencl_usable();
}

std::string compute_api_name(ComputeAPI api) { return compute_api_names().at(api); }

std::vector<DeviceId> compute_devices(ComputeAPI api) {
  if (api != kComputeAPIOpenCL) return {};
  return gpu_devices();
}

// An OpenCL position that names no device does not give an empty text: the lookup throws
// std::out_of_range.
std::string compute_device_description(const DeviceId& id) {
  if (id.api != kComputeAPIOpenCL) return std::string();
  return device_description(id);
}

bool is_compute_device_valid(const DeviceId& id) {
  if (id.api != kComputeAPIOpenCL) return false;
  return is_device_suitable(id);
}

bool is_compute_platform_valid(const DeviceId& id) {
  // A platform without a suitable GPU is still valid as long as another platform has one. With two
  // platforms, -1, 0 and 1 pass and 2 does not.
  if (id.api != kComputeAPIOpenCL || !opencl_usable()) return false;
  std::optional<size_t> index = resolve_index(id.platform);
  return index && *index < platform_ids().size();
}

std::string compute_apis_json() {
  json::Value apis = json::Value::array();
  for (ComputeAPI api : available_compute_apis()) {
    json::Value entry = json::Value::object();
    json::Value devices = json::Value::array();
    for (const DeviceId& id : compute_devices(api)) devices.append(device_listing(id));
    entry.set_value("devices", devices);
    entry.set_value("id", json::Value(api));
    entry.set_value("name", json::Value(compute_api_name(api)));
    apis.append(entry);
  }
  json::Value root = json::Value::object();
  root.set_value("apis", apis);

  // json_dumps() hands over a malloc'ed buffer, so it is released with free, also when copying it
  // into the string throws.
  std::unique_ptr<char, decltype(&std::free)> text(
      json_dumps(root.node(), JSON_INDENT(2) | JSON_SORT_KEYS), &std::free);
  if (!text) throw std::runtime_error("json_dumps() returned nullptr");
  return std::string(text.get());
}

}  // namespace halogen
