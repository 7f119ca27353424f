// The process-wide router that mounts file systems under names and sends
// each absolute path to the one mounted under its first component:
// "/workload/a/b.txt" reaches "/a/b.txt" on the file system mounted as
// "workload". The workload archive is mounted read-only as "veltrix".
//
// There is no lock: instance, mount and unmount belong to one thread while
// nobody else uses the router. Resolving only reads the table, so any
// number of threads may pass calls on at the same time; whether the mounted
// file system takes concurrent calls is its own matter.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "base/fs/file_system.h"

namespace base::fs {

class VirtualFileSystem : public FileSystem {
 public:
  // The mount name of the workload archive.
  static constexpr char kArchiveMount[] = "veltrix";
  // The archive mounted there.
  static constexpr char kWorkloadArchive[] = "veltrix-workload.kvrx";

  // The process's router, never destroyed. The first call creates it, then
  // has the asset manager load "veltrix-workload.kvrx" (unless loaded) and
  // mounts an archive file system over it as "veltrix". The asset manager's
  // errors (a missing archive) propagate from that first call; the router
  // already exists then, and later calls return it without the mount.
  static VirtualFileSystem* instance();

  // An empty table. The process uses instance(); a separate router serves
  // tests and private trees.
  VirtualFileSystem() = default;
  // Frees the table only, never the mounted file systems.
  ~VirtualFileSystem() override = default;

  VirtualFileSystem(const VirtualFileSystem&) = delete;
  VirtualFileSystem& operator=(const VirtualFileSystem&) = delete;

  // Adds `fs` (not owned; it must outlive the mount) under `name`; false,
  // with the table unchanged, when the name is taken.
  bool mount(const std::string& name, FileSystem* fs);
  // Removes the name without touching its file system; false when it was
  // not mounted.
  bool unmount(const std::string& name);

  // Splits an absolute path "/<name>/<rest>" into the file system mounted
  // as <name> and "/<rest>" ("/veltrix/" gives "/"). False, with the outputs
  // untouched, for an empty or relative path, a path without a second '/'
  // ("/" or "/veltrix") and an unmounted name (the empty name of "//a"
  // included). Nothing is normalised: "//", "." and ".." pass on as they are.
  bool resolve(const std::string& path, FileSystem** fs, std::string* rest);

  // Each passes the remaining path and the other arguments to the mounted
  // file system and returns its answer. A path that does not resolve gives
  // null, false, 0 or an empty list, like a missing path.
  File* open(const std::string& path, unsigned mode) override;
  bool remove(const std::string& path) override;
  Directory* open_directory(const std::string& path) override;
  bool create_directory(const std::string& path) override;
  bool remove_directory(const std::string& path) override;
  bool exists(const std::string& path) override;
  bool is_file(const std::string& path) override;
  bool is_directory(const std::string& path) override;
  uint32_t mode(const std::string& path) override;
  std::vector<std::string> list(const std::string& path) override;

 private:
  // `operation` of the file system `path` resolves to, called with the rest
  // of the path and `args`; `missing` when the path does not resolve.
  template <typename Result, typename... Args>
  Result forward(const std::string& path, std::type_identity_t<Result> missing,
                 Result (FileSystem::*operation)(const std::string&, Args...),
                 std::type_identity_t<Args>... args);

  std::unordered_map<std::string, FileSystem*> mounts_;
};

}  // namespace base::fs
