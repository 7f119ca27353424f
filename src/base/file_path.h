// A path of the host file system.
#pragma once

#include <compare>
#include <string>
#include <utility>

namespace base {

// A slash-separated path value with the shared path algebra, plus the two
// operations that ask the operating system. Nothing is normalised; relative
// paths stay relative.
class FilePath {
 public:
  static constexpr char kSeparators[] = "/";
  static constexpr char kExtensionSeparator[] = ".";
  static constexpr char kCurrentDirectory[] = ".";
  static constexpr char kParentDirectory[] = "..";

  FilePath() = default;
  explicit FilePath(std::string path) : path_(std::move(path)) {}
  explicit FilePath(const char* path) : path_(path) {}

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
  FilePath directory_name() const;

  // The last component ("/a/b/" -> "b"); "/" and "//" are their own.
  FilePath base_name() const;

  // From the last '.' of base_name on ("a.tar.gz" -> ".gz"); "" when there
  // is none or the base name is "", "." or "..".
  std::string extension() const;

  // The text up to the dot that starts extension(), trailing separators
  // dropped with it ("dir/a.tar.gz" -> "dir/a.tar", "a.b/" -> "a"); the
  // whole path when there is no extension.
  FilePath remove_final_extension() const;

  // Trailing separators removed, except that "/" and "//" stay.
  FilePath strip_trailing_separators() const;

  // The path and `part` joined by one '/' unless either is empty or the path
  // already ends in '/'; `part` itself is taken verbatim ("a" + "/b" ->
  // "a//b").
  FilePath append_native(const std::string& part) const;
  FilePath append(const FilePath& part) const;

  // True when stat succeeds for the path (any kind of object).
  bool exists() const;

  // Creates the directory and its missing ancestors with mode 0775 (before
  // the umask). True when the path already exists, whatever it is, or when
  // every missing directory was made; false at the first mkdir that fails,
  // with errno set by it and the directories made before it left in place.
  bool make() const;

  friend bool operator==(const FilePath&, const FilePath&) = default;
  friend auto operator<=>(const FilePath&, const FilePath&) = default;

 private:
  std::string path_;
};

}  // namespace base
