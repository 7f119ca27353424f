/*
 * Keeps chosen work-group sizes in nested maps, from interface name to workload to kernel, and
 * converts them to and from JSON. lookup() and store() work under the name last given to
 * set_workload(), so that call must come before them. save() writes the result of to_json(), while
 * load() parses a file and hands it to from_json(), which merges straight into the live maps; a
 * size from the file replaces the one held for the same kernel.
 */
#include "thorium/optimizer_cache.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>

#include "base/logging.h"

namespace thorium {
namespace {

constexpr const char kParseWarning[] = "Could not parse optimizer cache";

// A size from a file is used as a work-group dimension as it stands, so only
// values a device could accept are taken: 1 up to the signed 32-bit limit.
bool read_size(const json::Value& element, size_t* out) {
  if (element.empty() || element.type() != JSON_INTEGER) return false;
  long value = element.get<long>();
  if (value < 1 || value > std::numeric_limits<int32_t>::max()) return false;
  *out = static_cast<size_t>(value);
  return true;
}

bool is_object(const json::Value& value) {
  return !value.empty() && value.type() == JSON_OBJECT;
}

}  // namespace

OptimizerCache& OptimizerCache::instance() {
  // Only the pointer is static, so no destructor runs at exit and other static destructors can
  // still use the cache.
  static OptimizerCache* cache = new OptimizerCache();
  return *cache;
}

// These strings are the top-level keys of the file, so respelling one makes lookup() miss the
// sizes saved before.
std::string OptimizerCache::api_name(GPUAPI api) {
  switch (api) {
    case Vulkan:
      return "Vulkan";
    case OpenCL:
      return "OpenCL";
    case Metal:
      return "Metal";
    case CUDA:
      return "CUDA";
  }
  LOG(ERROR) << "Unsupported GPU API";
  THORIUM_CHECK(false);
}

bool OptimizerCache::lookup(GPUAPI api, const std::string& kernel, LocalSize* out) const {
  auto by_api = cache_.find(api_name(api));
  if (by_api == cache_.end()) return false;
  auto by_workload = by_api->second.find(workload_);
  if (by_workload == by_api->second.end()) return false;
  auto by_kernel = by_workload->second.find(kernel);
  if (by_kernel == by_workload->second.end()) return false;
  *out = by_kernel->second;
  return true;
}

void OptimizerCache::store(GPUAPI api, const std::string& kernel, const LocalSize& size) {
  cache_[api_name(api)][workload_][kernel] = size;
}

json::Value OptimizerCache::to_json() const {
  // Each level is filled before it is attached to its parent. A size of 64, 4, 1 for kernel "blur"
  // in workload "resize" on OpenCL becomes {"OpenCL": {"resize": {"blur": [64, 4, 1]}}}.
  json::Value root = json::Value::object();
  for (const auto& [api, workloads] : cache_) {
    json::Value api_value = json::Value::object();
    for (const auto& [workload, kernels] : workloads) {
      json::Value workload_value = json::Value::object();
      for (const auto& [kernel, size] : kernels) {
        json::Value sizes = json::Value::array();
        for (size_t dimension : size) sizes.append(json::Value(static_cast<int>(dimension)));
        workload_value.set_value(kernel, sizes);
      }
      api_value.set_value(workload, workload_value);
    }
    root.set_value(api, api_value);
  }
  return root;
}

bool OptimizerCache::from_json(const json::Value& value) {
  if (!is_object(value)) {
    LOG(WARNING) << kParseWarning;
    return false;
  }
  for (const std::string& api : value.keys()) {
    json::Value workloads = value[api];
    if (!is_object(workloads)) {
      LOG(WARNING) << kParseWarning;
      return false;
    }
    for (const std::string& workload : workloads.keys()) {
      json::Value kernels = workloads[workload];
      if (!is_object(kernels)) {
        LOG(WARNING) << kParseWarning;
        return false;
      }
      for (const std::string& kernel : kernels.keys()) {
        json::Value leaf = kernels[kernel];
        // A leaf of [64, 0, 1] gets as far as size[0] = 64 and fails on the second element, but
        // only this local has changed; the map is written after all three pass.
        LocalSize size{};
        bool valid = !leaf.empty() && leaf.type() == JSON_ARRAY && leaf.size() == 3;
        for (size_t i = 0; valid && i < 3; ++i) valid = read_size(leaf[i], &size[i]);
        if (!valid) {
          LOG(WARNING) << kParseWarning;
          return false;
        }
        // The interface name is taken as written: one that api_name() never returns is kept and
        // saved again, but no lookup() finds it.
        cache_[api][workload][kernel] = size;
      }
    }
  }
  return true;
}

bool OptimizerCache::save(const std::string& path) const {
  std::ofstream file(path, std::ios::out | std::ios::trunc);
  if (!file) {
    LOG(WARNING) << "Could not open file to save optimizer cache";
    return false;
  }
  // Writes every interface and workload held, not just the current one. Entries in the old file
  // survive only if load() merged them earlier.
  file << to_json().dump();
  return true;
}

bool OptimizerCache::load(const std::string& path) {
  std::ifstream file(path);
  if (!file) {
    LOG(WARNING) << "Could not open file to load optimizer cache";
    return false;
  }
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  json::Value parsed;
  try {
    // Parsing finishes before the merge starts, so malformed text changes nothing in the cache.
    parsed = json::parse(text);
  } catch (const std::runtime_error&) {
    LOG(WARNING) << kParseWarning;
    return false;
  }
  return from_json(parsed);
}

}  // namespace thorium
