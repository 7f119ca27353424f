// Packs the committed kernel sources of the inference engine ("ml" and
// "gemm") into an archive and loads it before any test, as the program
// loads its workload archive.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "base/asset_manager.h"
#include "base/path_service.h"
#include "kvrx/tree_packer.h"

namespace {

class KernelArchiveEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    // One directory per process: ctest runs the tests side by side.
    std::string pattern = testing::TempDir() + "veltrix-ml-gpu-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    const std::filesystem::path tree = root_ / "tree" / "gpu" / "cl";
    std::filesystem::create_directories(tree);
    for (const char* name : {"ml.cl", "gemm.cl"})
      std::filesystem::copy_file(std::filesystem::path(VELTRIX_GPU_KERNEL_DIR) / name,
                                 tree / name);
    kvrx::pack_tree(root_ / "tree", root_ / "ml-gpu-test.kvrx", {"workload"});
    base::PathService::override(base::PathService::kDirExe, base::FilePath(root_.string()));
    base::AssetManager::instance()->load_archive("ml-gpu-test.kvrx");
  }
  void TearDown() override {
    base::AssetManager::instance()->clear();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

 private:
  std::filesystem::path root_;
};

const testing::Environment* const kEnvironment =
    testing::AddGlobalTestEnvironment(new KernelArchiveEnvironment);

}  // namespace
