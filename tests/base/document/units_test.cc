// Throughput texts: scaling, precision, prefixes and unit words.
#include "base/document/units.h"

#include <gtest/gtest.h>

#include <string>

#include "base/string_table.h"

namespace base {
namespace {

// Words come from the string table, in whatever language it holds.
std::string text(const char* key) {
  return key[0] == '\0' ? "" : StringTable::instance()->get_string(key, "", "", "", "");
}

TEST(UnitsTest, FormatRateScalesAndChoosesPrecision) {
  struct Case {
    int32_t unit;
    float rate;
    const char* number;
    const char* prefix;  // key, or "" for none
    const char* word;    // key, or "" for none
  };
  const Case cases[] = {
      {20, 1234.5f, "1.23", "prefix_kilo", "unit_images_sec"},
      {20, 15000.0f, "15.0", "prefix_kilo", "unit_images_sec"},
      {20, 999.5f, "999.5", "", "unit_images_sec"},
      {20, 1000.0f, "1.00", "prefix_kilo", "unit_images_sec"},
      {20, 0.0f, "0.00", "", "unit_images_sec"},
      {20, 10.0f, "10.00", "", "unit_images_sec"},
      {20, 10.05f, "10.1", "", "unit_images_sec"},
      {20, 10000.0f, "10.00", "prefix_kilo", "unit_images_sec"},
      {20, -5000.0f, "-5000.00", "", "unit_images_sec"},
      {1, 2.5e9f, "2.50", "prefix_giga", "unit_flops"},
      {9, 3.0e6f, "3.00", "prefix_mega", "unit_pixels_sec"},
      // Eight divisions at most: the number stays at a million.
      {20, 1e30f, "1000000.1", "prefix_yotta", "unit_images_sec"},
      {2, 1024.0f, "1.00", "prefix_kilo", "unit_bytes_second"},
      {2, 2048.0f, "2.00", "prefix_kilo", "unit_bytes_second"},
      {2, 1000.0f, "1000.0", "", "unit_bytes_second"},
      {2, 1048576.0f, "1.00", "prefix_mega", "unit_bytes_second"},
      {3, 5.0f, "5.00", "", ""},
      // Time per item, never prefixed.
      {22, 2000000.0f, "500.0", "", "unit_nanoseconds"},
      {22, 3.0f, "333333344.0", "", "unit_nanoseconds"},
      // Frames are never scaled.
      {12, 59.94f, "59.9", "", "unit_frames_sec"},
      {12, 15000.0f, "15000.0", "", "unit_frames_sec"},
  };
  for (const Case& c : cases) {
    const std::string expected = std::string(c.number) + " " + text(c.prefix) + text(c.word);
    EXPECT_EQ(format_rate(c.unit, c.rate), expected) << "unit " << c.unit << " rate " << c.rate;
  }
}

TEST(UnitsTest, UnitNameKeyGivesWordsOfKnownUnitsOnly) {
  EXPECT_EQ(unit_name_key(1), text("unit_flops"));
  EXPECT_EQ(unit_name_key(20), text("unit_images_sec"));
  EXPECT_EQ(unit_name_key(22), text("unit_nanoseconds"));
  EXPECT_EQ(unit_name_key(28), text("unit_samples_sec"));
  for (int32_t unit : {-1, 0, 3, 5, 6, 7, 8, 12, 29})
    EXPECT_EQ(unit_name_key(unit), "") << unit;
}

}  // namespace
}  // namespace base
