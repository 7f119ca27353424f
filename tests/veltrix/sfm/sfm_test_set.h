// The generator's quarter-scale photographs (756 x 1008, K scaled), their
// true poses and depths, and the archive of them below "workload".
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/asset_manager.h"
#include "base/file_path.h"
#include "base/image/image.h"
#include "base/image/jpeg_codec.h"
#include "base/json.h"
#include "base/path_service.h"
#include "kvrx/tree_packer.h"

namespace veltrix::sfm::test_set {

inline std::string path(const std::string& name) {
  return std::string(VELTRIX_SFM_TEST_SET) + "/" + name;
}

inline std::string read(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Photograph i, grey, rows aligned to 256.
inline base::Image<unsigned char> photograph(int i) {
  const std::string bytes = read(path("tree/cpu/sfm/atrium-0" + std::to_string(i) + ".jpeg"));
  return base::JPEGCodec::decompress(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                     base::kImageFormatGrayscale, 256);
}

inline json::Value poses() { return json::parse(read(path("sfm-poses.json"))); }

// True camera-frame depth of every pixel of photograph i, row-major.
inline std::vector<float> depth(int i) {
  const std::string bytes = read(path("sfm-depth-" + std::to_string(i) + ".f32"));
  std::vector<float> values(bytes.size() / sizeof(float));
  std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
  return values;
}

// Packs the set into "sfm-test.kvrx" and loads it into the process's asset
// manager once.
inline void load_archive() {
  static const bool loaded = [] {
    static const struct Scratch {
      std::filesystem::path path = std::filesystem::temp_directory_path() /
                                   ("veltrix-sfm-" + std::to_string(::getpid()));
      Scratch() { std::filesystem::create_directories(path); }
      ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
      }
    } scratch;
    kvrx::PackOptions options;
    options.prefix = "workload";
    kvrx::pack_tree(path("tree"), scratch.path / "sfm-test.kvrx", options);
    base::PathService::override(base::PathService::kDirExe, base::FilePath(scratch.path.string()));
    base::AssetManager::instance()->load_archive("sfm-test.kvrx");
    base::PathService::clear_overrides();
    return true;
  }();
  (void)loaded;
}

}  // namespace veltrix::sfm::test_set
