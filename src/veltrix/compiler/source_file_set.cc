/*
 * Gathers archive assets as named strings and lends them to compiler invocations as in-memory
 * files. add_sources should be finished before add_remapped_files runs: a later append can
 * reallocate the list and move short strings, whose bytes sit inside the string object, away from
 * buffers that still point at them.
 */
#include "veltrix/compiler/source_file_set.h"

#include <clang/Frontend/CompilerInvocation.h>
#include <clang/Lex/PreprocessorOptions.h>
#include <llvm/Support/MemoryBuffer.h>

#include <memory>
#include <stdexcept>

#include "base/asset.h"
#include "base/asset_cache.h"

namespace veltrix {

SourceFileSet::SourceFileSet(base::AssetCache* cache) : cache_(cache) {}

void SourceFileSet::add_sources(int kind, const std::vector<std::string>& directories,
                                const std::string& pattern) {
  if (kind != kSourceKindSource && kind != kSourceKindHeader) {
    throw std::invalid_argument("Unknown source kind " + std::to_string(kind));
  }
  // The directories nest rather than serve as alternatives: {"lib", "inc"} gives "lib/inc/", so an
  // asset x/y.h is named "lib/inc/y.h".
  std::string prefix;
  for (const std::string& directory : directories) prefix += directory + "/";
  // All assets are read before anything is appended, so a failing lookup
  // leaves the set as it was.
  const std::vector<std::shared_ptr<base::Asset>> assets = cache_->find_all(pattern);
  std::vector<SourceFile> added;
  added.reserve(assets.size());
  for (const std::shared_ptr<base::Asset>& asset : assets) {
    added.push_back({static_cast<SourceKind>(kind), prefix + asset->filename('/'), asset->string()});
  }
  // Moves the strings out of the temporary list, so the file contents are not copied a second
  // time.
  files_.insert(files_.end(), std::make_move_iterator(added.begin()),
                std::make_move_iterator(added.end()));
}

void SourceFileSet::add_remapped_files(clang::CompilerInvocation& invocation) const {
  clang::PreprocessorOptions& options = invocation.getPreprocessorOpts();
  for (const SourceFile& file : files_) {
    // std::string keeps a NUL after its bytes, which the buffer requires.
    std::unique_ptr<llvm::MemoryBuffer> buffer = llvm::MemoryBuffer::getMemBuffer(
        llvm::StringRef(file.contents.data(), file.contents.size()), "",
        /*RequiresNullTerminator=*/true);
    // The options store a bare pointer, so ownership has to leave the unique_ptr here.
    options.addRemappedFile(file.name, buffer.release());
  }
}

void SourceFileSet::add_remapped_files(clang::CompilerInvocation* invocation) const {
  if (invocation == nullptr) throw std::invalid_argument("add_remapped_files: null invocation");
  add_remapped_files(*invocation);
}

}  // namespace veltrix
