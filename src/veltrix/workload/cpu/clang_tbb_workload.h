// Workload 201: compiles eight C translation units of the Lua interpreter to
// AArch64 assembly with the in-process Clang/LLVM compiler. Sources, headers
// and output all stay in memory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "veltrix/workload/tbb_workload.h"

namespace clang {
class CompilerInstance;
class CompilerInvocation;
}  // namespace clang

namespace veltrix {

class SourceFileSet;

// The 37 compiler-frontend arguments of every compile, in order; no input
// and no output option.
extern const std::vector<const char*> clang_cc1_arguments;

class ClangTBBWorkload : public TBBWorkload {
 public:
  // The translation units compiled, in compile-list order.
  static const std::vector<std::string> kFilenames;

  // Registers the AArch64 target, collects the Lua sources and the system
  // headers from the workload archive and builds the compile list: the 8
  // names once in section 1; 32 (dataset 1) or 256 (dataset 2) names
  // cycling through them in sections 2 and 3. Any other dataset fails the
  // check "false" in every section.
  ClangTBBWorkload(int section, const WorkloadOptions* options);
  ~ClangTBBWorkload() override;

  int id() const override { return 201; }
  int unit() const override { return 23; }  // lines

  // Compiles every position of the compile list once, in parallel, into
  // its output. The first failed compile's exception leaves it.
  void worker() override;
  // Source lines of the compile list's translation units (headers not
  // counted).
  uint64_t work() const override { return static_cast<uint64_t>(lines_); }
  // True when every output's SHA-1 equals its unit's reference digest;
  // logs the first differing digest byte.
  bool validate() override;

  // One compile of files()[index] into outputs()[index]. Throws
  // std::runtime_error "Failed to initialize CompilerInvocation" when the
  // arguments are rejected and "Clang workload failed" when the compile
  // fails or the compiler crashes.
  void compile(int index);

  // The compile list: one translation unit's name per compile.
  const std::vector<std::string>& files() const { return files_; }
  // One assembly text per compile-list position; empty until compiled.
  const std::vector<std::string>& outputs() const { return outputs_; }
  // The same, writable, for checks of validate().
  std::vector<std::string>& mutable_outputs() { return outputs_; }
  // Every collected source and header, named as the compiler sees them.
  const SourceFileSet& sources() const { return *sources_; }

 private:
  std::unique_ptr<SourceFileSet> sources_;
  int32_t lines_ = 0;
  std::vector<std::string> files_;
  std::vector<std::string> outputs_;
};

// Builds diagnostic options from `args` and installs a diagnostics engine
// printing to standard error on `instance`.
void create_diagnostics(clang::CompilerInstance& instance, const std::vector<const char*>& args);

// A new invocation parsed from `args` (owned by the caller), reporting
// through `instance`'s diagnostics, with no input. Throws
// std::runtime_error "Failed to initialize CompilerInvocation" when the
// arguments are rejected.
clang::CompilerInvocation* create_compiler_invocation(clang::CompilerInstance& instance,
                                                      const std::vector<const char*>& args);

}  // namespace veltrix
