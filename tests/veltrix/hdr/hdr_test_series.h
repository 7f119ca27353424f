// The generator's 200x150 exposure series, packed into "hdr-test.kvrx" below
// "workload" and loaded into the process's asset manager once.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/asset_manager.h"
#include "base/file_path.h"
#include "base/json.h"
#include "base/path_service.h"
#include "kvrx/tree_packer.h"

namespace veltrix::hdr::test_series {

inline void load_test_series() {
  static const bool loaded = [] {
    // Removed when the process ends.
    static const struct Scratch {
      std::filesystem::path path = std::filesystem::temp_directory_path() /
                                   ("veltrix-hdr-" + std::to_string(::getpid()));
      Scratch() { std::filesystem::create_directories(path); }
      ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
      }
    } scratch;
    const std::filesystem::path& dir = scratch.path;
    kvrx::PackOptions options;
    options.prefix = "workload";
    kvrx::pack_tree(std::filesystem::path(VELTRIX_HDR_TEST_SERIES) / "tree", dir / "hdr-test.kvrx",
                    options);
    base::PathService::override(base::PathService::kDirExe, base::FilePath(dir.string()));
    base::AssetManager::instance()->load_archive("hdr-test.kvrx");
    base::PathService::clear_overrides();
    return true;
  }();
  (void)loaded;
}

// The true shift of every exposure relative to the first, from the sidecar.
inline std::vector<std::pair<int, int>> true_shifts() {
  std::ifstream in(std::string(VELTRIX_HDR_TEST_SERIES) + "/hdr-shifts.json");
  const json::Value shifts =
      json::parse(std::string(std::istreambuf_iterator<char>(in), {}))["shifts"];
  std::vector<std::pair<int, int>> result;
  for (size_t i = 0; i < shifts.size(); ++i)
    result.emplace_back(shifts[i][size_t{0}].get<int>(), shifts[i][size_t{1}].get<int>());
  return result;
}

}  // namespace veltrix::hdr::test_series
