/*
 * Answers questions about a path's text through the detail helpers, returning new paths and
 * leaving the object unchanged, and uses stat and mkdir to look for paths and create directories.
 * make first collects the ancestors by repeated directory_name calls and then creates the missing
 * ones from the outside in.
 */
#include "base/file_path.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <vector>

#include "base/path_algebra.h"

namespace base {
namespace {

bool stat_succeeds(const std::string& path) {
  struct stat info;
  // stat follows symbolic links, so a dangling link counts as absent, as does a path that cannot
  // be reached for lack of permission.
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

bool FilePath::is_separator(char c) { return detail::is_path_separator(c); }

bool FilePath::is_absolute() const { return detail::is_absolute_path(path_); }

bool FilePath::contains(const std::string& part) const {
  return detail::path_contains(path_, part);
}

FilePath FilePath::directory_name() const {
  return FilePath(detail::directory_name(path_));
}

FilePath FilePath::base_name() const {
  return FilePath(detail::base_name(path_));
}

std::string FilePath::extension() const { return detail::extension(path_); }

FilePath FilePath::remove_final_extension() const {
  return FilePath(detail::remove_final_extension(path_));
}

FilePath FilePath::strip_trailing_separators() const {
  return FilePath(detail::strip_trailing_separators(path_));
}

FilePath FilePath::append_native(const std::string& part) const {
  return FilePath(detail::append_path(path_, part));
}

FilePath FilePath::append(const FilePath& part) const {
  return append_native(part.path_);
}

bool FilePath::exists() const { return stat_succeeds(path_); }

bool FilePath::make() const {
  if (stat_succeeds(path_)) return true;

  // Outermost ancestor first ("/" or "."), the path itself last.
  // directory_name reaches a fixed point ("/", "//" or ".") for every text.
  std::vector<std::string> chain{path_};
  // For "a/b" the chain becomes "a/b", "a", "." and stops there, because "." is its own parent.
  for (std::string parent = detail::directory_name(path_);
       parent != chain.back(); parent = detail::directory_name(parent)) {
    chain.push_back(parent);
  }

  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    // Tested just before each mkdir, as one step can bring the next into being: once "a" is made,
    // "a/." exists too.
    if (stat_succeeds(*it)) continue;
    if (::mkdir(it->c_str(), 0775) != 0) return false;
  }
  return true;
}

}  // namespace base
