// FAT volumes on a disk described by the input (see fuzz::InputDisk):
// mount, walk every directory, read every file, then write a file and a
// directory and delete both.
#include <memory>
#include <string>
#include <vector>

#include "base/fs/file_system.h"
#include "fuzz_support.h"

namespace {

// The walk's own bounds: a directory tree that loops through its entries
// is not the engine's to refuse, but must not keep the walk going forever;
// and every lookup scans its directory again, so a volume of garbage
// entries would otherwise spend each run in lookups rather than in new
// paths. Every entry is still listed.
constexpr size_t kMaxDirectories = 32;
constexpr size_t kMaxLookups = 64;
constexpr size_t kMaxPathLength = 1024;

void read_all(base::fs::FileSystem& volume, const std::string& path) {
  std::unique_ptr<base::fs::File> file(volume.open(path, base::fs::FileSystem::kRead));
  if (!file) return;
  file->size();
  std::vector<char> chunk(64 * 1024);
  while (file->read(chunk.data(), static_cast<int>(chunk.size())) > 0) {
  }
  file->seek(file->size() / 2);
  file->read(chunk.data(), 1);
  file->close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::with_volume(data, size, [](base::fs::FATFileSystem& volume) {
    std::vector<std::string> pending{"/"};
    size_t opened = 0;
    size_t lookups = 0;
    while (!pending.empty() && opened < kMaxDirectories) {
      const std::string directory = pending.back();
      pending.pop_back();
      std::unique_ptr<base::fs::Directory> listing(volume.open_directory(directory));
      if (!listing) continue;
      ++opened;
      while (base::fs::DirectoryEntry* entry = listing->next()) {
        const std::string name = entry->name();
        if (name == "." || name == "..") continue;
        const std::string path = (directory == "/" ? "/" : directory + "/") + name;
        if (path.size() > kMaxPathLength || lookups++ >= kMaxLookups) continue;
        volume.mode(path);
        if (entry->is_directory())
          pending.push_back(path);
        else if (entry->is_file())
          read_all(volume, path);
      }
    }

    const std::string text(3 * 4096 + 100, 'x');
    if (std::unique_ptr<base::fs::File> file(volume.open("/fuzz.out", base::fs::FileSystem::kWrite)); file) {
      file->write(text.data(), static_cast<int>(text.size()));
      file->seek(0);
      file->close();
    }
    read_all(volume, "/fuzz.out");
    volume.remove("/fuzz.out");
    if (volume.create_directory("/fuzz.dir")) volume.remove_directory("/fuzz.dir");
    volume.free_space();
  });
  return 0;
}
