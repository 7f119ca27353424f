// Workload 201 over a small archive of units that fail: a missing header,
// host paths that the empty in-memory file system must not reach, and a
// compiler crash that must fail the compile, not the process. Also a
// compile after PoCL (with its own LLVM) was loaded into the process.
#include "veltrix/workload/cpu/clang_tbb_workload.h"

#include <CL/cl.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "base/asset_manager.h"
#include "base/file_path.h"
#include "base/path_service.h"
#include "veltrix/workload_ids.h"

namespace veltrix {
namespace {

// Positions of the compile list, in the order of the unit names.
enum Unit {
  kMissingHeader = 0,  // lparser.c
  kHostName = 1,       // lstrlib.c: "/etc/hostname"
  kCrash = 2,          // lgc.c
  kCompiles = 3,       // ltm.c
  kHostQuoted = 4,     // lmathlib.c: valid C from a host header, quoted
  kHostAngled = 5,     // lstring.c: the same, angled
};

class ClangTBBWorkloadFaultTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    base::PathService::override(base::PathService::kDirExe,
                                base::FilePath(VELTRIX_CLANG_TEST_ARCHIVE_DIR));
    base::AssetManager::instance()->load_archive(VELTRIX_CLANG_TEST_ARCHIVE);
    base::PathService::clear_overrides();
  }
  static void TearDownTestSuite() { base::AssetManager::instance()->clear(); }

  void SetUp() override {
    options_.iterations = 1;
    options_.dataset = 1;
    workload_ = std::make_unique<ClangTBBWorkload>(kSectionSingleCore, &options_);
  }

  std::string failure(int index) {
    try {
      workload_->compile(index);
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "";
  }

  WorkloadOptions options_;
  std::unique_ptr<ClangTBBWorkload> workload_;
};

TEST_F(ClangTBBWorkloadFaultTest, MissingOrHostHeadersFailTheCompile) {
  // The host header exists and would compile: only the empty in-memory
  // file system keeps it out.
  ASSERT_TRUE(std::filesystem::exists("/usr/include/stdc-predef.h"));
  for (int index : {kMissingHeader, kHostName, kHostQuoted, kHostAngled}) {
    SCOPED_TRACE(workload_->files()[index]);
    EXPECT_EQ(failure(index), "Clang workload failed");
    EXPECT_TRUE(workload_->outputs()[index].empty());
  }
  EXPECT_THROW(workload_->worker(), std::runtime_error);
}

TEST_F(ClangTBBWorkloadFaultTest, QuotedAndAngledIncludesFindRemappedBuffers) {
  workload_->compile(kCompiles);
  const std::string& text = workload_->outputs()[kCompiles];
  EXPECT_NE(text.find("\t.file\t\"ltm.c\""), std::string::npos) << text;
  EXPECT_NE(text.find("ltm_size:"), std::string::npos) << text;
  // sizeof(int), returned in the AArch64 result register.
  EXPECT_NE(text.find("mov\tw0, #4"), std::string::npos) << text;
}

TEST_F(ClangTBBWorkloadFaultTest, ACompilerCrashFailsOnlyThatCompile) {
  EXPECT_EQ(failure(kCrash), "Clang workload failed");
  workload_->compile(kCompiles);
  EXPECT_FALSE(workload_->outputs()[kCompiles].empty());
}

// PoCL links its own LLVM; building a kernel loads and runs it. The
// in-process compile afterwards must still work.
TEST_F(ClangTBBWorkloadFaultTest, CompilesAfterPoCLBuiltAKernel) {
  setenv("POCL_KERNEL_CACHE", "0", 1);
  void* library = dlopen("libOpenCL.so.1", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto get_platforms = reinterpret_cast<decltype(&clGetPlatformIDs)>(
      dlsym(library, "clGetPlatformIDs"));
  auto get_devices = reinterpret_cast<decltype(&clGetDeviceIDs)>(dlsym(library, "clGetDeviceIDs"));
  auto create_context =
      reinterpret_cast<decltype(&clCreateContext)>(dlsym(library, "clCreateContext"));
  auto create_program = reinterpret_cast<decltype(&clCreateProgramWithSource)>(
      dlsym(library, "clCreateProgramWithSource"));
  auto build_program =
      reinterpret_cast<decltype(&clBuildProgram)>(dlsym(library, "clBuildProgram"));
  auto create_kernel = reinterpret_cast<decltype(&clCreateKernel)>(dlsym(library, "clCreateKernel"));
  auto release_kernel =
      reinterpret_cast<decltype(&clReleaseKernel)>(dlsym(library, "clReleaseKernel"));
  auto release_program =
      reinterpret_cast<decltype(&clReleaseProgram)>(dlsym(library, "clReleaseProgram"));
  auto release_context =
      reinterpret_cast<decltype(&clReleaseContext)>(dlsym(library, "clReleaseContext"));
  ASSERT_TRUE(get_platforms && get_devices && create_context && create_program &&
              build_program && create_kernel && release_kernel && release_program &&
              release_context);

  cl_platform_id platform = nullptr;
  cl_uint platforms = 0;
  ASSERT_EQ(get_platforms(1, &platform, &platforms), CL_SUCCESS);
  ASSERT_GE(platforms, 1u);
  cl_device_id device = nullptr;
  ASSERT_EQ(get_devices(platform, CL_DEVICE_TYPE_ALL, 1, &device, nullptr), CL_SUCCESS);
  cl_int error = CL_SUCCESS;
  cl_context context = create_context(nullptr, 1, &device, nullptr, nullptr, &error);
  ASSERT_EQ(error, CL_SUCCESS);
  const char* source = "__kernel void twice(__global int* a) { a[get_global_id(0)] *= 2; }";
  cl_program program = create_program(context, 1, &source, nullptr, &error);
  ASSERT_EQ(error, CL_SUCCESS);
  ASSERT_EQ(build_program(program, 1, &device, "", nullptr, nullptr), CL_SUCCESS);
  cl_kernel kernel = create_kernel(program, "twice", &error);
  ASSERT_EQ(error, CL_SUCCESS);

  workload_->compile(kCompiles);
  EXPECT_NE(workload_->outputs()[kCompiles].find("ltm_size:"), std::string::npos);

  release_kernel(kernel);
  release_program(program);
  release_context(context);
}

}  // namespace
}  // namespace veltrix
