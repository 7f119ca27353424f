/*
 * Copies one archive file into an owned heap buffer of length + 1 bytes on construction and frees
 * it on destruction; the accessors read that buffer or the stored path.
 */
#include "base/asset.h"

#include <limits>

#include "base/archive/archive_file.h"
#include "base/check_exception.h"
#include "base/memory.h"

namespace base {

Asset::Asset(ArchiveFile* file, const std::string& path) : file_(file), path_(path) {
  // Refused at load time already; a longer file would wrap `length`.
  BASE_CHECK(file->length() < std::numeric_limits<uint32_t>::max());
  length = static_cast<uint32_t>(file->length());
  data = static_cast<uint8_t*>(detail::alloc(static_cast<size_t>(length) + 1));
  try {
    file->load(data);
  } catch (...) {
    // The destructor does not run when a constructor throws, so the buffer must be released here.
    base::free(data);
    throw;
  }
  data[length] = 0;
}

Asset::~Asset() { base::free(data); }

std::string Asset::filename(char separator) const {
  // "/l10n/en.json" with '/' gives position 5, so the name starts at 6: "en.json".
  const size_t position = path_.rfind(separator);
  if (position == std::string::npos) return path_;
  return path_.substr(position + 1);
}

std::string Asset::string() const {
  return std::string(reinterpret_cast<const char*>(data), length);
}

const char* Asset::c_str() const {
  BASE_CHECK(data[length] == '\0');
  return reinterpret_cast<const char*>(data);
}

bool load() { return true; }

bool uncompress() { return true; }

}  // namespace base
