// A workload's fixture tree packed once into "<stem>.kvrx" below "workload"
// in a scratch directory of this process, and archives of replaced files
// that shadow it: what the CPU workload tests load instead of the catalogue.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "base/asset_manager.h"
#include "base/file_path.h"
#include "base/path_service.h"
#include "kvrx/tree_packer.h"

namespace veltrix::test {

class FixtureArchives {
 public:
  // `dir` is where the workload's assets lie below "workload", e.g.
  // "cpu/photo-library".
  FixtureArchives(const std::string& stem, const std::filesystem::path& tree, std::string dir)
      : stem_(stem),
        dir_(std::move(dir)),
        scratch_(std::filesystem::temp_directory_path() /
                 ("veltrix-" + stem + "-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(scratch_);
    pack(tree, stem_ + ".kvrx");
  }
  ~FixtureArchives() {
    std::error_code ignored;
    std::filesystem::remove_all(scratch_, ignored);
  }
  FixtureArchives(const FixtureArchives&) = delete;
  FixtureArchives& operator=(const FixtureArchives&) = delete;

  // Replaces the asset manager's archives with the fixture, then (shadowing
  // it) a tree whose asset directory `fill` writes.
  void use(const std::function<void(const std::filesystem::path&)>& fill = nullptr) {
    base::AssetManager* manager = base::AssetManager::instance();
    manager->clear();
    base::PathService::override(base::PathService::kDirExe, base::FilePath(scratch_.string()));
    manager->load_archive(stem_ + ".kvrx");
    if (fill) {
      const std::string name = stem_ + "-" + std::to_string(++made_);
      const std::filesystem::path tree = scratch_ / name;
      std::filesystem::create_directories(tree / dir_);
      fill(tree / dir_);
      pack(tree, name + ".kvrx");
      manager->load_archive(name + ".kvrx");
    }
    base::PathService::clear_overrides();
  }
  const std::filesystem::path& dir() const { return scratch_; }

 private:
  void pack(const std::filesystem::path& tree, const std::string& name) {
    kvrx::PackOptions options;
    options.prefix = "workload";
    kvrx::pack_tree(tree, scratch_ / name, options);
  }

  std::string stem_;
  std::string dir_;
  std::filesystem::path scratch_;
  int made_ = 0;
};

}  // namespace veltrix::test
