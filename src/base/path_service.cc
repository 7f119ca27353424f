#include "base/path_service.h"

#include <unistd.h>

#include <map>
#include <string>

#include "base/logging.h"

namespace base {

struct PathService::PathData {
  std::map<int, FilePath> overrides;
};

PathService::PathData& PathService::path_data() {
  static PathData data;
  return data;
}

FilePath PathService::get(int key) {
  // No lock: overrides are set during start-up, before other threads read.
  const auto& overrides = path_data().overrides;
  if (auto it = overrides.find(key); it != overrides.end()) return it->second;

  FilePath path;
  switch (key) {
    case kDirExe: {
      if (path_provider(key, &path)) return path;
      const FilePath exe = get(kFileExe);
      if (exe.value().empty()) {
        // The resource archives are then searched for in the working
        // directory, which is rarely where they are.
        LOG(WARNING) << "executable path unknown; using the current directory";
      }
      return exe.directory_name();
    }
    case kDirModule:
    case kDirAssets:
      if (path_provider(key, &path)) return path;
      return get(kDirExe);
    default:
      path_provider(key, &path);
      return path;
  }
}

void PathService::override(int key, const FilePath& path) {
  path_data().overrides[key] = path;
}

void PathService::clear_overrides() { path_data().overrides.clear(); }

bool path_provider(int key, FilePath* out) {
  switch (key) {
    case PathService::kDirTemp:
      *out = FilePath("/tmp");
      return true;
    case PathService::kFileExe:
      return detail::read_link("/proc/self/exe", out);
    default:
      return false;
  }
}

namespace detail {

bool read_link(const char* link, FilePath* out) {
  char buffer[4096];
  // readlink does not terminate the text; only its length tells the end.
  const ssize_t length = ::readlink(link, buffer, sizeof(buffer));
  if (length < 1) return false;
  *out = FilePath(std::string(buffer, static_cast<size_t>(length)));
  return true;
}

}  // namespace detail
}  // namespace base
