#include "base/fs/virtual_file_system.h"

#include "base/asset_manager.h"
#include "base/fs/archive_file_system.h"

namespace base::fs {
namespace {

VirtualFileSystem* g_instance = nullptr;

}  // namespace

VirtualFileSystem* VirtualFileSystem::instance() {
  if (g_instance != nullptr) return g_instance;
  // Stored before the archive is loaded, so the router exists even when the
  // load throws.
  g_instance = new VirtualFileSystem();
  AssetManager* assets = AssetManager::instance();
  assets->load_archive(kWorkloadArchive);
  // Lives as long as the process, like the router and the archive.
  auto* archive_fs = new ArchiveFileSystem(assets->archive(kWorkloadArchive));
  g_instance->mount(kArchiveMount, archive_fs);
  return g_instance;
}

bool VirtualFileSystem::mount(const std::string& name, FileSystem* fs) {
  return mounts_.emplace(name, fs).second;
}

bool VirtualFileSystem::unmount(const std::string& name) { return mounts_.erase(name) != 0; }

bool VirtualFileSystem::resolve(const std::string& path, FileSystem** fs, std::string* rest) {
  if (path.empty() || path[0] != '/') return false;
  const size_t second = path.find('/', 1);
  if (second == std::string::npos) return false;
  auto it = mounts_.find(path.substr(1, second - 1));
  if (it == mounts_.end()) return false;
  *fs = it->second;
  *rest = path.substr(second);
  return true;
}

File* VirtualFileSystem::open(const std::string& path, unsigned mode) {
  FileSystem* fs;
  std::string rest;
  return resolve(path, &fs, &rest) ? fs->open(rest, mode) : nullptr;
}

bool VirtualFileSystem::remove(const std::string& path) {
  FileSystem* fs;
  std::string rest;
  return resolve(path, &fs, &rest) && fs->remove(rest);
}

Directory* VirtualFileSystem::open_directory(const std::string& path) {
  FileSystem* fs;
  std::string rest;
  return resolve(path, &fs, &rest) ? fs->open_directory(rest) : nullptr;
}

bool VirtualFileSystem::create_directory(const std::string& path) {
  FileSystem* fs;
  std::string rest;
  return resolve(path, &fs, &rest) && fs->create_directory(rest);
}

bool VirtualFileSystem::remove_directory(const std::string& path) {
  FileSystem* fs;
  std::string rest;
  return resolve(path, &fs, &rest) && fs->remove_directory(rest);
}

bool VirtualFileSystem::exists(const std::string& path) {
  FileSystem* fs;
  std::string rest;
  return resolve(path, &fs, &rest) && fs->exists(rest);
}

bool VirtualFileSystem::is_file(const std::string& path) {
  FileSystem* fs;
  std::string rest;
  return resolve(path, &fs, &rest) && fs->is_file(rest);
}

bool VirtualFileSystem::is_directory(const std::string& path) {
  FileSystem* fs;
  std::string rest;
  return resolve(path, &fs, &rest) && fs->is_directory(rest);
}

uint32_t VirtualFileSystem::mode(const std::string& path) {
  FileSystem* fs;
  std::string rest;
  return resolve(path, &fs, &rest) ? fs->mode(rest) : 0;
}

std::vector<std::string> VirtualFileSystem::list(const std::string& path) {
  FileSystem* fs;
  std::string rest;
  if (!resolve(path, &fs, &rest)) return {};
  return fs->list(rest);
}

}  // namespace base::fs
