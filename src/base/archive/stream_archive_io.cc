/*
 * Resolves an archive name to a host file and serves positioned reads from one std::ifstream. Both
 * constructors end in open, which measures the length before any read; a failure there leaves the
 * stream closed and size_ at 0, so good() is false. Later errors stay in the stream's state, since
 * no method calls clear().
 */
#include "base/archive/stream_archive_io.h"

#include "base/logging.h"
#include "base/path_service.h"

namespace base {

StreamArchiveIO::StreamArchiveIO(const std::string& name) {
  FilePath candidate = PathService::get(PathService::kDirExe).append_native(name);
  if (!candidate.exists()) {
    candidate = PathService::get(PathService::kDirAssets).append_native(name);
    if (!candidate.exists())
      LOG(WARNING) << "Could not find archive";
  }
  // When neither directory holds the file, the second candidate is still opened, so the failure
  // also logs the path tried.
  open(candidate);
}

StreamArchiveIO::StreamArchiveIO(AtPath, const FilePath& path) { open(path); }

std::unique_ptr<StreamArchiveIO> StreamArchiveIO::at_path(const FilePath& path) {
  return std::unique_ptr<StreamArchiveIO>(new StreamArchiveIO(AtPath{}, path));
}

void StreamArchiveIO::open(const FilePath& path) {
  stream_.open(path.value(), std::ios::in | std::ios::binary);
  if (!stream_.is_open()) {
    LOG(WARNING) << "Could not open archive file at " << path.value();
    stream_.close();
    return;
  }
  stream_.seekg(0, std::ios::end);
  const std::streamoff end = stream_.tellg();
  stream_.seekg(0, std::ios::beg);
  if (end < 0 || !stream_) {
    // A source whose length cannot be told (not a regular file) is unusable:
    // every extent is bounded by it.
    LOG(WARNING) << "Could not open archive file at " << path.value();
    stream_.close();
    return;
  }
  size_ = end;
}

bool StreamArchiveIO::good() {
  return stream_.is_open() && stream_.rdstate() == std::ios::goodbit;
}

bool StreamArchiveIO::read(void* dst, long size) {
  if (size < 0) {
    stream_.setstate(std::ios::failbit);
    return false;
  }
  // A short read sets eofbit and failbit, so good() turns false; a read ending exactly at the last
  // byte sets neither.
  stream_.read(static_cast<char*>(dst), size);
  return good();
}

bool StreamArchiveIO::seek(long offset) {
  if (offset < 0) {
    stream_.setstate(std::ios::failbit);
    return false;
  }
  stream_.seekg(offset, std::ios::beg);
  return good();
}

}  // namespace base
