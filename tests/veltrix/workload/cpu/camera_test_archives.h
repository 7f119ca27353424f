// The photo editor's 96x64 fixture (three programs) and the 64x48 DNG,
// packed once per process into "camera-test.kvrx" below "workload"; other
// program files go into archives of their own that shadow the fixture's.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/asset_manager.h"
#include "base/file_path.h"
#include "base/path_service.h"
#include "kvrx/tree_packer.h"

namespace veltrix::camera_test {

namespace fs = std::filesystem;

inline const fs::path& archive_directory() {
  // Removed when the process ends.
  static const struct Scratch {
    fs::path path = fs::temp_directory_path() / ("veltrix-camera-" + std::to_string(::getpid()));
    Scratch() {
      fs::create_directories(path);
      kvrx::PackOptions options;
      options.prefix = "workload";
      const fs::path tree = path / "tree";
      fs::create_directories(tree);
      fs::copy(VELTRIX_CAMERA_TEST_TREE, tree, fs::copy_options::recursive);
      fs::copy(VELTRIX_DNG_TEST_TREE, tree, fs::copy_options::recursive);
      kvrx::pack_tree(tree, path / "camera-test.kvrx", options);
    }
    ~Scratch() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } scratch;
  return scratch.path;
}

// Replaces the asset manager's archives with the fixture, and with
// `programs` as its program file when that is not empty.
inline void use_archives(const std::string& programs = "") {
  const fs::path& dir = archive_directory();
  base::AssetManager* manager = base::AssetManager::instance();
  manager->clear();
  base::PathService::override(base::PathService::kDirExe, base::FilePath(dir.string()));
  manager->load_archive("camera-test.kvrx");
  if (!programs.empty()) {
    static int made = 0;
    const std::string name = "camera-programs-" + std::to_string(++made);
    const fs::path tree = dir / name;
    fs::create_directories(tree / "cpu" / "camera");
    std::ofstream(tree / "cpu" / "camera" / "camera.json") << programs;
    kvrx::PackOptions options;
    options.prefix = "workload";
    kvrx::pack_tree(tree, dir / (name + ".kvrx"), options);
    manager->load_archive(name + ".kvrx");
  }
  base::PathService::clear_overrides();
}

}  // namespace veltrix::camera_test
