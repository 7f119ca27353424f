// The complete bytes of one archive file, read into memory.
#pragma once

#include <cstdint>
#include <string>

namespace base {

class ArchiveFile;

// One file's bytes plus a terminating NUL, so text assets are C strings.
// Held through std::shared_ptr and never copied. The asset owns its bytes
// and stays valid after the asset manager is cleared (file() then dangles).
class Asset {
 public:
  // Reads the whole of `file` (its failures propagate as the reader's
  // std::runtime_error); `path` is kept as given. The file must be shorter
  // than 4,294,967,295 bytes (the asset manager refuses longer ones).
  Asset(ArchiveFile* file, const std::string& path);
  ~Asset();

  Asset(const Asset&) = delete;
  Asset& operator=(const Asset&) = delete;

  // The archive file the bytes came from; not owned.
  ArchiveFile* file() const { return file_; }
  // The path the asset was asked for, character for character.
  const std::string& path() const { return path_; }

  // The part of path() after the last `separator`; the whole path when it
  // holds none; "" when it ends with one.
  std::string filename(char separator) const;

  // A copy of the `length` data bytes (inner NULs included, the added NUL
  // not).
  std::string string() const;

  // `data` as a C string; a base::CheckException "data[length] == '\0'" when
  // the terminator was overwritten.
  const char* c_str() const;

  // The bytes, followed by one NUL: length + 1 bytes, owned.
  uint8_t* data = nullptr;
  // The file's length in bytes.
  uint32_t length = 0;

 private:
  ArchiveFile* file_;
  std::string path_;
};

// Module-level hooks kept for the asset module's interface: assets are
// stored uncompressed and read on demand, so neither has work to do. Both
// always return true.
bool load();
bool uncompress();

}  // namespace base
