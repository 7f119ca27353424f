// Workload 201 on the real workload archive: the compile list, the line
// count, and assembly that matches Debian's clang-16 program byte for byte.
#include "veltrix/workload/cpu/clang_tbb_workload.h"

#include <clang/Basic/TargetOptions.h>
#include <clang/Frontend/CompilerInstance.h>
#include <clang/Frontend/CompilerInvocation.h>
#include <clang/Frontend/TextDiagnosticBuffer.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/asset_manager.h"
#include "veltrix/check_exception.h"
#include "veltrix/compiler/source_file_set.h"
#include "veltrix/workload_ids.h"

namespace veltrix {
namespace {

// Checks the workload from its compiler arguments to its finished assembly. The suite loads one
// archive, builds workloads on options held by the tests, and compares their compile list, line
// count, source names and outputs with fixed expectations. The last test runs one workload on a
// single thread and uses its eight outputs as the reference for a sixteen-thread run. The constant
// is the line count of one pass over the eight units, so longer compile lists scale it by their
// number of passes.
constexpr uint64_t kLinesPerRound = 7912;

class ClangTBBWorkloadTest : public testing::Test {
 protected:
  // The workloads take their sources from the asset manager, so the archive must be in place
  // before the first one is built.
  static void SetUpTestSuite() {
    base::AssetManager::instance()->load_archive("veltrix-workload.kvrx");
  }
  // The workload takes the address of its options, so callers keep the returned copy in a local
  // declared before the workload.
  static WorkloadOptions options(int dataset, int workers = 0) {
    WorkloadOptions o;
    o.iterations = 1;
    o.dataset = dataset;
    o.workers = workers;
    return o;
  }
};

TEST_F(ClangTBBWorkloadTest, Clang16TakesEveryArgumentSilently) {
  ASSERT_EQ(clang_cc1_arguments.size(), 37u);
  clang::CompilerInstance instance;
  // The engine owns this buffer because of ShouldOwnClient, so the test must not delete it, and
  // the pointer stays usable while the instance lives.
  auto* diagnostics = new clang::TextDiagnosticBuffer();
  instance.createDiagnostics(diagnostics, /*ShouldOwnClient=*/true);
  std::unique_ptr<clang::CompilerInvocation> invocation(
      create_compiler_invocation(instance, clang_cc1_arguments));
  // A begin iterator equal to its end means an empty list, so an argument that draws even a remark
  // or a note fails here.
  EXPECT_EQ(diagnostics->err_begin(), diagnostics->err_end());
  EXPECT_EQ(diagnostics->warn_begin(), diagnostics->warn_end());
  EXPECT_EQ(diagnostics->remark_begin(), diagnostics->remark_end());
  EXPECT_EQ(diagnostics->note_begin(), diagnostics->note_end());
  // The arguments name no input file, which leaves the same list usable for whichever unit is
  // compiled.
  EXPECT_TRUE(invocation->getFrontendOpts().Inputs.empty());
  EXPECT_EQ(invocation->getTargetOpts().Triple, "aarch64-none-linux-android");
  EXPECT_EQ(invocation->getTargetOpts().CPU, "cortex-a57");

  const std::vector<const char*> rejected = {"-cc1", "-no-such-option"};
  try {
    // The delete matters only if the call returns, as the caller owns the invocation; the expected
    // path throws first.
    delete create_compiler_invocation(instance, rejected);
    ADD_FAILURE() << "an unknown option was accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Failed to initialize CompilerInvocation");
  }
}

TEST_F(ClangTBBWorkloadTest, CompileListCyclesThroughTheUnitsAndCountsTheirLines) {
  struct Case {
    int section, dataset;
    size_t compiles;
  } const cases[] = {{kSectionSingleCore, 1, 8},  {kSectionSingleCore, 2, 8},
                     {kSectionMultiCore, 1, 32},  {kSectionMultiCore, 2, 256},
                     {kSectionEndurance, 1, 32}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "section " << c.section << " dataset " << c.dataset);
    const WorkloadOptions o = options(c.dataset, 2);
    ClangTBBWorkload workload(c.section, &o);
    ASSERT_EQ(workload.files().size(), c.compiles);
    // Position i holds unit i % 8, so a list of 32 is four passes and one of 256 is thirty-two.
    for (size_t i = 0; i < c.compiles; ++i) {
      ASSERT_EQ(workload.files()[i], ClangTBBWorkload::kFilenames[i % 8]) << i;
    }
    EXPECT_EQ(workload.outputs().size(), c.compiles);
    // The product is formed before the division: 32 compiles give 7912 * 32 / 8 = 31648 lines, and
    // 256 give 253184.
    EXPECT_EQ(workload.work(), kLinesPerRound * c.compiles / 8);
    EXPECT_EQ(workload.id(), 201);
    EXPECT_EQ(workload.unit(), 23);
  }
  for (int section : {kSectionSingleCore, kSectionMultiCore, kSectionEndurance}) {
    const WorkloadOptions o = options(3);
    EXPECT_THROW(ClangTBBWorkload(section, &o), CheckException) << section;
  }
}

TEST_F(ClangTBBWorkloadTest, HeadersAreNamedAsTheCompilerLooksThemUp) {
  const WorkloadOptions o = options(1);
  ClangTBBWorkload workload(kSectionSingleCore, &o);
  std::vector<std::string> names;
  for (const SourceFile& file : workload.sources().files()) names.push_back(file.name);
  // Headers beside the units carry "./" because clang joins the including file's directory, here
  // ".", with the quoted name. A buffer stored as plain "lua.h" would not match that lookup.
  for (const char* name : {"lparser.c", "./lua.h", "./luaconf.h", "system/stdio.h",
                           "system/bits/alltypes.h", "system/sys/cdefs.h"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  }
  for (const char* name : {"lua.c", "luac.c", "loadlib.c", "./lua.hpp"}) {
    EXPECT_EQ(std::find(names.begin(), names.end(), name), names.end()) << name;
  }
}

TEST_F(ClangTBBWorkloadTest, AssemblyMatchesTheReferenceOnOneAndManyThreads) {
  // Through the harness's run: the compiles run in the workload's arena.
  WorkloadOptions single = options(1);
  // With two iterations the units are compiled again, so the outputs compared below come from a
  // workload that has already been reused.
  single.iterations = 2;
  ClangTBBWorkload one(kSectionSingleCore, &single);
  ASSERT_EQ(one.threads(), 1);
  one.run();
  EXPECT_TRUE(one.result().valid);
  const std::vector<std::string> first = one.outputs();
  for (const std::string& text : first) {
    EXPECT_NE(text.find("\t.ident\t\"Debian clang version 16."), std::string::npos);
  }

  const WorkloadOptions many = options(1, 16);
  ClangTBBWorkload sixteen(kSectionMultiCore, &many);
  ASSERT_EQ(sixteen.threads(), 16);
  sixteen.run();
  EXPECT_TRUE(sixteen.result().valid);
  for (size_t i = 0; i < sixteen.outputs().size(); ++i) {
    // The 32 outputs repeat the eight units, so output 21, for example, must equal reference 21 %
    // 8 = 5.
    ASSERT_EQ(sixteen.outputs()[i], first[i % 8]) << i;
  }

  // One flipped byte in one output fails the check, which names the
  // position and the first differing digest byte with both values.
  std::string& text = sixteen.mutable_outputs()[21];
  // The exclusive or changes one bit and keeps the length, so a check of sizes alone would not
  // notice it.
  text[text.size() / 2] ^= 0x20;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(sixteen.validate());
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(\] 21 \d+\n.*\] \d+ \d+\n)"))) << log;
}

}  // namespace
}  // namespace veltrix
