/*
 * Owns the loaded archives and a flat index from path text to the file inside them. load_archive
 * fills both, lookups go through the index, and each asset handed out is read from its archive at
 * that moment. The sorted name list is derived from the index and rebuilt lazily, when a load or
 * clear has marked it stale. One non-recursive mutex guards all of this, so no method may call
 * another locking method while holding it.
 */
#include "base/asset_manager.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <regex>
#include <stdexcept>

#include "base/archive/archive.h"
#include "base/logging.h"

namespace base {

AssetManager* AssetManager::instance() {
  static AssetManager manager;
  return &manager;
}

AssetManager::AssetManager() = default;
AssetManager::~AssetManager() = default;

void AssetManager::load_archive(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A repeated name is not read again and does not move ahead of archives loaded after it.
  if (archives_.count(name)) return;

  auto archive = std::make_unique<Archive>(name);
  if (!archive->good()) {
    const std::string message = fmt::format("Unable to open archive \"{}\"", name);
    LOG(ERROR) << message;
    throw std::runtime_error(message);
  }

  // Collected first, so a walk that throws leaves the index as it was.
  std::vector<std::pair<std::string, ArchiveFile*>> files;
  archive->walk([&](Archive*, ArchiveFile* file, const ArchivePath& path) {
    // An Asset's length is 32 bits and its buffer length + 1 bytes.
    if (file->length() >= std::numeric_limits<uint32_t>::max()) {
      const std::string message = fmt::format(
          "Archive \"{}\" holds \"{}\" of {} bytes; files must be shorter than 4294967295 bytes",
          name, path.value(), file->length());
      LOG(ERROR) << message;
      throw std::runtime_error(message);
    }
    files.emplace_back(path.value(), file);
  });

  for (const auto& [path, file] : files) {
    // "l10n/en.json" gets the keys "/l10n/en.json" and "l10n/en.json". Assignment replaces an
    // earlier archive's entry, where emplace would keep it.
    index_["/" + path] = file;
    index_[path] = file;
  }
  // Moving the unique_ptr leaves the Archive at the same address, and archives_ must keep it alive
  // as long as index_ points to its files.
  archives_.emplace(name, std::move(archive));
  filenames_stale_ = true;
}

Archive* AssetManager::archive(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = archives_.find(name);
  return it == archives_.end() ? nullptr : it->second.get();
}

bool AssetManager::has_archive(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  return archives_.count(name) != 0;
}

const std::vector<std::string>& AssetManager::archive_filenames() {
  std::lock_guard<std::mutex> lock(mutex_);
  // A count comparison alone would keep a stale list after clear() and a
  // load of another archive with as many files.
  if (filenames_stale_ || filenames_.size() != index_.size()) {
    filenames_.clear();
    filenames_.reserve(index_.size());
    for (const auto& entry : index_) filenames_.push_back(entry.first);
    std::sort(filenames_.begin(), filenames_.end());
    filenames_stale_ = false;
  }
  return filenames_;
}

bool AssetManager::exists(const AssetPath& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  return index_.count(path.value()) != 0;
}

std::shared_ptr<Asset> AssetManager::find(const AssetPath& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = index_.find(path.value());
  if (it == index_.end()) {
    const std::string message = fmt::format("Unable to find asset \"{}\"", path.value());
    LOG(ERROR) << message;
    throw std::runtime_error(message);
  }
  // The Asset constructor does the reading, so the lock has to cover this line and not just the
  // lookup.
  return std::make_shared<Asset>(it->second, path.value());
}

std::vector<std::shared_ptr<Asset>> AssetManager::glob(const std::string& pattern) {
  // Compiled before locking, so a bad pattern throws without holding up other callers.
  const std::regex expression(pattern, std::regex::ECMAScript);
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::shared_ptr<Asset>> assets;
  for (const auto& [key, file] : index_)
    if (std::regex_match(key, expression)) assets.push_back(std::make_shared<Asset>(file, key));
  return assets;
}

void AssetManager::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The index holds raw pointers into the archives, so both are emptied under one lock and no
  // lookup can see a pointer to a destroyed file.
  index_.clear();
  archives_.clear();
  filenames_stale_ = true;
}

}  // namespace base
