// The file-system interface the workloads use instead of the host's files.
// Objects returned by an operation belong to the caller, who deletes them;
// deleting a file or directory also closes it.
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
  // The last path component only.
  virtual std::string name() = 0;
};

// A directory being listed.
class Directory {
 public:
  virtual ~Directory() = default;
  // The next entry, or null at the end or on error. The entry belongs to the
  // directory and is overwritten by the following call. Whether "." and ".."
  // appear depends on the implementation, so walkers skip them.
  virtual DirectoryEntry* next() = 0;
};

// An open file. Reads and writes start at the current position and move it
// by the count returned.
class File {
 public:
  virtual ~File() = default;
  // Bytes read into `buffer`, at most `size`; fewer at the end or on error.
  virtual int read(void* buffer, int size) = 0;
  // Bytes written from `buffer`; fewer when the write failed part-way.
  virtual int write(const void* buffer, int size) = 0;
  // Moves the position; false when it could not be moved there.
  virtual bool seek(int position) = 0;
  virtual int tell() = 0;
  // After close only deletion is allowed.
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
  // Opens a file with kRead, kWrite or both; null when it cannot.
  virtual File* open(const std::string& path, unsigned mode) = 0;
  // Deletes a file (on a FAT volume also an empty directory).
  virtual bool remove(const std::string& path) = 0;
  // Opens a directory for listing; null when the path is not a directory.
  virtual Directory* open_directory(const std::string& path) = 0;
  // Creates one directory level.
  virtual bool create_directory(const std::string& path) = 0;
  // Deletes an empty directory.
  virtual bool remove_directory(const std::string& path) = 0;
  virtual bool exists(const std::string& path) = 0;
  // False when missing.
  virtual bool is_file(const std::string& path) = 0;
  // False when missing.
  virtual bool is_directory(const std::string& path) = 0;
  // Permission bits: 0 when missing, otherwise the implementation's file or
  // directory bits.
  virtual uint32_t mode(const std::string& path) = 0;
  // Names directly inside a directory, without "." and ".."; an
  // implementation may answer an empty list (the FAT volume always does).
  virtual std::vector<std::string> list(const std::string& path) = 0;
};

}  // namespace base::fs
