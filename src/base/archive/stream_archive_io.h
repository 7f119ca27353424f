// An archive byte source over a host file.
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

#include "base/archive/archive_io.h"
#include "base/file_path.h"

namespace base {

// Reads an archive file through one binary input stream.
class StreamArchiveIO : public ArchiveIO {
 public:
  // Opens the archive file `name` (a file name, not a path) from the
  // executable's directory (PathService key 1), or else from key 4's
  // directory. Logs WARNING "Could not find archive" when neither holds it
  // and WARNING "Could not open archive file at <path>" when the open fails;
  // the object then reports not good.
  explicit StreamArchiveIO(const std::string& name);

  // Opens exactly `path` (for the archive tools and tests); logs the same
  // WARNING and reports not good when it cannot be opened.
  static std::unique_ptr<StreamArchiveIO> at_path(const FilePath& path);

  bool good() override;
  bool read(void* dst, long size) override;
  bool seek(long offset) override;
  int64_t size() const override { return size_; }

 private:
  struct AtPath {};
  StreamArchiveIO(AtPath, const FilePath& path);
  void open(const FilePath& path);

  std::ifstream stream_;
  int64_t size_ = 0;
};

}  // namespace base
