#include "base/fs/file_system_util.h"

#include <cstdio>
#include <memory>

#include "base/asset_path.h"
#include "base/check_exception.h"
#include "base/memory.h"
#include "base/sha.h"

namespace base::fs {
namespace {

using Buffer = std::unique_ptr<uint8_t, detail::Deleter>;

// The whole of `file` in one buffer; null when its size is negative or a
// read comes back short, which would otherwise pass off part of a file as
// all of it.
Buffer read_whole(File* file, int* size) {
  *size = file->size();
  if (*size < 0) return nullptr;
  // One byte at least, so an empty file still gets a block of its own.
  Buffer buffer(static_cast<uint8_t*>(detail::alloc(*size > 0 ? static_cast<size_t>(*size) : 1)));
  if (file->read(buffer.get(), *size) != *size) return nullptr;
  return buffer;
}

}  // namespace

bool copy_file(FileSystem* fs, const std::string& from, const std::string& to) {
  // The source first: opening the destination empties it, which must not
  // happen when there is nothing to copy over it.
  std::unique_ptr<File> source(fs->open(from, FileSystem::kRead));
  if (!source) return false;
  std::unique_ptr<File> destination(fs->open(to, FileSystem::kWrite));
  if (!destination) return false;
  int size = 0;
  Buffer buffer = read_whole(source.get(), &size);
  if (!buffer) return false;
  return destination->write(buffer.get(), size) == size;
}

bool copy_tree(FileSystem* fs, const std::string& from, const std::string& to) {
  std::unique_ptr<Directory> directory(fs->open_directory(from));
  if (!directory) return false;
  bool ok = true;
  while (DirectoryEntry* entry = directory->next()) {
    const std::string name = entry->name();
    if (name == "." || name == "..") continue;
    const std::string source = AssetPath(from).append(name).value();
    const std::string destination = AssetPath(to).append(name).value();
    if (entry->is_file()) {
      ok = copy_file(fs, source, destination) && ok;
    } else if (entry->is_directory()) {
      // An existing directory is fine (copying into a tree again).
      if (!fs->create_directory(destination) && !fs->is_directory(destination)) ok = false;
      ok = copy_tree(fs, source, destination) && ok;
    }
  }
  return ok;
}

bool remove_tree(FileSystem* fs, const std::string& path) {
  std::unique_ptr<Directory> directory(fs->open_directory(path));
  if (!directory) return false;
  while (DirectoryEntry* entry = directory->next()) {
    const std::string name = entry->name();
    if (name == "." || name == "..") continue;
    const AssetPath p = AssetPath(path).append(name);
    if (entry->is_file()) {
      BASE_CHECK(fs->remove(p.value()));
    } else if (entry->is_directory()) {
      BASE_CHECK(remove_tree(fs, p.value()));
    }
  }
  directory.reset();
  BASE_CHECK(fs->remove_directory(path));
  return true;
}

bool sha1_file(FileSystem* fs, const std::string& path, uint8_t digest[20]) {
  std::unique_ptr<File> file(fs->open(path, FileSystem::kRead));
  if (!file) return false;
  int size = 0;
  Buffer buffer = read_whole(file.get(), &size);
  if (!buffer) return false;
  crypto::sha1(buffer.get(), size, digest);
  return true;
}

bool write_file(FileSystem* fs, const std::string& path, const std::string& host_path) {
  std::unique_ptr<File> file(fs->open(path, FileSystem::kRead));
  if (!file) return false;
  auto close_host = [](FILE* f) { std::fclose(f); };
  std::unique_ptr<FILE, decltype(close_host)> host(std::fopen(host_path.c_str(), "wb"), close_host);
  if (!host) return false;
  int size = 0;
  Buffer buffer = read_whole(file.get(), &size);
  bool ok = buffer && std::fwrite(buffer.get(), 1, static_cast<size_t>(size), host.get()) ==
                          static_cast<size_t>(size);
  // fclose flushes, so its failure is a lost write too.
  ok = std::fclose(host.release()) == 0 && ok;
  return ok;
}

}  // namespace base::fs
