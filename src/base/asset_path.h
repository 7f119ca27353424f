// The name of an asset in the loaded resource archives, e.g. "l10n/en.json".
#pragma once

#include <compare>
#include <string>
#include <utility>

namespace base {

// A slash-separated path value. Every operation works on a copy of the text;
// nothing is normalised ("." and ".." and repeated separators stay).
class AssetPath {
 public:
  static constexpr char kSeparators[] = "/";
  static constexpr char kExtensionSeparator[] = ".";
  static constexpr char kCurrentDirectory[] = ".";
  static constexpr char kParentDirectory[] = "..";

  AssetPath() = default;
  explicit AssetPath(std::string path) : path_(std::move(path)) {}
  explicit AssetPath(const char* path) : path_(path) {}

  // The path text.
  const std::string& value() const { return path_; }

  // True only for '/'.
  static bool is_separator(char c);

  // True when the text is non-empty and begins with '/'.
  bool is_absolute() const;

  // True when `part` occurs anywhere in the text; "" is always contained.
  bool contains(const std::string& part) const;

  // The path without its last component; "." when nothing is left, "/" and
  // "//" for their own children ("/a/b/" -> "/a", "a" -> ".").
  AssetPath directory_name() const;

  // The last component ("/a/b/" -> "b"); "/" and "//" are their own.
  AssetPath base_name() const;

  // base_name without its extension ("a.tar.gz" -> "a.tar", ".bashrc" ->
  // ""); "", "." and ".." unchanged.
  std::string stem() const;

  // From the last '.' of base_name on ("a.tar.gz" -> ".gz"); "" when there
  // is none or the base name is "", "." or "..".
  std::string extension() const;

  // Trailing separators removed, except that "/" and "//" stay.
  AssetPath strip_trailing_separators() const;

  // The path and `part` joined by one '/' unless either is empty or the path
  // already ends in '/'; `part` itself is taken verbatim ("a" + "/b" ->
  // "a//b").
  AssetPath append(const std::string& part) const;
  AssetPath append(const AssetPath& part) const;

  friend bool operator==(const AssetPath&, const AssetPath&) = default;
  friend auto operator<=>(const AssetPath&, const AssetPath&) = default;

 private:
  std::string path_;
};

}  // namespace base
