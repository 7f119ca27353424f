// The slash-separated path algebra shared by AssetPath, ArchivePath and
// FilePath. Pure text operations: nothing is normalised, so ".", ".." and
// repeated separators pass through unless an operation says otherwise.
#pragma once

#include <string>

namespace base::detail {

// True only for '/'.
bool is_path_separator(char c);

// In place: removes trailing separators while the text is longer than one
// character, except that a text of exactly two separators stays as it is
// ("/" -> "/", "//" -> "//", "///" -> "/", "a//" -> "a", "//a/" -> "//a").
void strip_trailing_separators_internal(std::string& text);

// A stripped copy of `text` (see above).
std::string strip_trailing_separators(const std::string& text);

// True when `text` is non-empty and begins with '/'.
bool is_absolute_path(const std::string& text);

// True when `part` occurs in `text`; the empty part is always contained.
bool path_contains(const std::string& text, const std::string& part);

// Everything before the last component: "/a/b/" -> "/a", "/a" -> "/",
// "//a" -> "//"; "." when nothing is left ("", "a", "..").
std::string directory_name(const std::string& text);

// The last component of the stripped text: "/a/b/" -> "b". A text without
// separators, "/" and "//" are returned stripped but otherwise whole.
std::string base_name(const std::string& text);

// From the last '.' of base_name to its end, dot included (".tar.gz" ->
// ".gz", ".bashrc" -> ".bashrc", "a." -> "."); empty when the base name has
// no dot or is "", "." or "..".
std::string extension(const std::string& text);

// base_name without its extension; "", "." and ".." are returned unchanged.
// stem + extension gives the base name back.
std::string stem(const std::string& text);

// The whole text up to its last '.' when extension() is non-empty ("a.b/"
// -> "a"); otherwise the text unchanged.
std::string remove_final_extension(const std::string& text);

// The stripped text, one '/' unless either side is empty or the stripped
// text already ends in '/', then `part` unchanged ("a/" + "b" -> "a/b",
// "a" + "/b" -> "a//b", "" + "b" -> "b", "a" + "" -> "a").
std::string append_path(const std::string& text, const std::string& part);

}  // namespace base::detail
