// The optimizer cache file, read by the same call a run makes with
// --optimizer-cache: whatever the file holds, the load answers true or
// false and never throws. What it accepted is written and must load again
// to the same sizes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/json.h"
#include "fuzz_support.h"
#include "thorium/optimizer_cache.h"

namespace {

// One file below TMPDIR for the whole process, removed at exit.
const std::string& cache_path() {
  static const std::string* path = [] {
    const char* tmp = getenv("TMPDIR");
    auto* p = new std::string(std::string(tmp && *tmp ? tmp : "/tmp") + "/veltrix-cache-XXXXXX");
    const int fd = mkstemp(p->data());
    if (fd < 0) __builtin_trap();
    close(fd);
    atexit([] { unlink(cache_path().c_str()); });
    return p;
  }();
  return *path;
}

void write_file(const std::string& path, const uint8_t* data, size_t size) {
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) __builtin_trap();
  if (size > 0 && fwrite(data, 1, size, file) != size) __builtin_trap();
  fclose(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = cache_path();
  write_file(path, data, size);
  thorium::OptimizerCache cache;
  cache.set_workload("fuzz");
  if (!cache.load(path)) return 0;
  const std::string text = cache.to_json().dump();
  if (!cache.save(path)) __builtin_trap();
  thorium::OptimizerCache again;
  if (!again.load(path) || again.to_json().dump() != text) __builtin_trap();
  return 0;
}
