/*
 * Byte-level helpers that validate, trim, replace, split, pad, hex-encode, wrap and convert text.
 * Results depend on the arguments alone, except that the current C locale decides printability,
 * case mapping and both wide conversions. Public functions share private workers: both trims go
 * through strip, the hex functions use one digit loop, and wrap_string hands wrap_line one line at
 * a time.
 */
#include "base/string_util.h"

#include <cctype>
#include <climits>
#include <cwchar>

namespace base {

bool is_ascii_string(const std::string& text) {
  for (unsigned char c : text) {
    if (c & 0x80) return false;
  }
  return true;
}

bool is_printable_ascii_string(const std::string& text) {
  for (unsigned char c : text) {
    if (!std::isprint(c)) return false;
  }
  return true;
}

bool is_utf8_string(const std::string& text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const size_t size = text.size();
  auto in = [](unsigned char c, unsigned char lo, unsigned char hi) { return c >= lo && c <= hi; };
  size_t i = 0;
  while (i < size) {
    const unsigned char lead = bytes[i];
    if (lead <= 0x7F) {
      ++i;
      continue;
    }
    size_t length;
    // Range of the second byte; the later bytes are always 0x80..0xBF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (in(lead, 0xC2, 0xDF)) {
      length = 2;
    } else if (lead == 0xE0) {
      // E0 A0 80 is U+0800, the lowest code point that needs three bytes; a smaller second byte
      // would be an overlong form.
      length = 3, lo = 0xA0;
    } else if (lead == 0xED) {
      // This case must come before the E1..EF range, which contains ED. A second byte of 0xA0 or
      // more would encode a surrogate, U+D800 to U+DFFF.
      length = 3, hi = 0x9F;
    } else if (in(lead, 0xE1, 0xEF)) {
      length = 3;
    } else if (lead == 0xF0) {
      length = 4, lo = 0x90;
    } else if (lead == 0xF4) {
      length = 4, hi = 0x8F;
    } else if (in(lead, 0xF1, 0xF3)) {
      length = 4;
    } else {
      // Reached for a stray continuation byte 80..BF, for C0 and C1, and for F5..FF.
      return false;
    }
    // Checked before any continuation byte is read.
    if (size - i < length) return false;
    if (!in(bytes[i + 1], lo, hi)) return false;
    for (size_t k = 2; k < length; ++k) {
      if (!in(bytes[i + k], 0x80, 0xBF)) return false;
    }
    i += length;
  }
  return true;
}

namespace {

std::string strip(const std::string& text, std::string_view chars) {
  const size_t first = text.find_first_not_of(chars.data(), 0, chars.size());
  if (first == std::string::npos) return std::string();
  // A byte outside the set is known to exist here, so the search succeeds with last >= first: "
  // ab " gives 2 and 3, hence length 2.
  const size_t last = text.find_last_not_of(chars.data(), std::string::npos, chars.size());
  return text.substr(first, last - first + 1);
}

}  // namespace

std::string trim(const std::string& text) {
  return strip(text, " \t\n\r");
}

std::string trim_null(const std::string& text) {
  // The explicit length matters: built from the literal alone, the view would stop at the NUL and
  // be empty.
  return strip(text, std::string_view("\0", 1));
}

std::string replace(const std::string& text, const std::string& from,
                    const std::string& to) {
  // An empty pattern matches everywhere and would never advance.
  if (from.empty()) return text;
  std::string result;
  result.reserve(text.size());
  size_t start = 0;
  // The search resumes behind the match in the source, so replacing "aa" by "b" in "aaa" gives
  // "ba".
  for (size_t found; (found = text.find(from, start)) != std::string::npos;
       start = found + from.size()) {
    result.append(text, start, found - start);
    result += to;
  }
  result.append(text, start);
  return result;
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (start < text.size()) {
    const size_t found = text.find(separator, start);
    if (found == std::string::npos) {
      fields.push_back(text.substr(start));
      break;
    }
    fields.push_back(text.substr(start, found - start));
    start = found + 1;
  }
  return fields;
}

std::vector<std::string> split_by_characters(const std::string& text,
                                             const std::string& delimiters,
                                             bool keep_empty_fields) {
  // One field is open from the start, so fields.back() is valid throughout the loop. "a,,b" split
  // at commas gives three fields when empty ones are kept, otherwise two.
  std::vector<std::string> fields(1);
  for (char c : text) {
    if (delimiters.find(c) != std::string::npos) {
      if (keep_empty_fields || !fields.back().empty()) fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  if (!keep_empty_fields && fields.back().empty()) fields.pop_back();
  return fields;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.starts_with(prefix);
}

std::string upcase(const std::string& text) {
  std::string result(text);
  for (char& c : result) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return result;
}

std::string downcase(const std::string& text) {
  std::string result(text);
  for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return result;
}

bool string_contains_char(char c, const std::string& text) {
  return text.find(c) != std::string::npos;
}

std::string ljust(const std::string& text, int width) {
  // The sign test comes first because a negative width would convert to a huge size_t and ask for
  // that much padding.
  if (width <= 0 || text.size() >= static_cast<size_t>(width)) return text;
  return text + std::string(static_cast<size_t>(width) - text.size(), ' ');
}

std::string rjust(const std::string& text, int width) {
  if (width <= 0 || text.size() >= static_cast<size_t>(width)) return text;
  return std::string(static_cast<size_t>(width) - text.size(), ' ') + text;
}

std::string xjust(const std::string& text, int width, bool left) {
  return left ? ljust(text, width) : rjust(text, width);
}

std::vector<int> get_char_indices(const std::string& text, const char& c) {
  std::vector<int> indices;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == c) indices.push_back(static_cast<int>(i));
  }
  return indices;
}

namespace detail {

std::string hex_bytes(const void* data, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const auto* bytes = static_cast<const uint8_t*>(data);
  std::string result(size * 2, '\0');
  for (size_t i = 0; i < size; ++i) {
    result[2 * i] = kDigits[bytes[i] >> 4];
    result[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
  return result;
}

}  // namespace detail

std::string hex_string(const uint8_t* data, int length) {
  if (length <= 0) return std::string();
  return detail::hex_bytes(data, static_cast<size_t>(length));
}

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

// Wraps one line that holds no line feed. The break rules are observable in
// the console's output, so they are followed step by step.
void wrap_line(std::string_view line, size_t width, std::string& out) {
  // start <= word <= next holds throughout, so the unsigned differences below cannot wrap around.
  const size_t end = line.size();
  if (end == 0) return;
  size_t start = 0;  // L: start of the output line being built
  size_t word = 0;   // W: start of the current word
  size_t next;       // N: start of the next word
  do {
    size_t word_end = word;  // E
    while (word_end < end && !is_blank(line[word_end])) ++word_end;
    next = word_end;
    while (next < end && is_blank(line[next])) ++next;

    // With width 6, "aaa bbbbb" has 9 - 0 > 6 at its second word and becomes "aaa " and "bbbbb".
    // "aaa bb cccc" passes here with 6 but fails the next test with 7, giving "aaa bb" and "cccc"
    // with the blank between them dropped.
    if (word_end - start > width) {
      // The blanks in front of the word stay at the end of the written line.
      out.append(line.substr(start, word - start));
      out += '\n';
      // If the word plus the blanks behind it is too wide, it is written at once and those blanks
      // are dropped; otherwise it opens the new output line, which later words may join.
      if (next - word > width) {
        out.append(line.substr(word, word_end - word));
        out += '\n';
        start = word = next;
      } else {
        start = word;
        word = next;
      }
    } else if (next - start > width) {
      out.append(line.substr(start, word_end - start));
      out += '\n';
      start = word = next;
    } else {
      word = next;
    }
  } while (next < end);
  // Writes what is still pending, which is nothing when the last break used up the line.
  // "abcdefgh" at width 4 thus gives an empty line, then the word and a line feed.
  out.append(line.substr(start));
}

}  // namespace

std::string wrap_string(const std::string& text, size_t width) {
  std::string out;
  const std::string_view view(text);
  size_t start = 0;
  while (start < view.size()) {
    const size_t feed = view.find('\n', start);
    if (feed == std::string_view::npos) {
      wrap_line(view.substr(start), width, out);
      break;
    }
    wrap_line(view.substr(start, feed - start), width, out);
    out += '\n';
    start = feed + 1;
  }
  return out;
}

// The restartable conversions with a local state do what wctomb/mbtowc do in
// the current locale, without their hidden shared state, so both functions
// stay safe on any thread.
std::string wide_to_utf8(const std::wstring& text) {
  std::string result;
  char buffer[MB_LEN_MAX + 1];
  for (wchar_t wc : text) {
    std::mbstate_t state{};
    const size_t length = std::wcrtomb(buffer, wc, &state);
    // A failed conversion returns (size_t)-1, and a wide NUL gives length 1 with a zero byte;
    // neither is appended.
    if (length == 1 && buffer[0] != '\0') result += buffer[0];
  }
  return result;
}

std::wstring utf8_to_wide(const std::string& text) {
  std::wstring result;
  for (char c : text) {
    // A fresh state for each byte keeps an incomplete lead byte from joining the next one, so in a
    // UTF-8 locale both bytes of a two-byte character are skipped.
    std::mbstate_t state{};
    wchar_t wc;
    // 0 is a NUL byte, (size_t)-1 an invalid and (size_t)-2 an incomplete
    // character: all are skipped.
    if (std::mbrtowc(&wc, &c, 1, &state) == 1) result += wc;
  }
  return result;
}

}  // namespace base
