// The name of an entry inside one resource archive, e.g. "/l10n/en.json".
#pragma once

#include <compare>
#include <string>
#include <utility>

namespace base {

// A slash-separated path value with the same algebra as AssetPath, without
// `contains` and `stem`. Nothing is normalised.
class ArchivePath {
 public:
  static constexpr char kSeparators[] = "/";
  static constexpr char kExtensionSeparator[] = ".";
  static constexpr char kCurrentDirectory[] = ".";
  static constexpr char kParentDirectory[] = "..";

  ArchivePath() = default;
  explicit ArchivePath(std::string path) : path_(std::move(path)) {}
  explicit ArchivePath(const char* path) : path_(path) {}

  // The path text.
  const std::string& value() const { return path_; }

  // True only for '/'.
  static bool is_separator(char c);

  // True when the text is non-empty and begins with '/'.
  bool is_absolute() const;

  // The path without its last component; "." when nothing is left, "/" and
  // "//" for their own children ("/a/b/" -> "/a", "a" -> ".").
  ArchivePath directory_name() const;

  // The last component ("/a/b/" -> "b"); "/" and "//" are their own.
  ArchivePath base_name() const;

  // From the last '.' of base_name on ("a.tar.gz" -> ".gz"); "" when there
  // is none or the base name is "", "." or "..".
  std::string extension() const;

  // Trailing separators removed, except that "/" and "//" stay.
  ArchivePath strip_trailing_separators() const;

  // The path and `part` joined by one '/' unless either is empty or the path
  // already ends in '/'; `part` itself is taken verbatim.
  ArchivePath append(const std::string& part) const;
  ArchivePath append(const ArchivePath& part) const;

  friend bool operator==(const ArchivePath&, const ArchivePath&) = default;
  friend auto operator<=>(const ArchivePath&, const ArchivePath&) = default;

 private:
  std::string path_;
};

}  // namespace base
