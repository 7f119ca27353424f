#include "veltrix/workload/cpu/clang_tbb_workload.h"

#include <clang/Basic/FileManager.h>
#include <clang/Basic/FileSystemOptions.h>
#include <clang/CodeGen/CodeGenAction.h>
#include <clang/Frontend/CompilerInstance.h>
#include <clang/Frontend/CompilerInvocation.h>
#include <clang/Frontend/FrontendOptions.h>
#include <clang/Lex/HeaderSearchOptions.h>
#include <clang/Lex/PreprocessorOptions.h>
#include <clang/Serialization/PCHContainerOperations.h>
#include <llvm/Support/CrashRecoveryContext.h>
#include <llvm/Support/TargetSelect.h>
#include <llvm/Support/VirtualFileSystem.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <stdexcept>

#include <fmt/format.h>

#include "base/logging.h"
#include "base/scoped_fpcr.h"
#include "base/sha.h"
#include "base/timer.h"
#include "veltrix/check_exception.h"
#include "veltrix/compiler/clang_compat.h"
#include "veltrix/compiler/raw_string_pwrite_stream.h"
#include "veltrix/compiler/source_file_set.h"

namespace veltrix {

const std::vector<const char*> clang_cc1_arguments = {
#include "veltrix/workload/cpu/clang_cc1_arguments.inc"
};

const std::vector<std::string> ClangTBBWorkload::kFilenames = {
    "lparser.c", "lstrlib.c", "lgc.c", "ltm.c", "lmathlib.c", "lstring.c", "lbaselib.c", "ldblib.c"};

namespace {

constexpr size_t singlecore_filecount = 8;

struct ReferenceDigest {
  const char* name;
  uint8_t digest[20];
};

// Recorded from Debian's clang-16 program at build time, so that the
// in-process compile is checked against an independent one.
constexpr ReferenceDigest kReferenceDigests[] = {
#include "clang_digests.inc"
};

// A compiler crash (a failed assertion or a fault inside the library) fails
// its compile instead of the whole process. The handlers are process-wide.
void enable_crash_recovery() {
  static std::once_flag once;
  std::call_once(once, [] { llvm::CrashRecoveryContext::Enable(); });
}

// Frees the remapped buffers of an invocation when a compile ends, however
// it ends: the compile keeps them (RetainRemappedFileBuffers) so that a
// compile that never reaches the preprocessor does not leak them.
class RemappedBufferRelease {
 public:
  explicit RemappedBufferRelease(clang::CompilerInvocation* invocation)
      : invocation_(invocation) {}
  ~RemappedBufferRelease() {
    if (invocation_ == nullptr) return;
    for (auto& [name, buffer] : invocation_->getPreprocessorOpts().RemappedFileBuffers) {
      delete buffer;
    }
    invocation_->getPreprocessorOpts().RemappedFileBuffers.clear();
  }
  // After a crash the compiler's objects are in an unknown state and may
  // still point at the buffers: they are left alone.
  void disarm() { invocation_ = nullptr; }

 private:
  clang::CompilerInvocation* invocation_;
};

}  // namespace

void create_diagnostics(clang::CompilerInstance& instance, const std::vector<const char*>& args) {
  std::unique_ptr<clang::DiagnosticOptions> options = clang::CreateAndPopulateDiagOpts(args);
  instance.setDiagnostics(clang_compat::create_diagnostics_engine(std::move(options)).get());
}

clang::CompilerInvocation* create_compiler_invocation(clang::CompilerInstance& instance,
                                                      const std::vector<const char*>& args) {
  auto invocation = std::make_unique<clang::CompilerInvocation>();
  if (!clang_compat::create_invocation_from_args(*invocation, args, instance.getDiagnostics())) {
    throw std::runtime_error("Failed to initialize CompilerInvocation");
  }
  // Without an input the parser lists standard input ("-").
  invocation->getFrontendOpts().Inputs.clear();
  return invocation.release();
}

ClangTBBWorkload::ClangTBBWorkload(int section, const WorkloadOptions* options)
    : TBBWorkload(section, options), sources_(std::make_unique<SourceFileSet>(&asset_cache_)) {
  LLVMInitializeAArch64TargetInfo();
  LLVMInitializeAArch64Target();
  LLVMInitializeAArch64TargetMC();
  LLVMInitializeAArch64AsmPrinter();
  enable_crash_recovery();

  sources_->add_sources(kSourceKindSource, {}, "workload/cpu/clang-tbb/lua/.*\\.c");
  sources_->add_sources(kSourceKindHeader, {"."}, "workload/cpu/clang-tbb/lua/[^/]*\\.h");
  sources_->add_sources(kSourceKindHeader, {"system"}, "workload/cpu/clang-tbb/system/[^/]*\\.h");
  sources_->add_sources(kSourceKindHeader, {"system/bits"},
                        "workload/cpu/clang-tbb/system/bits/[^/]*\\.h");
  sources_->add_sources(kSourceKindHeader, {"system/sys"},
                        "workload/cpu/clang-tbb/system/sys/[^/]*\\.h");

  const std::vector<std::string>& filenames = kFilenames;
  VELTRIX_CHECK(singlecore_filecount == filenames.size());
  size_t count = 0;
  switch (options->dataset) {
    case 1:
      count = 32;
      break;
    case 2:
      count = 256;
      break;
    default:
      VELTRIX_CHECK(false);
  }
  if (section == 1) count = singlecore_filecount;
  files_.reserve(count);
  for (size_t i = 0; i < count; ++i) files_.push_back(filenames[i % singlecore_filecount]);

  std::map<std::string, int32_t> lines;
  for (const SourceFile& file : sources_->files()) {
    int32_t newlines = 0;
    for (char c : file.contents) newlines += c == '\n';
    lines[file.name] += newlines;
  }
  for (const std::string& name : files_) {
    auto it = lines.find(name);
    if (it != lines.end()) lines_ += it->second;
  }
  outputs_.resize(files_.size());
}

ClangTBBWorkload::~ClangTBBWorkload() = default;

void ClangTBBWorkload::worker() {
  base::ScopedFpcr restore;
  if (!files_.empty()) {
    tbb::parallel_for(
        tbb::blocked_range<size_t>(0, files_.size(), 1),
        [this](const tbb::blocked_range<size_t>& range) {
          for (size_t i = range.begin(); i != range.end(); ++i) compile(static_cast<int>(i));
        },
        tbb::auto_partitioner());
  }
}

void ClangTBBWorkload::compile(int index) {
  base::Timer timer;
  timer.clear();
  timer.start();

  // Destroyed after the instance, which holds the invocation too.
  std::shared_ptr<clang::CompilerInvocation> invocation;
  std::unique_ptr<RemappedBufferRelease> release;
  // The output stream appends here until the compiler lets go of it.
  std::string assembly;
  auto instance = std::make_unique<clang::CompilerInstance>(
      std::make_shared<clang::PCHContainerOperations>(), /*SharedModuleCache=*/nullptr);
  create_diagnostics(*instance, clang_cc1_arguments);

  // Stays empty: every file the compile may open is a remapped buffer, so
  // nothing on the host is ever read.
  llvm::IntrusiveRefCntPtr<llvm::vfs::InMemoryFileSystem> file_system(
      new llvm::vfs::InMemoryFileSystem(/*UseNormalizedPaths=*/true));
  llvm::IntrusiveRefCntPtr<clang::FileManager> file_manager(
      new clang::FileManager(clang::FileSystemOptions(), file_system));
  instance->setFileManager(file_manager.get());

  invocation.reset(create_compiler_invocation(*instance, clang_cc1_arguments));
  invocation->getPreprocessorOpts().RetainRemappedFileBuffers = true;
  release = std::make_unique<RemappedBufferRelease>(invocation.get());
  sources_->add_remapped_files(invocation.get());
  const std::string& name = files_[static_cast<size_t>(index)];
  for (const SourceFile& file : sources_->files()) {
    if (file.kind == kSourceKindSource && file.name == name) {
      invocation->getFrontendOpts().Inputs.emplace_back(
          file.name, clang::InputKind(clang::Language::C), /*IsSystem=*/false);
    }
  }
  instance->setInvocation(invocation);
  clang::HeaderSearchOptions& search = invocation->getHeaderSearchOpts();
  search.AddPath("system", clang::frontend::Angled, /*IsFramework=*/false,
                 /*IgnoreSysRoot=*/false);
  search.AddPath(".", clang::frontend::Quoted, /*IsFramework=*/false, /*IgnoreSysRoot=*/false);

  auto action = std::make_unique<clang::EmitAssemblyAction>();
  instance->setOutputStream(make_raw_string_pwrite_stream(assembly));
  bool succeeded = false;
  llvm::CrashRecoveryContext recovery;
  if (!recovery.RunSafely([&] { succeeded = instance->ExecuteAction(*action); })) {
    // The crashed compiler's objects cannot be trusted to tear down: they
    // are left behind, with the invocation, file manager and buffers they
    // hold.
    release->disarm();
    (void)action.release();
    (void)instance.release();
    LOG(ERROR) << fmt::format("The compiler crashed on {}", name);
    throw std::runtime_error("Clang workload failed");
  }
  action.reset();
  if (!succeeded) throw std::runtime_error("Clang workload failed");
  outputs_[static_cast<size_t>(index)] = assembly;

  timer.stop();
  LOG(INFO) << fmt::format("{} {} {}", index, name, timer.elapsed());
}

bool ClangTBBWorkload::validate() {
  std::map<std::string, const uint8_t*> references;
  for (const ReferenceDigest& reference : kReferenceDigests) {
    references[reference.name] = reference.digest;
  }
  for (size_t i = 0; i < outputs_.size(); ++i) {
    uint8_t digest[20];
    crypto::sha1(outputs_[i].data(), static_cast<int>(outputs_[i].size()), digest);
    const uint8_t* reference = references.at(files_[i]);
    for (int j = 0; j < 20; ++j) {
      if (reference[j] != digest[j]) {
        LOG(INFO) << fmt::format("{} {}", i, j);
        LOG(INFO) << fmt::format("{} {}", reference[j], digest[j]);
        return false;
      }
    }
  }
  return true;
}

}  // namespace veltrix
