// The Python workload's frozen-module table: standard-library modules of the
// linked interpreter compiled at build time (gen_library.py --frozen), so
// they import without any file.
#pragma once

#include <vector>

namespace veltrix {

// One module: its dotted name, its marshalled code object and whether it
// is a package. The code lives in the program's read-only data.
struct FrozenModuleRecord {
  const char* name;
  const unsigned char* code;
  int size;
  bool is_package;
};

// The records in table order, without a terminating record.
const std::vector<FrozenModuleRecord>& python_frozen_records();

}  // namespace veltrix
