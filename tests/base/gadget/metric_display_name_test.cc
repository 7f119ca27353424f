/*
 * Checks the table that gives each metric id a string key, and the label that the string table
 * makes of that key. The first tests pin the table itself: its order, its size per group of ids
 * and a sample of its rows. The others follow an id through its key to the text in the current
 * language, or to an empty string if it has no key. The language belongs to the shared
 * StringTable, so a test that changes it must set English again.
 */
#include "base/gadget/metric_display_name.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "base/string_table.h"

namespace base {
namespace {

// Strictly rising ids rule out a repeated id, and the set rules out a repeated key.
TEST(MetricDisplayKeysTest, TableHas296AsciiSysinfoKeysInIdOrder) {
  const auto& keys = metric_display_keys();
  ASSERT_EQ(keys.size(), 296u);
  std::set<std::string> distinct;
  for (size_t i = 0; i < keys.size(); ++i) {
    const auto& [id, key] = keys[i];
    SCOPED_TRACE(id);
    if (i > 0) {
      EXPECT_LT(keys[i - 1].first, id);
    }
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(key.rfind("sysinfo_", 0), 0u) << key;
    // Leaves out the blank (0x20) as well as control and non-ASCII characters.
    for (const char c : key) EXPECT_TRUE(c > 0x20 && c < 0x7f) << key;
    EXPECT_EQ(metric_display_key(id), key);
    distinct.insert(key);
  }
  EXPECT_EQ(distinct.size(), keys.size());
}

// The counts add up to 296, the size of the whole table, so no id lies outside these ranges. Where
// a range is larger than its count it has gaps: 1 to 116 has 105 rows and so eleven ids without a
// key.
TEST(MetricDisplayKeysTest, RowsPerGroup) {
  const struct {
    int32_t first;
    int32_t last;
    size_t rows;
  } groups[] = {
      {1, 116, 105}, {1000, 1000, 1}, {2000, 2046, 45},     {3000, 3085, 86},
      {4000, 4011, 12}, {5000, 5018, 19}, {10000, 10026, 26}, {15000, 15001, 2},
  };
  for (const auto& g : groups) {
    size_t rows = 0;
    for (int32_t id = g.first; id <= g.last; ++id) rows += !metric_display_key(id).empty();
    EXPECT_EQ(rows, g.rows) << g.first << "-" << g.last;
  }
}

TEST(MetricDisplayKeysTest, SpotIdentifiers) {
  const struct {
    int32_t id;
    const char* key;
  } cases[] = {
      {1, "sysinfo_platform"},
      {4, "sysinfo_modelid"},
      {13, "sysinfo_cores"},
      {34, "sysinfo_gpu1"},
      {49, "sysinfo_cluster1_maximum_frequency"},
      {64, "sysinfo_cluster4_maximum_frequency"},
      {87, "sysinfo_memory_transfer_rate"},
      {92, "sysinfo_numa_nodes"},
      {93, "sysinfo_cluster1_threads"},
      {100, "sysinfo_cluster2_performance_level"},
      {116, "sysinfo_cluster4_l3_cache"},
      {1000, "sysinfo_gpu_device_name"},
      {2000, "sysinfo_opencl_platform_vendor"},
      {2012, "sysinfo_opencl_device_host_unified_memory"},
      {2044, "sysinfo_opencl_device_image_formats_read_write"},
      {3000, "sysinfo_cuda_device_name"},
      {3074, "sysinfo_cuda_device_compute_capability_major"},
      {3085, "sysinfo_cuda_device_driver_version"},
      {4000, "sysinfo_metal_device_name"},
      {4011, "sysinfo_metal_device_unified_memory"},
      {5000, "sysinfo_vulkan_device_name"},
      {5018, "sysinfo_vulkan_driver_version_string"},
      {10000, "sysinfo_ai_framework"},
      {10001, "sysinfo_inference_backend"},
      {10003, "sysinfo_nnapi_device1_name"},
      {10008, "sysinfo_nnapi_device2_version"},
      {10026, "sysinfo_nnapi_device6_type"},
      {15000, "sysinfo_genai_framework"},
      {15001, "sysinfo_genai_backend"},
  };
  for (const auto& c : cases) EXPECT_EQ(metric_display_key(c.id), c.key) << c.id;
}

// Covers the gaps inside the groups, such as 35 or 10002, the first ids behind them, and zero and
// negative ids. None may throw or borrow a neighbour's label.
TEST(MetricDisplayNameTest, IdentifiersWithoutAKeyHaveNoLabel) {
  for (const int32_t id : {0, -1, 35, 36, 37, 50, 55, 60, 65, 83, 84, 85, 86, 117, 122, 123, 999,
                           1001, 2045, 2046, 3086, 4012, 5019, 10002, 10027, 15002, 20000, 21026,
                           22001}) {
    EXPECT_EQ(metric_display_key(id), "") << id;
    EXPECT_EQ(metric_display_name(id), "") << id;
  }
}

// Needs English in force, as the last two texts are English.
TEST(MetricDisplayNameTest, AnswersTheEnglishTextOfEveryKey) {
  const StringTable* table = StringTable::instance();
  for (const auto& [id, key] : metric_display_keys()) {
    // The string table answers a key it lacks with the key itself.
    EXPECT_NE(table->load_string(key), key) << key << " is missing from data/base/l10n/en.json";
    EXPECT_EQ(metric_display_name(id), table->load_string(key)) << id;
  }
  EXPECT_EQ(metric_display_name(13), "cores");
  EXPECT_EQ(metric_display_name(2044), "OpenCL Device Image Formats Read Write");
}

// Asks for the same id before and after each switch of language, so a label kept from an earlier
// call would show.
TEST(MetricDisplayNameTest, FollowsTheLanguageInForce) {
  StringTable* table = StringTable::instance();
  ASSERT_TRUE(table->set_language("de"));
  EXPECT_EQ(metric_display_name(13), table->load_string("sysinfo_cores"));
  EXPECT_EQ(metric_display_name(13), "Kerne");
  // Later tests in this process read the same table and expect English.
  ASSERT_TRUE(table->set_language("en"));
  EXPECT_EQ(metric_display_name(13), "cores");
}

}  // namespace
}  // namespace base
