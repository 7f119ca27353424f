// A cache of assets in front of the asset manager: repeated requests for a
// path share one Asset and read the archive once. Keys are the requested
// path in lower case. Decoded images are not cached.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/asset.h"
#include "base/asset_path.h"
#include "base/image/image.h"
#include "base/image/image_format.h"
#include "base/image/raw_image.h"

namespace base {

class AssetManager;

class AssetCache {
 public:
  // An empty cache over `manager` (not owned).
  explicit AssetCache(AssetManager* manager);

  AssetCache(const AssetCache&) = delete;
  AssetCache& operator=(const AssetCache&) = delete;

  // One process-wide cache over AssetManager::instance(), made on first call.
  static AssetCache* instance();

  // AssetManager::exists for the path as given; the cache is not consulted.
  bool exists(const AssetPath& path);

  // The cached asset for the lower-cased path; on a miss the manager's
  // asset for the path as requested, then cached. So after /a/Photo.png,
  // /a/photo.PNG returns the same asset without asking the manager. A path
  // the manager does not hold throws its "Unable to find asset" error and
  // caches nothing. Serialised per cache, the manager's read included.
  std::shared_ptr<Asset> find(const AssetPath& path);

  // find() for every indexed path (both key forms, ascending byte order)
  // that `pattern` (ECMAScript) matches as a whole, in that order. An invalid
  // pattern throws std::regex_error before anything is cached.
  std::vector<std::shared_ptr<Asset>> find_all(const std::string& pattern);

  // find_all, results dropped: fills the cache.
  void preload(const std::string& pattern);

  // find(), then decoding by the extension in lower case: ".png" with
  // PNGCodec, ".jpeg" or ".jpg" with JPEGCodec, into `format` with rows
  // `alignment` samples apart. Another extension logs ERROR and throws
  // std::runtime_error "Unsupported image format \"<extension>\"" (lower
  // case); the asset stays cached. Decoding runs outside the lock.
  Image<unsigned char> find_image(const AssetPath& path, ImageFormat format,
                                  int alignment);

  // As find_image for ".dng" in any case, decoded by DNGCodec (`format` is
  // not used); another extension throws "Unsupported HDR image format
  // \"<extension>\"".
  RawImage<unsigned short> find_raw_image(const AssetPath& path,
                                          ImageFormat format, int alignment);

  // Drops every cached asset. Takes no lock: not while others use the cache.
  void clear();

 private:
  AssetManager* manager_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<Asset>> assets_;
};

}  // namespace base
