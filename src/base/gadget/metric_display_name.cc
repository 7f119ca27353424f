/*
 * Maps metric identifiers to message keys and, through the string table, to label texts. The rows
 * come from fixed lists: one carries explicit identifiers, the others take theirs from a first
 * number and a position. They are gathered once into a table sorted by identifier, which lookups
 * search by halving. The name lookup goes through the key lookup, so an identifier without a row
 * ends as an empty string in both. The key table is fixed after its first use, while label texts
 * are asked for again on each call.
 */
#include "base/gadget/metric_display_name.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/string_table.h"

namespace base {
namespace {

using KeyTable = std::vector<std::pair<int32_t, std::string>>;

// Machine facts 1-92 that have a key (35-37, 50, 55, 60, 65 and 83-86 have
// none); the rows of 93-116 are made from kClusterKeySuffixes.
const std::pair<int32_t, const char*> kMachineFactKeys[] = {
    {1, "sysinfo_platform"},
    {2, "sysinfo_compiler"},
    {3, "sysinfo_os"},
    {4, "sysinfo_modelid"},
    {5, "sysinfo_model"},
    {6, "sysinfo_motherboard"},
    {7, "sysinfo_processorid"},
    {8, "sysinfo_processorbrand"},
    {9, "sysinfo_processor"},
    {10, "sysinfo_processorcodename"},
    {11, "sysinfo_processorpackage"},
    {12, "sysinfo_threads"},
    {13, "sysinfo_cores"},
    {14, "sysinfo_processors"},
    {15, "sysinfo_processorfrequency"},
    {16, "sysinfo_processorstockfrequency"},
    {17, "sysinfo_processorl1i"},
    {18, "sysinfo_processorl1icount"},
    {19, "sysinfo_processorl1d"},
    {20, "sysinfo_processorl1dcount"},
    {21, "sysinfo_processorl2"},
    {22, "sysinfo_processorl2count"},
    {23, "sysinfo_processorl3"},
    {24, "sysinfo_processorl3count"},
    {25, "sysinfo_processorl4"},
    {26, "sysinfo_processorl4count"},
    {27, "sysinfo_busfrequency"},
    {28, "sysinfo_busstockfrequency"},
    {29, "sysinfo_memory_size"},
    {30, "sysinfo_memory_type"},
    {31, "sysinfo_bios"},
    {32, "sysinfo_northbridge"},
    {33, "sysinfo_southbridge"},
    {34, "sysinfo_gpu1"},
    {38, "sysinfo_chassis_manufacturer"},
    {39, "sysinfo_chassis_type"},
    {40, "sysinfo_power_mode"},
    {41, "sysinfo_build"},
    {42, "sysinfo_build_tags"},
    {43, "sysinfo_secure"},
    {44, "sysinfo_governor"},
    {45, "sysinfo_cluster_count"},
    {46, "sysinfo_cluster1_description"},
    {47, "sysinfo_cluster1_cores"},
    {48, "sysinfo_cluster1_minimum_frequency"},
    {49, "sysinfo_cluster1_maximum_frequency"},
    {51, "sysinfo_cluster2_description"},
    {52, "sysinfo_cluster2_cores"},
    {53, "sysinfo_cluster2_minimum_frequency"},
    {54, "sysinfo_cluster2_maximum_frequency"},
    {56, "sysinfo_cluster3_description"},
    {57, "sysinfo_cluster3_cores"},
    {58, "sysinfo_cluster3_minimum_frequency"},
    {59, "sysinfo_cluster3_maximum_frequency"},
    {61, "sysinfo_cluster4_description"},
    {62, "sysinfo_cluster4_cores"},
    {63, "sysinfo_cluster4_minimum_frequency"},
    {64, "sysinfo_cluster4_maximum_frequency"},
    {66, "sysinfo_cpu_minimum_multiplier"},
    {67, "sysinfo_cpu_maximum_multiplier"},
    {68, "sysinfo_cpu_minimum_frequency"},
    {69, "sysinfo_cpu_maximum_frequency"},
    {70, "sysinfo_power_plan"},
    {71, "sysinfo_screen_width"},
    {72, "sysinfo_screen_height"},
    {73, "sysinfo_screen_scale"},
    {74, "sysinfo_os_release_id"},
    {75, "sysinfo_memory_clock_frequency"},
    {76, "sysinfo_memory_number_of_channels"},
    {77, "sysinfo_memory_cas_latency"},
    {78, "sysinfo_memory_ras_to_cas_delay"},
    {79, "sysinfo_memory_ras_precharge"},
    {80, "sysinfo_memory_cycle_time"},
    {81, "sysinfo_memory_bank_cycle_time"},
    {82, "sysinfo_memory_command_rate"},
    {87, "sysinfo_memory_transfer_rate"},
    {88, "sysinfo_compiler_name"},
    {89, "sysinfo_cpu_frequency_mhz"},
    {90, "sysinfo_kernel"},
    {91, "sysinfo_gpu_core_count"},
    {92, "sysinfo_numa_nodes"},
};

// From 93: six rows per cluster, K being the cluster's digit.
constexpr const char* kClusterKeySuffixes[] = {
    "threads", "performance_level", "l1i_cache", "l1d_cache", "l2_cache", "l3_cache",
};

// One key per identifier from the group's first, in identifier order.
constexpr const char* kOpenCLKeys[] = {
    "platform_vendor", "platform_name", "platform_version", "platform_extensions",
    "device_vendor", "device_name", "device_version", "device_global_mem_cache_size",
    "device_global_mem_cache_type", "device_extensions", "device_global_mem_cacheline_size",
    "device_global_mem_size", "device_host_unified_memory", "device_image_support",
    "device_image2d_max_height", "device_image2d_max_width", "device_image_max_buffer_size",
    "device_local_mem_size", "device_local_mem_type", "device_max_clock_frequency",
    "device_max_compute_units", "device_max_mem_alloc_size", "device_max_samplers",
    "device_max_work_group_size", "device_max_work_item_dimensions",
    "device_native_vector_width_char", "device_native_vector_width_short",
    "device_native_vector_width_int", "device_native_vector_width_long",
    "device_native_vector_width_float", "device_native_vector_width_double",
    "device_native_vector_width_half", "device_preferred_vector_width_char",
    "device_preferred_vector_width_short", "device_preferred_vector_width_int",
    "device_preferred_vector_width_long", "device_preferred_vector_width_float",
    "device_preferred_vector_width_double", "device_preferred_vector_width_half",
    "device_board_name_amd", "device_type", "device_driver_version",
    "device_image_formats_read_only", "device_image_formats_write_only",
    "device_image_formats_read_write",
};

// The position decides the identifier: entry 0 is 3000 and the last of the 86 is 3085. A new key
// belongs at the end, since one put in the middle would move each later key to the next number and
// so give metrics their neighbour's label.
constexpr const char* kCudaKeys[] = {
    "name", "total_memory", "max_threads_per_block", "max_block_dim_x", "max_block_dim_y",
    "max_block_dim_z", "max_grid_dim_x", "max_grid_dim_y", "max_grid_dim_z",
    "max_shared_memory_per_block", "total_constant_memory", "warp_size", "max_pitch",
    "max_registers_per_block", "clock_rate", "texture_alignment", "multiprocessor_count",
    "kernel_exec_timeout", "integrated", "can_map_host_memory", "compute_mode",
    "maximum_texture1d_width", "maximum_texture2d_width", "maximum_texture2d_height",
    "maximum_texture3d_width", "maximum_texture3d_height", "maximum_texture3d_depth",
    "maximum_texture2d_layered_width", "maximum_texture2d_layered_height",
    "maximum_texture2d_layered_layers", "surface_alignment", "concurrent_kernels",
    "ecc_enabled", "pci_bus_id", "pci_device_id", "tcc_driver", "memory_clock_rate",
    "global_memory_bus_width", "l2_cache_size", "max_threads_per_multiprocessor",
    "async_engine_count", "unified_addressing", "maximum_texture1d_layered_width",
    "maximum_texture1d_layered_layers", "maximum_texture2d_gather_width",
    "maximum_texture2d_gather_height", "maximum_texture3d_width_alternate",
    "maximum_texture3d_height_alternate", "maximum_texture3d_depth_alternate", "pci_domain_id",
    "texture_pitch_alignment", "maximum_texturecubemap_width",
    "maximum_texturecubemap_layered_width", "maximum_texturecubemap_layered_layers",
    "maximum_surface1d_width", "maximum_surface2d_width", "maximum_surface2d_height",
    "maximum_surface3d_width", "maximum_surface3d_height", "maximum_surface3d_depth",
    "maximum_surface1d_layered_width", "maximum_surface1d_layered_layers",
    "maximum_surface2d_layered_width", "maximum_surface2d_layered_height",
    "maximum_surface2d_layered_layers", "maximum_surfacecubemap_width",
    "maximum_surfacecubemap_layered_width", "maximum_surfacecubemap_layered_layers",
    "maximum_texture1d_linear_width", "maximum_texture2d_linear_width",
    "maximum_texture2d_linear_height", "maximum_texture2d_linear_pitch",
    "maximum_texture2d_mipmapped_width", "maximum_texture2d_mipmapped_height",
    "compute_capability_major", "compute_capability_minor",
    "maximum_texture1d_mipmapped_width", "stream_priorities_supported",
    "global_l1_cache_supported", "local_l1_cache_supported",
    "max_shared_memory_per_multiprocessor", "max_registers_per_multiprocessor",
    "managed_memory", "multi_gpu_board", "multi_gpu_board_group_id", "driver_version",
};

// Twelve keys for 4000 to 4011, so "device_gpu_cores" at position 7 is metric 4007. The entries
// leave out the prefix "sysinfo_metal_", which add_group puts in front.
constexpr const char* kMetalKeys[] = {
    "device_name", "device_max_threads_per_threadgroup_width",
    "device_max_threads_per_threadgroup_height", "device_max_threads_per_threadgroup_depth",
    "device_headless", "device_low_power", "device_depth24stencil8_format_supported",
    "device_gpu_cores", "device_maximum_transfer_rate", "device_recommended_maximum_wss",
    "device_removable", "device_unified_memory",
};

// Nineteen keys for 5000 to 5018. Some entries, such as "device_name", also stand in other lists;
// the prefix of the group keeps the finished keys apart.
constexpr const char* kVulkanKeys[] = {
    "device_name", "device_vendor", "api_version", "device_version",
    "max_compute_work_group_x", "max_compute_work_group_y", "max_compute_work_group_z",
    "max_compute_work_group_size_x", "max_compute_work_group_size_y",
    "max_compute_work_group_size_z", "max_image_dimension_1d", "max_image_dimension_2d",
    "max_image_dimension_3d", "max_uniform_buffer_range", "max_storage_buffer_range",
    "staging_buffer_required", "supported_image_format_dst", "supported_image_format_src",
    "driver_version_string",
};

// From 10003: four rows per accelerator device, K being the device's digit.
constexpr const char* kAcceleratorKeySuffixes[] = {"name", "version", "feature_level", "type"};

// Appends one row per list entry: the identifier is `first` plus the position, the key is `prefix`
// and the entry joined. N is deduced from the array, so a longer list needs no other change here,
// but it must end before the next group's first identifier. With 2000 and "sysinfo_opencl_",
// position 5 gives 2005 and "sysinfo_opencl_device_name".
template <size_t N>
void add_group(KeyTable& table, int32_t first, const char* prefix, const char* const (&names)[N]) {
  // The prefix becomes a std::string first, because two character pointers cannot be added.
  for (size_t i = 0; i < N; ++i)
    table.emplace_back(first + static_cast<int32_t>(i), std::string(prefix) + names[i]);
}

// Collects 81 machine facts, 24 cluster rows, the device groups and the single rows between them.
// Identifiers must be unique across all of these, because metric_display_key looks at only the
// first row with a given number.
KeyTable build_key_table() {
  KeyTable table;
  for (const auto& [id, key] : kMachineFactKeys) table.emplace_back(id, key);
  // Clusters count from 1 in the key but from 0 in the arithmetic, hence k - 1. Cluster 2, row 3
  // is 93 + 6 + 3 = 102, "sysinfo_cluster2_l1d_cache"; cluster 4, row 5 ends the run at 116.
  for (int32_t k = 1; k <= 4; ++k) {
    // The bound and the factor 6 must both match the length of kClusterKeySuffixes: a larger bound
    // would read past the list, and a smaller factor would give two clusters the same identifiers.
    for (int32_t row = 0; row < 6; ++row)
      table.emplace_back(93 + 6 * (k - 1) + row,
                         fmt::format("sysinfo_cluster{}_{}", k, kClusterKeySuffixes[row]));
  }
  table.emplace_back(1000, "sysinfo_gpu_device_name");
  // These groups start 1000 apart, so a list can hold 1000 entries before it runs into the next
  // group's numbers.
  add_group(table, 2000, "sysinfo_opencl_", kOpenCLKeys);
  add_group(table, 3000, "sysinfo_cuda_device_", kCudaKeys);
  add_group(table, 4000, "sysinfo_metal_", kMetalKeys);
  add_group(table, 5000, "sysinfo_vulkan_", kVulkanKeys);
  table.emplace_back(10000, "sysinfo_ai_framework");
  table.emplace_back(10001, "sysinfo_inference_backend");
  // Device 1 takes 10003 to 10006, and device 6 ends at 10003 + 4 * 5 + 3 = 10026,
  // "sysinfo_nnapi_device6_type". Nothing is added for 10002, so that number has no key.
  for (int32_t k = 1; k <= 6; ++k) {
    for (int32_t row = 0; row < 4; ++row)
      table.emplace_back(10003 + 4 * (k - 1) + row,
                         fmt::format("sysinfo_nnapi_device{}_{}", k, kAcceleratorKeySuffixes[row]));
  }
  table.emplace_back(15000, "sysinfo_genai_framework");
  table.emplace_back(15001, "sysinfo_genai_backend");
  // The rows above are already appended in ascending order; sorting keeps the binary search valid
  // when a group is added out of place. Pairs compare by identifier first, then by key.
  std::sort(table.begin(), table.end());
  return table;
}

}  // namespace

const std::vector<std::pair<int32_t, std::string>>& metric_display_keys() {
  // Built by the first call; the language makes other threads wait for that one build. The table
  // does not change afterwards, so the returned reference can be read without a lock.
  static const KeyTable table = build_key_table();
  return table;
}

std::string metric_display_key(int32_t id) {
  const KeyTable& table = metric_display_keys();
  // lower_bound stops at the first row that is not below `id`, which need not be a match: 35 has
  // no row and lands on that of 38.
  const auto found = std::lower_bound(
      table.begin(), table.end(), id,
      [](const std::pair<int32_t, std::string>& row, int32_t value) { return row.first < value; });
  // The end test must come first, since an identifier above 15001 finds no row to read. Zero and
  // negative numbers land on the row of 1 and fail the comparison.
  return found != table.end() && found->first == id ? found->second : std::string();
}

std::string metric_display_name(int32_t id) {
  const std::string key = metric_display_key(id);
  // Returning here keeps an identifier without a row apart from a key whose text the string table
  // lacks.
  if (key.empty()) return std::string();
  return StringTable::instance()->get_string(key, "", "", "", "");
}

}  // namespace base
