// The compiler workload's sources and headers, copied once out of the
// workload archive and handed to every compile as remapped in-memory files,
// so that no compile touches the host's file system.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace base {
class AssetCache;
}

namespace clang {
class CompilerInvocation;
}

namespace veltrix {

// What a collected file is to the compiler.
enum SourceKind : int32_t {
  kSourceKindSource = 0,  // a translation unit that may be compiled
  kSourceKindHeader = 1,  // only ever included
};

// One collected file.
struct SourceFile {
  SourceKind kind;
  // The path under which the compiler sees the file, relative to its
  // working directory.
  std::string name;
  // The asset's bytes. Compiles read them in place.
  std::string contents;
};

class SourceFileSet {
 public:
  // An empty set reading through `cache` (not owned; it must outlive the
  // set).
  explicit SourceFileSet(base::AssetCache* cache);

  SourceFileSet(const SourceFileSet&) = delete;
  SourceFileSet& operator=(const SourceFileSet&) = delete;

  // Appends one file of `kind` per archive path that `pattern` (ECMAScript)
  // matches as a whole, in sorted path order. Its name is each of
  // `directories` followed by "/" ({} gives no prefix, {"."} gives "./"),
  // then the path's last component, so a file in a subdirectory keeps only
  // its base name. A pattern matching nothing adds nothing; an invalid one
  // throws std::regex_error and adds nothing; a kind other than 0 or 1
  // throws std::invalid_argument.
  void add_sources(int kind, const std::vector<std::string>& directories,
                   const std::string& pattern);

  // Registers every file, in order and of both kinds, as a remapped buffer
  // of the invocation's preprocessor options. The buffers view the
  // contents without copying: the set must stay alive and unchanged while
  // a compile over the invocation runs. The invocation owns the buffer
  // objects (the compile frees them). Only reads the set, so several
  // threads may register with their own invocations at once.
  void add_remapped_files(clang::CompilerInvocation& invocation) const;
  // The same for the workload's pointer-holding call sites; null is a
  // caller error and throws std::invalid_argument.
  void add_remapped_files(clang::CompilerInvocation* invocation) const;

  // The files in the order of adding.
  const std::vector<SourceFile>& files() const { return files_; }

 private:
  base::AssetCache* cache_;
  std::vector<SourceFile> files_;
};

}  // namespace veltrix
