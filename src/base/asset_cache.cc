/*
 * Answers asset requests from a map keyed by lower-cased path and turns to the asset manager on a
 * miss. find() alone fills the map; find_all, preload and the image getters go through it and so
 * share its entries and its lock. Images are decoded again on each call from the cached bytes.
 */
#include "base/asset_cache.h"

#include <regex>

#include "base/asset_manager.h"
#include "base/image/image_asset.h"
#include "base/string_util.h"

namespace base {

AssetCache::AssetCache(AssetManager* manager) : manager_(manager) {}

AssetCache* AssetCache::instance() {
  static AssetCache cache(AssetManager::instance());
  return &cache;
}

bool AssetCache::exists(const AssetPath& path) { return manager_->exists(path); }

std::shared_ptr<Asset> AssetCache::find(const AssetPath& path) {
  // Held across the manager's read too: the lock order is always the
  // cache's mutex, then the manager's.
  std::lock_guard<std::mutex> lock(mutex_);
  std::string key = downcase(path.value());
  auto it = assets_.find(key);
  if (it != assets_.end()) return it->second;
  // The manager's keys are case-sensitive, so it gets the path as written, not the lower-cased
  // key.
  std::shared_ptr<Asset> asset = manager_->find(path);
  assets_.emplace(std::move(key), asset);
  return asset;
}

std::vector<std::shared_ptr<Asset>> AssetCache::find_all(const std::string& pattern) {
  const std::regex expression(pattern, std::regex::ECMAScript);
  const std::vector<std::string> names = manager_->archive_filenames();
  std::vector<std::shared_ptr<Asset>> assets;
  for (const std::string& name : names) {
    // find() locks mutex_ for each name; holding it around this loop would deadlock, as std::mutex
    // is not recursive. A file matched as "a.png" and "/a.png" has two keys and gives two assets.
    if (std::regex_match(name, expression)) assets.push_back(find(AssetPath(name)));
  }
  return assets;
}

void AssetCache::preload(const std::string& pattern) { find_all(pattern); }

Image<unsigned char> AssetCache::find_image(const AssetPath& path,
                                            ImageFormat format, int alignment) {
  const std::shared_ptr<Asset> asset = find(path);
  return decode_image_asset(*asset, downcase(path.extension()), format, alignment);
}

RawImage<unsigned short> AssetCache::find_raw_image(const AssetPath& path,
                                                    ImageFormat format,
                                                    int alignment) {
  const std::shared_ptr<Asset> asset = find(path);
  return decode_raw_image_asset(*asset, downcase(path.extension()), alignment);
}

void AssetCache::clear() { assets_.clear(); }

}  // namespace base
