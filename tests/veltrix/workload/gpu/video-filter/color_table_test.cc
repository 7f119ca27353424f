// Reading the video filter's "lut.json", and the checks that stop a bad
// table before any timed run.
#include "veltrix/workload/gpu/video-filter/color_table.h"

#include <gtest/gtest.h>
#include <jansson.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "veltrix/check_exception.h"

namespace veltrix {
namespace {

// A table of n nodes per axis whose node i holds (i, i + 0.25, i + 0.5),
// with `extra` further entries and the given domain text.
std::string table_text(int n, int missing = 0, int extra = 0,
                       const std::string& domain_min = R"({"r": 0, "g": 0.0, "b": 0.1})",
                       const std::string& domain_max = R"({"r": 1, "g": 1.0, "b": 0.9})") {
  std::string nodes;
  // A full table has n cubed entries. table_text(2, 0, 3) writes 8 + 3 = 11, table_text(3, 1)
  // writes 26 of the 27 needed, and table_text(0) leaves NODES an empty array.
  const int count = n * n * n - missing + extra;
  for (int i = 0; i < count; ++i) {
    if (i > 0) nodes += ",";
    // The fractions are glued on as text, so node 3 reads r 3, g 3.25, b 3.5. Red is a JSON
    // integer and the other two are reals, so both kinds of number have to be accepted. Quarters
    // and halves are exact in a float, which lets the tests compare with EXPECT_EQ.
    nodes += "{\"r\": " + std::to_string(i) + ", \"g\": " + std::to_string(i) +
             ".25, \"b\": " + std::to_string(i) + ".5}";
  }
  return "{\"LUT_3D_SIZE\": " + std::to_string(n) + ", \"NODES\": [" + nodes +
         "], \"DOMAIN_MIN\": " + domain_min + ", \"DOMAIN_MAX\": " + domain_max + "}";
}

TEST(ColorTableTest, ReadsNodesRedFastestAndTheDomain) {
  const ColorTable table = read_color_table(json::parse(table_text(2, 0, 3)));
  EXPECT_EQ(table.resolution, 2);
  ASSERT_EQ(table.nodes.size(), 24u);  // the three extra entries are ignored
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(table.nodes[3 * i], static_cast<float>(i));
    EXPECT_EQ(table.nodes[3 * i + 1], static_cast<float>(i) + 0.25f);
    EXPECT_EQ(table.nodes[3 * i + 2], static_cast<float>(i) + 0.5f);
  }
  // The range holds the three minima in r, g, b order, then the three maxima; the unequal blue
  // ends show a swap.
  EXPECT_EQ(table.range, (std::vector<float>{0.0f, 0.0f, 0.1f, 1.0f, 1.0f, 0.9f}));
}

TEST(ColorTableTest, RejectsTablesTheLookupCannotUse) {
  struct Case {
    const char* name;
    std::string text;
  };
  // Each text is well-formed JSON, so the rejection has to come from a check on the values. In the
  // last case -1e300 is finite as a double but lies beyond the range of a float.
  const Case cases[] = {
      {"one node per axis", table_text(1)},
      {"no node", table_text(0)},
      {"negative size", R"({"LUT_3D_SIZE": -2, "NODES": [], "DOMAIN_MIN": {}, "DOMAIN_MAX": {}})"},
      {"a node short", table_text(3, 1)},
      {"empty red domain", table_text(2, 0, 0, R"({"r": 0.5, "g": 0, "b": 0})",
                                      R"({"r": 0.5, "g": 1, "b": 1})")},
      {"reversed blue domain", table_text(2, 0, 0, R"({"r": 0, "g": 0, "b": 1})",
                                          R"({"r": 1, "g": 1, "b": 0})")},
      {"unbounded domain", table_text(2, 0, 0, R"({"r": -1e300, "g": 0, "b": 0})",
                                      R"({"r": 1, "g": 1, "b": 1})")},
  };
  for (const Case& c : cases)
    EXPECT_THROW(read_color_table(json::parse(c.text)), CheckException) << c.name;
}

// Missing keys and wrong types are the JSON value's errors.
TEST(ColorTableTest, MalformedTablesThrowTheJsonError) {
  const std::string good = table_text(2);
  struct Case {
    const char* name;
    std::string text;
  };
  // Parses a fresh copy each time, because json_object_del changes the object in place; good
  // itself stays whole for the next key.
  auto without = [&](const std::string& key) {
    json::Value v = json::parse(good);
    json_object_del(v.node(), key.c_str());
    return v.dump();
  };
  std::string no_blue = good;
  // The pattern is 10 characters long and first occurs in node 3, which is left with r and g as
  // valid JSON.
  no_blue.replace(no_blue.find(", \"b\": 3.5"), 10, "");
  std::string text_value = good;
  text_value.replace(text_value.find("\"r\": 5,"), 7, "\"r\": \"5\",");
  const Case cases[] = {
      {"no size", without("LUT_3D_SIZE")},
      {"no nodes", without("NODES")},
      {"no minimum", without("DOMAIN_MIN")},
      {"no maximum", without("DOMAIN_MAX")},
      {"real size", R"({"LUT_3D_SIZE": 2.0, "NODES": []})"},
      {"node without blue", no_blue},
      {"text value", text_value},
  };
  for (const Case& c : cases) {
    // EXPECT_THROW with the base type could let a CheckException pass if it derives from
    // std::runtime_error, so its handler stands first and reports it.
    try {
      read_color_table(json::parse(c.text));
      ADD_FAILURE() << c.name << ": no exception";
    } catch (const CheckException&) {
      ADD_FAILURE() << c.name << ": a check failed instead";
    } catch (const std::runtime_error&) {
    }
  }
}

}  // namespace
}  // namespace veltrix
