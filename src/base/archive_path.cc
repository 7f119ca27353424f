/*
 * Forwards path operations to the string functions in detail, where the rules live. The methods
 * are const: path results come back as new ArchivePath objects and path_ stays as it was.
 */
#include "base/archive_path.h"

#include "base/path_algebra.h"

namespace base {

bool ArchivePath::is_separator(char c) { return detail::is_path_separator(c); }

bool ArchivePath::is_absolute() const {
  return detail::is_absolute_path(path_);
}

ArchivePath ArchivePath::directory_name() const {
  return ArchivePath(detail::directory_name(path_));
}

ArchivePath ArchivePath::base_name() const {
  return ArchivePath(detail::base_name(path_));
}

std::string ArchivePath::extension() const { return detail::extension(path_); }

ArchivePath ArchivePath::strip_trailing_separators() const {
  return ArchivePath(detail::strip_trailing_separators(path_));
}

ArchivePath ArchivePath::append(const std::string& part) const {
  return ArchivePath(detail::append_path(path_, part));
}

ArchivePath ArchivePath::append(const ArchivePath& part) const {
  // Goes through the std::string overload, so both forms join by one rule.
  return append(part.path_);
}

}  // namespace base
