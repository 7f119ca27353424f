/*
 * Forwards the path operations to the string functions in detail, so the rules live there and not
 * here. Results that are paths come back wrapped in a new AssetPath, stem and extension as plain
 * strings, and path_ is never changed.
 */
#include "base/asset_path.h"

#include "base/path_algebra.h"

namespace base {

bool AssetPath::is_separator(char c) { return detail::is_path_separator(c); }

bool AssetPath::is_absolute() const { return detail::is_absolute_path(path_); }

bool AssetPath::contains(const std::string& part) const {
  return detail::path_contains(path_, part);
}

AssetPath AssetPath::directory_name() const {
  return AssetPath(detail::directory_name(path_));
}

AssetPath AssetPath::base_name() const {
  return AssetPath(detail::base_name(path_));
}

std::string AssetPath::stem() const { return detail::stem(path_); }

std::string AssetPath::extension() const { return detail::extension(path_); }

AssetPath AssetPath::strip_trailing_separators() const {
  return AssetPath(detail::strip_trailing_separators(path_));
}

AssetPath AssetPath::append(const std::string& part) const {
  return AssetPath(detail::append_path(path_, part));
}

// Defers to the string overload so both join alike: "l10n" and "en.json" give "l10n/en.json".
AssetPath AssetPath::append(const AssetPath& part) const {
  return append(part.path_);
}

}  // namespace base
