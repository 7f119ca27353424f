// The reader of kvrx resource archives (layout in archive_format.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/archive/archive_directory.h"
#include "base/archive/archive_extent.h"
#include "base/archive/archive_file.h"
#include "base/archive/archive_io.h"
#include "base/archive_path.h"

namespace base {

// An opened archive: the whole extent table and every directory are read at
// construction; file bytes are read on demand. Destroying it destroys its
// extents (and so every ArchiveFile* handed out) and its byte source.
//
// Construction throws, leaving nothing behind:
// - std::runtime_error "Unable to open archive \"<name>\"" (logged at ERROR)
//   when the source is not good;
// - std::runtime_error "<step> failed" (logged at ERROR) for a failed seek
//   or read of the header, table or directories, e.g.
//   "io_->read(&table_length) failed" for a file shorter than 20 bytes;
// - std::length_error for a negative entry count;
// - std::runtime_error "bad archive" for a directory record whose byte 63
//   is not 0, a directory or file extent outside the file (negative offset
//   or length, or offset + length past the end), or a table that claims more
//   entries than the file can hold.
class Archive {
 public:
  // Opens the archive file `name` through a StreamArchiveIO (searched in the
  // executable's directory, then PathService key 4).
  explicit Archive(const std::string& name);
  // Reads the archive from `io`; `name` is only used in messages.
  Archive(std::unique_ptr<ArchiveIO> io, const std::string& name);
  virtual ~Archive();

  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  // True when the byte source exists and reports good.
  bool good() const;
  // The byte source shared by the extents' reads.
  ArchiveIO* io() const { return io_.get(); }

  // The extent at an absolute path: "/" is the root, a trailing "/" changes
  // nothing, "." and ".." are ordinary names. Null when missing or when the
  // path is "//" or below it; a relative path logs ERROR "relative paths are
  // not supported" and gives null.
  ArchiveExtent* find(const ArchivePath& path) const;

  // Calls `visit` for every file, depth first in stored record order, with
  // the path below the root without a leading "/" ("l10n/en.json"). Records
  // named "." and ".." are skipped. Visits nothing without a root. Throws
  // std::runtime_error "unknown type" for a record whose extent is an empty
  // slot or outside the table, and "bad archive" for a directory reached a
  // second time (through a cycle, or a second record naming it) or a path
  // longer than 4095 bytes.
  void walk(const std::function<void(Archive*, ArchiveFile*, const ArchivePath&)>& visit);

  // The extent numbered `number`; null for an empty slot or a number
  // outside the table.
  ArchiveExtent* extent(int64_t number) const;
  // Number of table entries, empty slots included.
  int64_t extent_count() const { return static_cast<int64_t>(extents_.size()); }
  // Extent 0 when it is a directory; otherwise null.
  ArchiveDirectory* root() const { return root_; }

 private:
  void read_contents();

  std::unique_ptr<ArchiveIO> io_;
  std::vector<std::unique_ptr<ArchiveExtent>> extents_;
  ArchiveDirectory* root_ = nullptr;
};

}  // namespace base
