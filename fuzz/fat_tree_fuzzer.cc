// The whole-tree helpers over a FAT volume on a disk described by the input
// (see fuzz::InputDisk): each directory at the root is copied with
// copy_tree, the copy removed with remove_tree, then the original removed.
#include <memory>
#include <string>
#include <vector>

#include "base/fs/file_system_util.h"
#include "fuzz_support.h"

namespace {

// Root directories handled per input; more only repeat the same work.
constexpr size_t kMaxTrees = 4;
const char kCopy[] = "/fuzz.copy";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::with_volume(data, size, [](base::fs::FileSystem& volume) {
    std::vector<std::string> trees;
    {
      std::unique_ptr<base::fs::Directory> root(volume.open_directory("/"));
      if (!root) return;
      while (base::fs::DirectoryEntry* entry = root->next()) {
        if (trees.size() == kMaxTrees) break;
        const std::string name = entry->name();
        if (entry->is_directory() && name != "." && name != "..") trees.push_back("/" + name);
      }
    }
    for (const std::string& tree : trees) {
      fuzz::refusing([&] {
        if (!volume.create_directory(kCopy)) return;
        base::fs::copy_tree(&volume, tree, kCopy);
        base::fs::remove_tree(&volume, kCopy);
      });
      fuzz::refusing([&] { base::fs::remove_tree(&volume, tree); });
    }
  });
  return 0;
}
