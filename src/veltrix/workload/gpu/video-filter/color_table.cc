/*
 * Turns the parsed JSON table into the flat float arrays that color_look_up() indexes, and rejects
 * a resolution or domain that would give no usable node spacing. Nodes keep the order in which the
 * file lists them.
 */
#include "veltrix/workload/gpu/video-filter/color_table.h"

#include <cmath>
#include <cstdint>

#include "veltrix/check_exception.h"

namespace veltrix {

namespace {

constexpr const char* kChannels[] = {"r", "g", "b"};

}  // namespace

ColorTable read_color_table(const json::Value& table) {
  ColorTable result;
  result.resolution = table["LUT_3D_SIZE"].get<int>();
  const int64_t n = result.resolution;
  VELTRIX_CHECK(n >= 2);
  const json::Value nodes = table["NODES"];
  // Counted before anything is sized, so a forged n reserves nothing.
  const uint64_t count = static_cast<uint64_t>(n * n * n);
  VELTRIX_CHECK(nodes.size() >= count);
  result.nodes.resize(count * 3);
  for (uint64_t i = 0; i < count; ++i) {
    const json::Value node = nodes[static_cast<size_t>(i)];
    // Node i fills floats 3i to 3i + 2, so node 5 lands at 15, 16 and 17.
    for (int c = 0; c < 3; ++c) result.nodes[3 * i + c] = node[kChannels[c]].get<float>();
  }
  const json::Value minimum = table["DOMAIN_MIN"];
  const json::Value maximum = table["DOMAIN_MAX"];
  result.range.resize(6);
  for (int c = 0; c < 3; ++c) {
    result.range[c] = minimum[kChannels[c]].get<float>();
    result.range[c + 3] = maximum[kChannels[c]].get<float>();
  }
  for (int c = 0; c < 3; ++c) {
    VELTRIX_CHECK(result.range[c] < result.range[c + 3]);
    const float step = (result.range[c + 3] - result.range[c]) / static_cast<float>(n - 1);
    // A domain such as -3e38 to 3e38 passes the comparison, but its width overflows a float and
    // makes the spacing infinite.
    VELTRIX_CHECK(std::isfinite(step));
  }
  return result;
}

}  // namespace veltrix
