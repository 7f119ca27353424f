// Byte-oriented text helpers shared across the system. Lengths, widths and
// positions count bytes, not characters. None of these keeps state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace base {

// True when no byte has its top bit set; true for "".
bool is_ascii_string(const std::string& text);

// True when every byte passes isprint (0x20..0x7E in the C locale); true for "".
bool is_printable_ascii_string(const std::string& text);

// True when the text is well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF, no sequence cut off by the end. NUL bytes and ""
// are valid.
bool is_utf8_string(const std::string& text);

// The text without leading and trailing space, tab, LF and CR (vertical tab
// and form feed stay); "" when nothing else is left.
std::string trim(const std::string& text);

// The text without leading and trailing NUL bytes; inner NULs stay.
std::string trim_null(const std::string& text);

// Every occurrence of `from` replaced by `to`, left to right without overlap;
// inserted text is never searched again. An empty `from` returns `text`.
std::string replace(const std::string& text, const std::string& from,
                    const std::string& to);

// The pieces of `text` between separators. Empty fields count, except that a
// separator at the very end adds none; "" gives no fields, "," gives one
// empty field.
std::vector<std::string> split(const std::string& text, char separator);

// The pieces of `text` between any of the `delimiters`. Without
// `keep_empty_fields` runs of delimiters act as one and leading or trailing
// delimiters add nothing ("" gives no fields); with it every delimiter ends a
// field ("" gives one empty field). Empty `delimiters` gives the whole text.
std::vector<std::string> split_by_characters(const std::string& text,
                                             const std::string& delimiters,
                                             bool keep_empty_fields);

// True when `text` begins with `prefix`; true for an empty prefix.
bool starts_with(std::string_view text, std::string_view prefix);

// Each byte mapped through toupper / tolower (ASCII letters in the C locale).
std::string upcase(const std::string& text);
std::string downcase(const std::string& text);

// True when `c` occurs in `text`.
bool string_contains_char(char c, const std::string& text);

// The text padded with spaces behind (ljust) or in front (rjust) to `width`
// bytes; unchanged when it is already that long or `width` is 0 or below.
std::string ljust(const std::string& text, int width);
std::string rjust(const std::string& text, int width);

// ljust when `left`, else rjust.
std::string xjust(const std::string& text, int width, bool left);

// Positions (ascending, from 0) of every occurrence of `c` in `text`.
std::vector<int> get_char_indices(const std::string& text, const char& c);

// Two lower-case hex digits per byte, in order; "" when `length` <= 0.
std::string hex_string(const uint8_t* data, int length);

namespace detail {
// Two lower-case hex digits per byte of `data[0..size)`.
std::string hex_bytes(const void* data, size_t size);
}  // namespace detail

// hex_string of the bytes of a std::string, or of one unsigned / signed char
// taken as its bit pattern (signed char -1 gives "ff").
template <typename T>
std::string hex_string(const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    return detail::hex_bytes(value.data(), value.size());
  } else {
    static_assert(std::is_same_v<T, unsigned char> || std::is_same_v<T, signed char>,
                  "hex_string takes std::string, unsigned char or signed char");
    const auto byte = static_cast<uint8_t>(value);
    return detail::hex_bytes(&byte, 1);
  }
}

// The console's paragraph wrapper: every LF-separated line is wrapped to at
// most `width` bytes at space/tab boundaries, LFs are kept. A word wider
// than `width` stands alone on its own line, unbroken (preceded by an empty
// line when it starts the output line). Blanks before a wrapped word stay at
// the end of the line; blanks behind a word that fits only without them are
// dropped. "" gives "".
std::string wrap_string(const std::string& text, size_t width);

// Each wide character that the current locale encodes as exactly one non-NUL
// byte; all others are dropped (in a UTF-8 locale: only ASCII survives).
std::string wide_to_utf8(const std::wstring& text);

// Each byte that is by itself a complete non-NUL character in the current
// locale becomes one wide character; NUL bytes and bytes that are not (such as
// parts of a multi-byte UTF-8 sequence) are skipped.
std::wstring utf8_to_wide(const std::string& text);

}  // namespace base
