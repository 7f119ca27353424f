// Resource archives from memory: open, walk every directory, load every
// file, and look every walked path up again.
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/archive/archive.h"
#include "base/archive/memory_archive_io.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::refusing([&] {
    try {
      base::Archive archive(
          std::make_unique<base::MemoryArchiveIO>(std::string(reinterpret_cast<const char*>(data), size)),
          "fuzz.kvrx");
      std::vector<std::string> paths;
      std::vector<uint8_t> bytes;
      archive.walk([&](base::Archive*, base::ArchiveFile* file, const base::ArchivePath& path) {
        // One byte more, as the asset manager gives every file.
        bytes.resize(static_cast<size_t>(file->length()) + 1);
        file->load(bytes.data());
        // The second half again through the ranged read.
        const long half = static_cast<long>(file->length() / 2);
        file->read(bytes.data(), static_cast<long>(file->length()) - half, half);
        paths.push_back(path.value());
      });
      archive.find(base::ArchivePath("/"));
      for (const std::string& path : paths) {
        const base::ArchivePath absolute("/" + path);
        archive.find(absolute);
        archive.find(base::ArchivePath(absolute.value() + "/"));
        archive.find(absolute.directory_name());
      }
    } catch (const std::length_error&) {
      // A negative entry count, as the reader documents.
    }
  });
  return 0;
}
