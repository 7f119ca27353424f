// Packs the test kernels into an archive and loads it before any test, as
// the program loads its workload archive.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "base/asset_manager.h"
#include "base/path_service.h"
#include "kvrx/tree_packer.h"

namespace {

// Writes OpenCL kernel sources into a temporary tree, packs the tree under the "workload" prefix
// and loads the archive into the shared asset manager. Registration runs during static
// initialisation, so gtest knows the environment before main starts; SetUp then runs before the
// tests and TearDown after them.
constexpr const char* kKernels[][2] = {
    {"test",
     "__kernel void add_one(__global int* data) { data[get_global_id(0)] += 1; }\n"
     "__kernel void count_items(__global int* counter) { atomic_inc(counter); }\n"
     "__kernel void work_dim(__global int* out) {\n"
     "  if (get_global_id(0) == 0 && get_global_id(1) == 0 && get_global_id(2) == 0)\n"
     "    out[0] = get_work_dim();\n"
     "}\n"
     "__kernel void with_locals(__global int* out, int a, int b, int c,\n"
     "                          __local int* s0, __local int* s1) {\n"
     "  s0[get_local_id(0)] = a; s1[get_local_id(0)] = b;\n"
     "  barrier(CLK_LOCAL_MEM_FENCE);\n"
     "  if (get_global_id(0) == 0) out[0] = s0[0] + s1[0] + c;\n"
     "}\n"
     "__kernel void only_locals(__local int* s) { s[get_local_id(0)] = 1; }\n"
     "__kernel void read_pixel(__read_only image2d_t image, __global uint4* out) {\n"
     "  out[0] = read_imageui(image, (int2)(1, 0));\n"
     "}\n"},
    {"broken", "__kernel void broken(__global int* data { data[0] = 1; }\n"},
};

class KernelArchiveEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    // One directory per process: ctest runs the tests side by side.
    std::string pattern = testing::TempDir() + "veltrix-thorium-XXXXXX";
    // mkdtemp replaces the X's inside the string, so root_ can be set only afterwards. A failed
    // assertion returns from SetUp at once, with nothing packed or loaded.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    const std::filesystem::path& root = root_;
    const std::filesystem::path tree = root / "tree" / "gpu" / "cl";
    std::filesystem::create_directories(tree);
    for (const auto& [name, source] : kKernels) {
      // The temporary stream closes at the end of the statement, so the file is complete before
      // pack_tree reads it. "test" ends up as workload/gpu/cl/test.cl in the archive.
      std::ofstream(tree / (std::string(name) + ".cl"), std::ios::binary) << source;
    }
    kvrx::pack_tree(root / "tree", root / "thorium-test.kvrx", {"workload"});
    base::PathService::override(base::PathService::kDirExe, base::FilePath(root.string()));
    base::AssetManager::instance()->load_archive("thorium-test.kvrx");
  }
  void TearDown() override {
    base::AssetManager::instance()->clear();
    // The error_code overload keeps a failed clean-up from throwing.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

 private:
  std::filesystem::path root_;
};

// gtest takes ownership of the environment and deletes it, so nothing here may.
const testing::Environment* const kEnvironment =
    testing::AddGlobalTestEnvironment(new KernelArchiveEnvironment);

}  // namespace
