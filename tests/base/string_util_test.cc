/*
 * Pins down the string helpers with tables of inputs and expected results, mostly at the edges:
 * empty text, embedded NULs, bytes above 0x7f and widths of zero or less. The helpers are called
 * directly with no fixture, and the loops add a trace so that a failure names its case. The
 * conversions between wide and narrow text depend on the thread's locale, so those tests install
 * one first through a scoped guard.
 */
#include "base/string_util.h"

#include <clocale>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace base {
namespace {

using Fields = std::vector<std::string>;
using namespace std::string_literals;

TEST(StringUtil, ClassifiesAsciiAndPrintableBytes) {
  EXPECT_TRUE(is_ascii_string(""));
  // The s suffix keeps the embedded NUL and what follows it; a plain literal would end there. 0x7f
  // counts as ASCII here but not as printable below.
  EXPECT_TRUE(is_ascii_string("\x7f\t\0a"s));
  EXPECT_FALSE(is_ascii_string("ab\x80"));
  EXPECT_TRUE(is_printable_ascii_string(""));
  EXPECT_TRUE(is_printable_ascii_string(" ~Az09"));
  EXPECT_FALSE(is_printable_ascii_string("a\tb"));
  EXPECT_FALSE(is_printable_ascii_string("a\x7f"));
  EXPECT_FALSE(is_printable_ascii_string("caf\xc3\xa9"));
}

TEST(StringUtil, Utf8AcceptsExactlyWellFormedSequences) {
  struct Case {
    std::string text;
    bool valid;
  };
  // The valid entries sit on the limits of each sequence length and the invalid ones just past
  // them. For example E0 A0 80 is U+0800, the first code point that needs three bytes, while E0 9F
  // BF would encode U+07FF, which fits in two.
  const Case cases[] = {
      {"", true},
      {"plain\0ascii"s, true},
      {"\xc2\x80", true},
      {"\xdf\xbf", true},
      {"\xe0\xa0\x80", true},
      {"\xed\x9f\xbf", true},          // U+D7FF, just below the surrogates
      {"\xee\x80\x80", true},          // U+E000, just above them
      {"\xf0\x9f\x98\x80", true},
      {"\xf4\x8f\xbf\xbf", true},      // U+10FFFF
      {"\xc0\x80", false},             // overlong NUL
      {"\xc1\xbf", false},
      {"\xe0\x9f\xbf", false},         // overlong three-byte form
      {"\xed\xa0\x80", false},         // surrogate U+D800
      {"\xf0\x8f\xbf\xbf", false},     // overlong four-byte form
      {"\xf4\x90\x80\x80", false},     // above U+10FFFF
      {"\xf5\x80\x80\x80", false},
      {"\x80", false},                 // lone continuation byte
      {"\xc3\x28", false},             // bad continuation byte
      {"\xe2\x82\xac\xe2\x82\x28", false},
      {"a\xe2\x82", false},            // cut off by the end
      {"\xf0\x9f\x98", false},
  };
  for (const Case& c : cases) {
    // The trace is in hex because many of these texts are not valid UTF-8 and would not print
    // readably.
    SCOPED_TRACE(hex_string(c.text));
    EXPECT_EQ(is_utf8_string(c.text), c.valid);
  }
}

TEST(StringUtil, TrimStripsOnlyItsOwnBytes) {
  EXPECT_EQ(trim("\t x\r\n"), "x");
  // Vertical tab and form feed are not among the stripped bytes, so a wider whitespace test such
  // as isspace would break these two lines.
  EXPECT_EQ(trim("\va "), "\va");
  EXPECT_EQ(trim("a \f"), "a \f");
  EXPECT_EQ(trim(" a b "), "a b");
  EXPECT_EQ(trim(" \t\r\n"), "");
  EXPECT_EQ(trim(""), "");
  // Only the NULs at both ends go; the one between b and c stays.
  EXPECT_EQ(trim_null("\0\0ab\0c\0"s), "ab\0c"s);
  EXPECT_EQ(trim_null("\0\0"s), "");
  EXPECT_EQ(trim_null(" a "), " a ");
}

TEST(StringUtil, ReplaceScansLeftToRightWithoutRescanning) {
  struct Case {
    std::string text, from, to, expected;
  };
  // In "aaa" the match at 0 uses up two bytes, leaving a single "a", hence "ba". The replacement
  // "&amp;" contains the pattern itself, so searching inserted text again would never finish.
  const Case cases[] = {
      {"a&b&c", "&", "&amp;", "a&amp;b&amp;c"},
      {"&&", "&", "&amp;", "&amp;&amp;"},
      {"aaa", "aa", "b", "ba"},
      {"abc", "b", "", "ac"},
      {"abc", "x", "y", "abc"},
      {"", "a", "b", ""},
      {"abc", "", "x", "abc"},  // empty pattern: unchanged, and it returns
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " / " + c.from + " -> " + c.to);
    EXPECT_EQ(replace(c.text, c.from, c.to), c.expected);
  }
}

TEST(StringUtil, SplitKeepsInnerAndLeadingEmptyFieldsButNoTrailingOne) {
  struct Case {
    std::string text;
    Fields fields;
  };
  // A delimiter closes the field before it, and what remains at the end is added only if it is not
  // empty. So "a,," gives "a" and one empty field, not two.
  const Case cases[] = {
      {"", {}},
      {",", {""}},
      {"a", {"a"}},
      {"a,,b", {"a", "", "b"}},
      {",a", {"", "a"}},
      {"a,", {"a"}},
      {"a,,", {"a", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(split(c.text, ','), c.fields);
  }
}

TEST(StringUtil, SplitByCharactersWithAndWithoutEmptyFields) {
  struct Case {
    std::string text, delimiters;
    bool keep_empty;
    Fields fields;
  };
  // The delimiters form a set, not a sequence: with ", " the comma and the blank each split, which
  // leaves an empty field between them when empties are kept. Unlike split, the keeping mode also
  // reports the field after a final delimiter, and one empty field for empty text. With no
  // delimiters the text comes back whole.
  const Case cases[] = {
      {"a, b", ", ", false, {"a", "b"}},
      {"a, b", ", ", true, {"a", "", "b"}},
      {"a,,b", ",", false, {"a", "b"}},
      {",a", ",", false, {"a"}},
      {"a,", ",", false, {"a"}},
      {"", ",", false, {}},
      {",,", ",", false, {}},
      {"a,,b", ",", true, {"a", "", "b"}},
      {"a,", ",", true, {"a", ""}},
      {",a", ",", true, {"", "a"}},
      {"", ",", true, {""}},
      {"a, b", "", false, {"a, b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.text + "' by '" + c.delimiters + "' keep=" + std::to_string(c.keep_empty));
    EXPECT_EQ(split_by_characters(c.text, c.delimiters, c.keep_empty), c.fields);
  }
}

TEST(StringUtil, PrefixContainmentAndIndices) {
  EXPECT_TRUE(starts_with("abc", ""));
  EXPECT_TRUE(starts_with("abc", "ab"));
  EXPECT_FALSE(starts_with("ab", "abc"));
  EXPECT_FALSE(starts_with("abc", "b"));
  EXPECT_TRUE(string_contains_char('\0', "a\0"s));
  EXPECT_FALSE(string_contains_char('x', "abc"));
  EXPECT_EQ(get_char_indices("a/b//c", '/'), (std::vector<int>{1, 3, 4}));
  EXPECT_TRUE(get_char_indices("abc", '/').empty());
}

TEST(StringUtil, CaseMappingChangesOnlyAsciiLetters) {
  EXPECT_EQ(upcase("Assets/img_01.PNG"), "ASSETS/IMG_01.PNG");
  EXPECT_EQ(downcase("Assets/img_01.PNG"), "assets/img_01.png");
  // C3 89 is an upper-case accented letter in UTF-8; its bytes pass through untouched.
  EXPECT_EQ(downcase("\xc3\x89"), "\xc3\x89");
}

TEST(StringUtil, JustifyPadsToWidthAndNeverTruncates) {
  struct Case {
    std::string text;
    int width;
    std::string left, right;
  };
  // The width is a signed minimum: zero, negative or too small values return the text as it is.
  const Case cases[] = {
      {"abc", 2, "abc", "abc"},
      {"abc", 3, "abc", "abc"},
      {"7", 3, "7  ", "  7"},
      {"", 2, "  ", "  "},
      {"ab", -5, "ab", "ab"},
      {"ab", 0, "ab", "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " to " + std::to_string(c.width));
    EXPECT_EQ(ljust(c.text, c.width), c.left);
    EXPECT_EQ(rjust(c.text, c.width), c.right);
    // The flag picks the side: true pads on the right like ljust, false pads on the left like
    // rjust.
    EXPECT_EQ(xjust(c.text, c.width, true), c.left);
    EXPECT_EQ(xjust(c.text, c.width, false), c.right);
  }
}

TEST(StringUtil, HexStringRendersLowerCaseBytePairs) {
  const uint8_t bytes[] = {0x00, 0xAB, 0x10};
  EXPECT_EQ(hex_string(bytes, 3), "00ab10");
  EXPECT_EQ(hex_string(bytes, 0), "");
  // A negative length is treated as empty rather than turned into a huge unsigned count.
  EXPECT_EQ(hex_string(bytes, -1), "");
  EXPECT_EQ(hex_string("\xff\x01"s), "ff01");
  EXPECT_EQ(hex_string(""s), "");
  EXPECT_EQ(hex_string("a\0b"s), "610062");
  // Negative values must still give two digits; sign extension to int would yield "ffffffff" for
  // -1.
  EXPECT_EQ(hex_string<signed char>(-1), "ff");
  EXPECT_EQ(hex_string<signed char>(-128), "80");
  EXPECT_EQ(hex_string<unsigned char>(0x0f), "0f");
}

TEST(StringUtil, WrapStringBreaksExactlyAsTheConsoleExpects) {
  struct Case {
    std::string text;
    size_t width;
    std::string expected;
  };
  // A blank that still fits stays before the break, as in "aaa " at width 5, but one that follows
  // a full line is dropped, as in "aaaa bbb" at width 4. A word longer than the width is never
  // cut: it gets a break before it, even at the start of the text, and another after it, so "abcd"
  // at 3 becomes "\nabcd\n".
  const Case cases[] = {
      {"", 5, ""},
      {"aaa bbb", 5, "aaa \nbbb"},
      {"aaaa bbb", 4, "aaaa\nbbb"},
      {"abcd", 3, "\nabcd\n"},
      {"hello world\n\nsecond line\n", 8, "hello \nworld\n\nsecond \nline\n"},
      {"word   ", 4, "word\n"},
      {"abc", 3, "abc"},                      // a line may hold exactly width bytes
      {"ab cd", 5, "ab cd"},
      {"ab cd ef", 5, "ab cd\nef"},       // blanks behind a full line drop
      {"  ab", 10, "  ab"},                   // leading blanks stay
      {"a\tb", 3, "a\tb"},                    // a tab counts one column
      {"x abcdefgh y", 4, "x \nabcdefgh\ny"},  // long word alone, unbroken
      {"\n", 5, "\n"},
      {"\n\n", 5, "\n\n"},
      {"a\nb", 5, "a\nb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.text + "' at " + std::to_string(c.width));
    EXPECT_EQ(wrap_string(c.text, c.width), c.expected);
  }
}

// Switches this thread's character type to a locale for one test.
class ScopedThreadLocale {
 public:
  // newlocale returns a null handle if the system lacks the locale; the thread then keeps its
  // current one, and callers must test ok().
  explicit ScopedThreadLocale(const char* name)
      : locale_(newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(0))) {
    // uselocale hands back the locale that was active, which the destructor needs.
    if (locale_) previous_ = uselocale(locale_);
  }
  ~ScopedThreadLocale() {
    if (!locale_) return;
    // The old locale goes back first, because a locale must not be freed while the thread still
    // uses it.
    uselocale(previous_);
    freelocale(locale_);
  }
  bool ok() const { return locale_ != static_cast<locale_t>(0); }

 private:
  locale_t locale_;
  // Holds a meaningful value only when locale_ is not null.
  locale_t previous_ = static_cast<locale_t>(0);
};

TEST(StringUtil, WideAndNarrowKeepAsciiInTheCLocale) {
  // Must stay alive until the last conversion, as its destructor switches the locale back.
  ScopedThreadLocale locale("C");
  ASSERT_TRUE(locale.ok());
  EXPECT_EQ(wide_to_utf8(L"Score: 42\t!"), "Score: 42\t!");
  EXPECT_EQ(utf8_to_wide("Score: 42\t!"), L"Score: 42\t!");
  EXPECT_EQ(wide_to_utf8(L""), "");
  EXPECT_EQ(utf8_to_wide(""), L"");
}

TEST(StringUtil, WideAndNarrowDropWhatIsNotOneByteInUtf8Locale) {
  ScopedThreadLocale locale("C.UTF-8");
  if (!locale.ok()) GTEST_SKIP() << "no C.UTF-8 locale";
  // The four non-ASCII characters take two, three or four bytes in UTF-8, so each is dropped whole
  // and only a, b and c remain.
  EXPECT_EQ(wide_to_utf8(L"a\u00e9b\u20acc\U0001F600"), "abc");
  // The explicit length of 3 carries the NUL into the wide string; without it the string would end
  // after "a".
  EXPECT_EQ(wide_to_utf8(std::wstring(L"a\0b", 3)), "ab");
  // Parts of a multi-byte sequence and NUL bytes are skipped one by one.
  EXPECT_EQ(utf8_to_wide("a\xc3\xa9" "b\xe2\x82\xac" "c"), L"abc");
  EXPECT_EQ(utf8_to_wide("a\0b"s), L"ab");
}

}  // namespace
}  // namespace base
