#include "base/fs/file_system_util.h"

#include <cstdio>
#include <memory>
#include <vector>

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

// Bounds on the trees the walks below descend. The interface gives a
// directory no identity to recognise it by, so a directory that contains
// itself (a FAT entry whose start cluster is an ancestor, or 0 for the root)
// shows only as the same entries again under a longer path, or under the
// same path for an entry with an empty name. Every level opens its
// directory by its whole path, so a looping volume costs the square of the
// depth bound: 256 levels keep that to a fraction of a second, and are far
// deeper than any tree the program copies. 4095 bytes is the longest walk
// path the archive reader accepts.
constexpr size_t kMaxTreeDepth = 256;
constexpr size_t kMaxTreePathLength = 4095;

// True when the directory `path`, `depth` levels below `top`, lies beyond
// the bounds.
bool beyond_bounds(size_t depth, const std::string& path, const std::string& top) {
  return depth > kMaxTreeDepth || path.size() > top.size() + kMaxTreePathLength;
}

// The checks of remove_tree, each with its own condition text.
void remove_file(FileSystem* fs, const AssetPath& p) { BASE_CHECK(fs->remove(p.value())); }
void remove_directory(FileSystem* fs, const std::string& path) { BASE_CHECK(fs->remove_directory(path)); }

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
  struct Frame {
    std::string from, to;
    std::unique_ptr<Directory> directory;
  };
  std::unique_ptr<Directory> top(fs->open_directory(from));
  if (!top) return false;
  std::vector<Frame> stack;
  stack.push_back({from, to, std::move(top)});
  bool ok = true;
  while (!stack.empty()) {
    Frame& frame = stack.back();
    DirectoryEntry* entry = frame.directory->next();
    if (!entry) {
      stack.pop_back();
      continue;
    }
    const std::string name = entry->name();
    if (name == "." || name == "..") continue;
    std::string source = AssetPath(frame.from).append(name).value();
    std::string destination = AssetPath(frame.to).append(name).value();
    if (entry->is_file()) {
      ok = copy_file(fs, source, destination) && ok;
    } else if (entry->is_directory()) {
      // Beyond the bounds the tree loops; going on with the other entries
      // could still visit 2^depth directories.
      if (beyond_bounds(stack.size(), source, from)) return false;
      // An existing directory is fine (copying into a tree again).
      if (!fs->create_directory(destination) && !fs->is_directory(destination)) ok = false;
      std::unique_ptr<Directory> child(fs->open_directory(source));
      if (!child) {
        ok = false;
        continue;
      }
      stack.push_back({std::move(source), std::move(destination), std::move(child)});  // invalidates `frame`
    }
  }
  return ok;
}

bool remove_tree(FileSystem* fs, const std::string& path) {
  struct Frame {
    std::string path;
    std::unique_ptr<Directory> directory;
  };
  std::unique_ptr<Directory> top(fs->open_directory(path));
  if (!top) return false;
  std::vector<Frame> stack;
  stack.push_back({path, std::move(top)});
  while (!stack.empty()) {
    Frame& frame = stack.back();
    DirectoryEntry* entry = frame.directory->next();
    if (!entry) {
      const std::string finished = std::move(frame.path);
      stack.pop_back();  // closes the directory before it is removed
      remove_directory(fs, finished);
      continue;
    }
    const std::string name = entry->name();
    if (name == "." || name == "..") continue;
    const AssetPath p = AssetPath(frame.path).append(name);
    if (entry->is_file()) {
      remove_file(fs, p);
    } else if (entry->is_directory()) {
      if (beyond_bounds(stack.size(), p.value(), path)) return false;
      std::unique_ptr<Directory> child(fs->open_directory(p.value()));
      // The condition text names the subtree that could not be removed.
      if (!child) throw CheckException("remove_tree(fs, p.value())", __FILE__, __LINE__);
      stack.push_back({p.value(), std::move(child)});  // invalidates `frame`
    }
  }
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
