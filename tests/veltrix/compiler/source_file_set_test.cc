/*
 * Checks how SourceFileSet picks assets by pattern, names them and hands them to clang as
 * in-memory files. The fixture loads a packed source tree into the shared AssetManager once per
 * suite, and each test reads it through its own AssetCache. The last tests inspect the remapped
 * buffers and then run real clang compiles on several threads, with every source and header coming
 * from the set.
 */
#include "veltrix/compiler/source_file_set.h"

#include <clang/CodeGen/CodeGenAction.h>
#include <clang/Frontend/CompilerInstance.h>
#include <clang/Frontend/CompilerInvocation.h>
#include <clang/Frontend/TextDiagnosticBuffer.h>
#include <clang/Lex/PreprocessorOptions.h>
#include <gtest/gtest.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>
#include <llvm/Support/MemoryBuffer.h>
#include <llvm/Support/TargetSelect.h>

#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/asset_cache.h"
#include "base/asset_manager.h"
#include "base/file_path.h"
#include "base/path_service.h"

namespace veltrix {
namespace {

using base::AssetCache;
using base::AssetManager;

// Both end in a slash and are used as the front part of the regular expressions below.
constexpr char kLua[] = "workload/cpu/clang-tbb/lua/";
constexpr char kSystem[] = "workload/cpu/clang-tbb/system/";

// The committed tree of tests/veltrix/compiler/tree, packed by the build
// below "workload".
class SourceFileSetTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The override is needed only while the archive is loaded; clearing it straight afterwards
    // keeps later path lookups in this process from being redirected.
    base::PathService::override(base::PathService::kDirExe,
                                base::FilePath(VELTRIX_COMPILER_TEST_ARCHIVE_DIR));
    AssetManager::instance()->load_archive(VELTRIX_COMPILER_TEST_ARCHIVE);
    base::PathService::clear_overrides();
  }
  // The manager is shared by the whole process, so its archive is dropped before other suites run.
  static void TearDownTestSuite() { AssetManager::instance()->clear(); }

  std::vector<std::string> names(const SourceFileSet& set) {
    std::vector<std::string> out;
    for (const SourceFile& file : set.files()) out.push_back(file.name);
    return out;
  }

  // The set the compiler workload builds.
  void add_workload_sources(SourceFileSet& set) {
    // The pattern .* also reaches into subdirectories, while [^/]* in the header patterns stops at
    // the next slash. That is why system/bits and system/sys need calls of their own.
    set.add_sources(kSourceKindSource, {}, std::string(kLua) + ".*\\.c");
    set.add_sources(kSourceKindHeader, {"."}, std::string(kLua) + "[^/]*\\.h");
    set.add_sources(kSourceKindHeader, {"system"}, std::string(kSystem) + "[^/]*\\.h");
    set.add_sources(kSourceKindHeader, {"system/bits"}, std::string(kSystem) + "bits/[^/]*\\.h");
    set.add_sources(kSourceKindHeader, {"system/sys"}, std::string(kSystem) + "sys/[^/]*\\.h");
  }

  // The fixture is built anew for each test, so no test sees another's cache. Sets keep using the
  // cache, which outlives them because they are locals of the test body.
  AssetCache cache_{AssetManager::instance()};
};

TEST_F(SourceFileSetTest, NamesArePrefixPlusBaseNameInSortedPathOrder) {
  struct Case {
    std::vector<std::string> directories;
    std::string pattern;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      // lnested.c lies in lua/sub/ and keeps only its base name.
      {{}, std::string(kLua) + ".*\\.c", {"lapi.c", "lcode.c", "lnested.c"}},
      {{"."}, std::string(kLua) + "[^/]*\\.h", {"./llimits.h", "./lua.h"}},
      {{"system"}, std::string(kSystem) + "[^/]*\\.h", {"system/stddef.h"}},
      {{"system/bits"}, std::string(kSystem) + "bits/[^/]*\\.h",
       {"system/bits/alltypes.h", "system/bits/types.h"}},
      // Every directory is followed by "/".
      {{"system", "sys"}, std::string(kSystem) + "sys/[^/]*\\.h", {"system/sys/config.h"}},
      // The leading-"/" keys sort first and are matched like any other.
      {{"abs"}, "/" + std::string(kLua) + "lua\\.h", {"abs/lua.h"}},
      {{"."}, "workload/cpu/clang-tbb/none/.*", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    // A fresh set for each case, since calls append and names from the case before would remain.
    SourceFileSet set(&cache_);
    set.add_sources(kSourceKindHeader, c.directories, c.pattern);
    EXPECT_EQ(names(set), c.names);
  }
}

TEST_F(SourceFileSetTest, CopiesKindAndBytesOfEachAsset) {
  SourceFileSet set(&cache_);
  // The pattern matches one .c and one .h file, yet both come out as sources: the kind is taken
  // from the call, not from the extension.
  set.add_sources(kSourceKindSource, {"."}, std::string(kLua) + "l(api\\.c|limits\\.h)");
  ASSERT_EQ(set.files().size(), 2u);
  for (const SourceFile& file : set.files()) EXPECT_EQ(file.kind, kSourceKindSource);
  EXPECT_EQ(set.files()[0].contents, cache_.find(base::AssetPath(std::string(kLua) + "lapi.c"))->string());
  EXPECT_EQ(set.files()[1].contents,
            "#ifndef llimits_h\n#define llimits_h\n#define LUAI_MAXINT 2147483647\n#endif\n");
}

TEST_F(SourceFileSetTest, CallsAppendInTheOrderMade) {
  SourceFileSet set(&cache_);
  add_workload_sources(set);
  EXPECT_EQ(names(set), (std::vector<std::string>{
                            "lapi.c", "lcode.c", "lnested.c", "./llimits.h", "./lua.h",
                            "system/stddef.h", "system/bits/alltypes.h", "system/bits/types.h",
                            "system/sys/config.h"}));
  // Compared as plain numbers, which also pins source to 0 and header to 1.
  std::vector<int> kinds;
  for (const SourceFile& file : set.files()) kinds.push_back(file.kind);
  EXPECT_EQ(kinds, (std::vector<int>{0, 0, 0, 1, 1, 1, 1, 1, 1}));
}

TEST_F(SourceFileSetTest, BadPatternOrKindThrowsAndAddsNothing) {
  SourceFileSet set(&cache_);
  set.add_sources(kSourceKindSource, {}, std::string(kLua) + "lapi\\.c");
  EXPECT_THROW(set.add_sources(kSourceKindHeader, {}, "workload/(unclosed"), std::regex_error);
  EXPECT_THROW(set.add_sources(2, {}, ".*"), std::invalid_argument);
  EXPECT_THROW(set.add_sources(-1, {}, ".*"), std::invalid_argument);
  // The file added before the failing calls is still there and still alone, so a refused call
  // leaves the set as it was.
  EXPECT_EQ(names(set), std::vector<std::string>{"lapi.c"});
}

TEST_F(SourceFileSetTest, RemapsEveryFileAsAViewOfItsContents) {
  SourceFileSet set(&cache_);
  add_workload_sources(set);
  clang::CompilerInvocation invocation;
  set.add_remapped_files(&invocation);
  auto& buffers = invocation.getPreprocessorOpts().RemappedFileBuffers;
  // One buffer per file in the same order, which lets the loop compare them by index. The buffers
  // point into the set's strings, so the set has to stay alive and unchanged while they are in
  // use.
  ASSERT_EQ(buffers.size(), set.files().size());
  for (size_t i = 0; i < buffers.size(); ++i) {
    const SourceFile& file = set.files()[i];
    SCOPED_TRACE(file.name);
    EXPECT_EQ(buffers[i].first, file.name);
    EXPECT_EQ(buffers[i].second->getBufferSize(), file.contents.size());
    // No byte was copied: the buffer is the string's own storage.
    EXPECT_EQ(buffers[i].second->getBufferStart(), file.contents.data());
    EXPECT_EQ(buffers[i].second->getBufferIdentifier(), "");
  }
  // No compile ran to take the buffers over.
  for (auto& [name, buffer] : buffers) delete buffer;
  // The options hold raw pointers, so the deleted buffers are removed from the list before
  // anything else can look at them.
  buffers.clear();
  EXPECT_THROW(set.add_remapped_files(nullptr), std::invalid_argument);
}

struct CompileOutcome {
  bool ok = false;
  std::vector<std::string> diagnostics;
  bool has_main = false;
};

// One compile of `file` to LLVM IR for the workload's target, its headers
// searched as the workload's options give them; `set` null compiles with
// no remapped files.
CompileOutcome compile(const SourceFileSet* set, const char* file) {
  // The two no-include options shut out the host's and clang's own headers. The search directories
  // are joined to the included name as text, so system/ and ./ have to spell the same prefixes the
  // set gave its files.
  const std::vector<const char*> args = {
      "-cc1", "-triple", "aarch64-none-linux-android", "-nostdsysteminc", "-nobuiltininc",
      "-isystem", "system/", "-I", "./", "-O2", "-Wall", "-Wextra", file};
  clang::CompilerInstance instance;
  // The diagnostics engine owns this buffer, so it stays valid only as long as instance does; it
  // is read below before the function returns.
  auto* diagnostics = new clang::TextDiagnosticBuffer();
  instance.createDiagnostics(diagnostics, /*ShouldOwnClient=*/true);
  auto invocation = std::make_shared<clang::CompilerInvocation>();
  CompileOutcome outcome;
  // When the arguments don't parse, ok stays false and the messages collected so far are still
  // returned.
  if (clang::CompilerInvocation::CreateFromArgs(*invocation, args, instance.getDiagnostics())) {
    // Clang takes over the buffers of a compile it runs, so each compile asks the set for new ones
    // instead of sharing them.
    if (set != nullptr) set->add_remapped_files(*invocation);
    instance.setInvocation(invocation);
    // Declared ahead of the action and the module because both refer to it and must be destroyed
    // first.
    llvm::LLVMContext context;
    clang::EmitLLVMOnlyAction action(&context);
    outcome.ok = instance.ExecuteAction(action);
    std::unique_ptr<llvm::Module> module = action.takeModule();
    // The module is null after a failed compile, so it is tested before the lookup.
    outcome.has_main = module && module->getFunction("main") != nullptr;
  }
  for (auto it = diagnostics->err_begin(); it != diagnostics->err_end(); ++it)
    outcome.diagnostics.push_back("error: " + it->second);
  for (auto it = diagnostics->warn_begin(); it != diagnostics->warn_end(); ++it)
    outcome.diagnostics.push_back("warning: " + it->second);
  return outcome;
}

TEST_F(SourceFileSetTest, ClangCompilesFromRemappedBuffersAloneOnSeveralThreads) {
  // Target registration changes global tables, so it is finished before any compile thread starts.
  LLVMInitializeAArch64TargetInfo();
  LLVMInitializeAArch64Target();
  LLVMInitializeAArch64TargetMC();
  SourceFileSet set(&cache_);
  add_workload_sources(set);

  // lcode.c includes a project header, a system header that includes one
  // below system/bits, and one below system/sys: none exists on disk.
  constexpr int kThreads = 4;
  // Sized in advance so that each thread writes only its own element, with no lock and no
  // reallocation.
  std::vector<CompileOutcome> outcomes(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value because the loop goes on changing i; the set is shared, and
    // compile takes it as const.
    threads.emplace_back([&, i] { outcomes[i] = compile(&set, "lcode.c"); });
  }
  for (std::thread& t : threads) t.join();
  for (const CompileOutcome& outcome : outcomes) {
    EXPECT_TRUE(outcome.ok);
    EXPECT_TRUE(outcome.has_main);
    // Empty even under -Wall and -Wextra, so a mere warning fails the test too.
    EXPECT_EQ(outcome.diagnostics, std::vector<std::string>{});
  }

  // The counter-check: with the same arguments but no set the compile fails, so the successes
  // above did not come from files on disk.
  const CompileOutcome without = compile(nullptr, "lcode.c");
  EXPECT_FALSE(without.ok);
  EXPECT_FALSE(without.diagnostics.empty());
}

}  // namespace
}  // namespace veltrix
