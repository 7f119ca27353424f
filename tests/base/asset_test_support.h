// Helpers for tests that put crafted archives where the asset manager looks.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "base/asset_manager.h"
#include "base/path_service.h"

namespace base::testing_support {

// A fresh directory below the test temp directory, removed afterwards.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = ::testing::TempDir() + "veltrix-XXXXXX";
    if (!mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

// Points the archive search (PathService key 1, and so key 4) at a scratch
// directory and leaves the asset manager empty afterwards.
class ArchiveDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AssetManager::instance()->clear();
    PathService::override(PathService::kDirExe, FilePath(dir_.path().string()));
  }
  void TearDown() override {
    AssetManager::instance()->clear();
    PathService::clear_overrides();
  }

  // Writes an archive image where load_archive(name) finds it.
  void put_archive(const std::string& name, const std::string& image) {
    write_file(dir_.path() / name, image);
  }

  ScratchDir dir_;
};

}  // namespace base::testing_support
