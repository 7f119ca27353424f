// The video filter's colour table file ("lut.json"): nodes per axis
// ("LUT_3D_SIZE", an integer), the nodes ("NODES", objects of "r", "g",
// "b", red index fastest) and the input domain ("DOMAIN_MIN",
// "DOMAIN_MAX", objects of "r", "g", "b"), as color_look_up takes them.
#pragma once

#include <vector>

#include "base/json.h"

namespace veltrix {

struct ColorTable {
  int resolution = 0;        // n, nodes per axis
  std::vector<float> nodes;  // n^3 * 3: red, green, blue per node
  std::vector<float> range;  // minimum red, green, blue, then maximum
};

// Reads the table; entries of "NODES" past n^3 are ignored. A missing key,
// a node without "r", "g" or "b", or a value of the wrong type throws the
// JSON value's type error. So that a bad table stops the workload before
// any timed run rather than in validation, fails a check for n < 2, fewer
// than n^3 nodes, and a domain minimum not below its maximum (or a domain
// whose node spacing is not a finite number).
ColorTable read_color_table(const json::Value& table);

}  // namespace veltrix
