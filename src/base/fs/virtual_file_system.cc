/*
 * Routes file-system calls by the first component of their path. Each public operation hands its
 * member pointer and its answer for an unresolved path to forward, which asks resolve for the
 * mounted file system and the remaining path, then makes the call there. The mount table is the
 * only state an operation consults, and results come back unwrapped, so a returned File or
 * Directory is the mounted file system's own object.
 */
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
  // For "/veltrix/a.txt" the second slash is at 8: the name is the 7 characters from 1, and the
  // rest, "/a.txt", keeps that slash and so stays absolute.
  const size_t second = path.find('/', 1);
  if (second == std::string::npos) return false;
  auto it = mounts_.find(path.substr(1, second - 1));
  if (it == mounts_.end()) return false;
  *fs = it->second;
  *rest = path.substr(second);
  return true;
}

// std::type_identity_t keeps `missing` and `args` out of template deduction, so `operation` alone
// fixes Result and Args. Without it the callers' nullptr, 0 and {} would conflict with the
// operation's return type or give nothing to deduce from.
template <typename Result, typename... Args>
Result VirtualFileSystem::forward(const std::string& path, std::type_identity_t<Result> missing,
                                  Result (FileSystem::*operation)(const std::string&, Args...),
                                  std::type_identity_t<Args>... args) {
  FileSystem* fs;
  std::string rest;
  if (!resolve(path, &fs, &rest)) return missing;
  // A pointer to a virtual member still dispatches virtually, so this runs the mounted file
  // system's override.
  return (fs->*operation)(rest, args...);
}

File* VirtualFileSystem::open(const std::string& path, unsigned mode) {
  return forward(path, nullptr, &FileSystem::open, mode);
}

bool VirtualFileSystem::remove(const std::string& path) {
  return forward(path, false, &FileSystem::remove);
}

Directory* VirtualFileSystem::open_directory(const std::string& path) {
  return forward(path, nullptr, &FileSystem::open_directory);
}

bool VirtualFileSystem::create_directory(const std::string& path) {
  return forward(path, false, &FileSystem::create_directory);
}

bool VirtualFileSystem::remove_directory(const std::string& path) {
  return forward(path, false, &FileSystem::remove_directory);
}

bool VirtualFileSystem::exists(const std::string& path) {
  return forward(path, false, &FileSystem::exists);
}

bool VirtualFileSystem::is_file(const std::string& path) {
  return forward(path, false, &FileSystem::is_file);
}

bool VirtualFileSystem::is_directory(const std::string& path) {
  return forward(path, false, &FileSystem::is_directory);
}

uint32_t VirtualFileSystem::mode(const std::string& path) {
  return forward(path, 0, &FileSystem::mode);
}

std::vector<std::string> VirtualFileSystem::list(const std::string& path) {
  return forward(path, {}, &FileSystem::list);
}

}  // namespace base::fs
