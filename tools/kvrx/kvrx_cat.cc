// kvrx_cat <archive.kvrx> <path>
// Writes one file of an archive to standard output; the path may be given
// with or without its leading "/".
#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "base/archive/archive.h"
#include "base/archive/stream_archive_io.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kvrx_cat <archive.kvrx> <path>\n");
    return 2;
  }
  try {
    base::Archive archive(base::StreamArchiveIO::at_path(base::FilePath(argv[1])), argv[1]);
    std::string path = argv[2];
    // "sub/a.txt" becomes "/sub/a.txt" and an empty argument becomes "/"; a path that already
    // starts with "/" is left alone.
    if (path.empty() || path[0] != '/') path = "/" + path;
    base::ArchiveExtent* extent = archive.find(base::ArchivePath(path));
    if (!extent || !extent->is_file()) {
      std::fprintf(stderr, "kvrx_cat: error: no file \"%s\" in \"%s\"\n", path.c_str(), argv[1]);
      return 1;
    }
    // The cast is valid because is_file() was tested above.
    auto* file = static_cast<base::ArchiveFile*>(extent);
    std::vector<uint8_t> buffer(1 << 20);
    // Copies at most 1 MiB at a time, so memory use does not grow with the file: 2.5 MiB goes out
    // as 1, 1 and 0.5 MiB. An empty file skips the loop and still succeeds.
    for (int64_t done = 0; done < file->length();) {
      const long chunk = static_cast<long>(std::min<int64_t>(file->length() - done, buffer.size()));
      file->read(buffer.data(), chunk, static_cast<long>(done));
      if (std::fwrite(buffer.data(), 1, chunk, stdout) != static_cast<size_t>(chunk)) {
        std::fprintf(stderr, "kvrx_cat: error: write failed\n");
        return 1;
      }
      done += chunk;
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kvrx_cat: error: %s\n", error.what());
    return 1;
  }
  // stdout is buffered, so a failed write may show up no earlier than this flush.
  return std::fflush(stdout) == 0 ? 0 : 1;
}
