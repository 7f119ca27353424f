// A small workload archive for the tests of the virtual file system, and
// the process's router with that archive mounted as "veltrix".
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/file_path.h"
#include "base/fs/virtual_file_system.h"
#include "base/path_service.h"
#include "fat_test_util.h"
#include "kvrx/tree_packer.h"

namespace base::fs::testing {

struct TreeFile {
  std::string path;  // below the archive's "/workload/cpu"
  std::string bytes;
};

// The files of the test archive: a nested tree, an empty file, and an empty
// directory ("only_dots", whose listing holds "." and ".." alone).
inline const std::vector<TreeFile>& workload_files() {
  static const std::vector<TreeFile> files = {
      {"tree/a.txt", "alpha"},
      {"tree/empty.bin", ""},
      {"tree/sub/b.bin", pattern_bytes(70000, 7)},
      {"tree/sub/deeper/c.txt", "deep"},
      {"input.bin", pattern_bytes(5000, 3)},
  };
  return files;
}

// The process's router. The first call in the process packs the test tree
// into "veltrix-workload.kvrx" in a directory that stays for the process,
// points PathService key 1 (where archives are searched) there and makes
// the router, which loads and mounts that archive.
inline VirtualFileSystem* workload_vfs() {
  static VirtualFileSystem* vfs = [] {
    static TempDir dir;
    const std::filesystem::path root = dir.file("tree");
    for (const TreeFile& f : workload_files()) {
      const std::filesystem::path host = root / "cpu" / f.path;
      std::filesystem::create_directories(host.parent_path());
      std::ofstream(host, std::ios::binary) << f.bytes;
    }
    std::filesystem::create_directories(root / "cpu" / "only_dots");
    kvrx::PackOptions options;
    options.prefix = "workload";
    kvrx::pack_tree(root, dir.file(VirtualFileSystem::kWorkloadArchive), options);
    PathService::override(PathService::kDirExe, FilePath(dir.file("")));
    VirtualFileSystem* instance = VirtualFileSystem::instance();
    PathService::clear_overrides();
    return instance;
  }();
  return vfs;
}

}  // namespace base::fs::testing
