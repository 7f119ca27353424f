// The process-wide registry of loaded resource archives.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/asset.h"
#include "base/asset_path.h"
#include "base/audio.h"
#include "base/image/image_format.h"
#include "base/image/raw_image.h"

namespace base {

class Archive;
class ArchiveFile;

// Indexes every file of every loaded archive under its walk path ("l10n/
// en.json") and the same path with one leading "/" ("/l10n/en.json"), and
// hands out assets. Keys are exact: no normalisation, case-sensitive.
//
// One mutex guards the index, lookups and the reading of asset bytes, which
// also serialises the archives' single byte sources. Loading and clearing
// take it too, but belong to start-up and shutdown.
class AssetManager {
 public:
  // The singleton, created on first use; destroyed at exit with its archives.
  static AssetManager* instance();

  AssetManager(const AssetManager&) = delete;
  AssetManager& operator=(const AssetManager&) = delete;

  // Loads the archive file `name` (see Archive) unless one of that name is
  // loaded already. Files of a later archive shadow equal paths of earlier
  // ones. Throws, leaving the manager unchanged: the Archive constructor's
  // exceptions; the walk's ("unknown type", "bad archive");
  // std::runtime_error "Unable to open archive \"<name>\"" when the archive
  // is not good; std::runtime_error (logged at ERROR) for a file of
  // 4,294,967,295 bytes or more, which an Asset cannot hold.
  void load_archive(const std::string& name);

  // The loaded archive of that name, or null.
  Archive* archive(const std::string& name);
  bool has_archive(const std::string& name);

  // Every index key in ascending byte order (each path twice, "/" forms
  // first). The vector is rebuilt after loading or clearing; the reference
  // stays valid until then.
  const std::vector<std::string>& archive_filenames();

  // Whether the index holds exactly this path text.
  bool exists(const AssetPath& path);

  // A new asset with the file's bytes, read on every call. A path not in the
  // index logs ERROR and throws std::runtime_error
  // "Unable to find asset \"<path>\"".
  std::shared_ptr<Asset> find(const AssetPath& path);

  // The asset decoded by its exact extension, letter case included: ".png"
  // with PNGCodec, ".jpeg" or ".jpg" with JPEGCodec, in `format` with rows
  // `alignment` samples apart. Any other extension (".PNG" included) logs
  // ERROR and throws std::runtime_error "Unsupported image format
  // \"<extension>\""; a missing asset fails as find() does; decoder failures
  // propagate. Decoding runs outside the manager's lock.
  Image<unsigned char> find_image(const AssetPath& path, ImageFormat format,
                                  int alignment);

  // As find_image, for ".dng" in any letter case, decoded by DNGCodec with
  // `alignment` (`format` is not used). Any other extension throws
  // std::runtime_error "Unsupported HDR image format \"<extension>\"" with
  // the extension in lower case.
  RawImage<unsigned short> find_raw_image(const AssetPath& path,
                                          ImageFormat format, int alignment);

  // The asset decoded by its exact extension: ".mp3", ".opus" or ".wav"
  // (letter case counts). Any other extension logs ERROR and throws
  // std::runtime_error "Unsupported audio format \"<extension>\""; a missing
  // asset fails as find() does; decoder failures propagate. The manager's
  // lock is held only while the asset is read, not while it is decoded.
  Audio<short> find_audio(const AssetPath& path);

  // New assets for every key that `pattern` (ECMAScript) matches as a whole,
  // in the index's own order, unsorted; a file matched under both key forms
  // comes twice. An invalid pattern throws std::regex_error.
  std::vector<std::shared_ptr<Asset>> glob(const std::string& pattern);

  // Drops the index and destroys every archive. Assets keep their bytes, but
  // their file() pointers dangle.
  void clear();

 private:
  AssetManager();
  ~AssetManager();

  std::mutex mutex_;
  std::unordered_map<std::string, std::unique_ptr<Archive>> archives_;
  std::unordered_map<std::string, ArchiveFile*> index_;
  std::vector<std::string> filenames_;
  bool filenames_stale_ = true;
};

}  // namespace base
