// A small resource archive for the browser's store and container tests: the
// eight browser fonts (from Debian's font packages) and a few page resources
// below "/workload/cpu/html5/t/", packed once per process.
#pragma once

#include <string>

namespace veltrix::html5::testing_support {

constexpr char kRoot[] = "/workload/cpu/html5/t/";
// The HTML and script text stored in the archive.
extern const char kPageText[];
extern const char kScriptText[];

// Packs and loads the archive (once); false when that failed.
bool load_test_archive();

}  // namespace veltrix::html5::testing_support
