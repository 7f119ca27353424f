// Well-known locations of the running program, by small integer key, with a
// process-wide override table.
#pragma once

#include "base/file_path.h"

namespace base {

// Answers where the well-known locations are. Nothing is cached: every get
// asks the platform again unless the key is overridden.
class PathService {
 public:
  // The directory holding the running executable.
  static constexpr int kDirExe = 1;
  // Same as kDirExe on this platform.
  static constexpr int kDirModule = 2;
  // Same as kDirExe; the second directory searched for resource archives.
  static constexpr int kDirAssets = 4;
  // "/tmp".
  static constexpr int kDirTemp = 5;
  // The full path of the running executable.
  static constexpr int kFileExe = 6;

  // The location for `key`; never fails. An override wins. Keys 1, 2 and 4
  // follow key 6 (and 2 and 4 follow key 1), so overriding 6 moves all three.
  // When the executable's path cannot be read, key 6 is empty and keys 1, 2
  // and 4 are "." (one WARNING per such lookup). Unknown keys give "".
  static FilePath get(int key);

  // Sets or replaces the override of `key`. Start-up only: must not run
  // while another thread calls get.
  static void override(int key, const FilePath& path);

  // Removes every override. For tests and start-up only, like override.
  static void clear_overrides();

 private:
  struct PathData;
  static PathData& path_data();
};

// The platform part: fills `out` and returns true for the keys it knows
// (5 and 6 on Linux); otherwise, or when the lookup fails, returns false and
// leaves `out` untouched.
bool path_provider(int key, FilePath* out);

namespace detail {

// Reads the symbolic link `link` into `out`: exactly the link's bytes, cut to
// the first 4096. False, with `out` untouched, when the link cannot be read
// or is empty.
bool read_link(const char* link, FilePath* out);

}  // namespace detail
}  // namespace base
