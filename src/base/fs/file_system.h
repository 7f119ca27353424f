// The file-system interface of the workloads. The archive, the FAT volumes
// and the router that mounts both answer it, so workload code reads, writes
// and copies across them with one set of calls and never touches the
// host's files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace base::fs {

// One entry of a directory listing.
class DirectoryEntry {
 public:
  virtual ~DirectoryEntry() = default;
  virtual bool is_file() = 0;
  virtual bool is_directory() = 0;
  // The entry's own name, without the directory's path.
  virtual std::string name() = 0;
};

// A directory being listed.
class Directory {
 public:
  // Closes the directory.
  virtual ~Directory() = default;
  // The next entry, valid until the following call; null at the end or on
  // error. "." and ".." may come too (the archive stores them), so walkers
  // skip them by name.
  virtual DirectoryEntry* next() = 0;
};

// An open file. Reads and writes start at the current position and move it
// by the count returned.
class File {
 public:
  // Closes the file if close() was not called.
  virtual ~File() = default;
  // Bytes read into `buffer`, at most `size`; fewer at the end or on error.
  virtual int read(void* buffer, int size) = 0;
  // Bytes written from `buffer`; fewer when the write failed part-way.
  virtual int write(const void* buffer, int size) = 0;
  // Moves the position; false when it could not be moved there.
  virtual bool seek(int position) = 0;
  // The current position.
  virtual int tell() = 0;
  // Releases the file; nothing but deletion may follow.
  virtual void close() = 0;
  // Total length in bytes.
  virtual int size() = 0;
};

// A file system. Paths are absolute within it ("/dir/file").
class FileSystem {
 public:
  // Mode bits of open: read, and write (creating the file or emptying it).
  static constexpr unsigned kRead = 1;
  static constexpr unsigned kWrite = 2;

  virtual ~FileSystem() = default;
  // A new file, opened with kRead, kWrite or both, for the caller to
  // delete; null when it cannot be opened so.
  virtual File* open(const std::string& path, unsigned mode) = 0;
  // Deletes a file (a FAT volume also an empty directory); false when it
  // could not.
  virtual bool remove(const std::string& path) = 0;
  // A new listing for the caller to delete; null when the path is not a
  // directory.
  virtual Directory* open_directory(const std::string& path) = 0;
  // Creates the last component only; false when it could not.
  virtual bool create_directory(const std::string& path) = 0;
  // Deletes an empty directory; false when it could not.
  virtual bool remove_directory(const std::string& path) = 0;
  virtual bool exists(const std::string& path) = 0;
  // False when missing.
  virtual bool is_file(const std::string& path) = 0;
  // False when missing.
  virtual bool is_directory(const std::string& path) = 0;
  // Permission bits (0444 and 0555 on the archive); 0 when missing.
  virtual uint32_t mode(const std::string& path) = 0;
  // Names directly inside a directory, without "." and "..". May be empty
  // for a directory that has entries (the FAT volume never lists), so
  // walkers use open_directory.
  virtual std::vector<std::string> list(const std::string& path) = 0;
};

}  // namespace base::fs
