// kvrx_list [-l] <archive.kvrx>
// Lists every file of an archive, one path per line in walk order; -l puts
// the length in bytes before each path.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

#include "base/archive/archive.h"
#include "base/archive/stream_archive_io.h"

int main(int argc, char** argv) {
  bool long_format = false;
  int arg = 1;
  if (arg < argc && std::strcmp(argv[arg], "-l") == 0) {
    long_format = true;
    ++arg;
  }
  if (argc - arg != 1) {
    std::fprintf(stderr, "usage: kvrx_list [-l] <archive.kvrx>\n");
    return 2;
  }
  try {
    base::Archive archive(base::StreamArchiveIO::at_path(base::FilePath(argv[arg])), argv[arg]);
    archive.walk([&](base::Archive*, base::ArchiveFile* file, const base::ArchivePath& path) {
      if (long_format)
        std::printf("%12" PRId64 "  %s\n", file->length(), path.value().c_str());
      else
        std::printf("%s\n", path.value().c_str());
    });
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kvrx_list: error: %s\n", error.what());
    return 1;
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
