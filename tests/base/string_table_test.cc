/*
 * Checks StringTable's lookups end to end: a test builds an archive of JSON language files, loads
 * it through the shared AssetManager and then queries a fresh table. The archive goes in first
 * because the table gets its texts from there. The cases cover placeholder filling, the fallback
 * from a chosen language to English and then to the key itself, and what is left in the table when
 * a file cannot be read to its end.
 */
#include "base/string_table.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "asset_test_support.h"
#include "base/json.h"
#include "kvrx/raw_archive_writer.h"

namespace base {
namespace {

using kvrx::RawArchiveWriter;

// An archive with l10n/<name> for each given file.
std::string l10n_archive(const std::vector<std::pair<std::string, std::string>>& files) {
  // Both directories are reserved up front, so the root can name l10n by its index; the file
  // records are gathered before either directory is filled in.
  RawArchiveWriter w;
  const int32_t root = w.reserve();
  const int32_t l10n = w.reserve();
  std::vector<kvrx::RawRecord> records;
  for (const auto& [name, text] : files) records.push_back({w.add_file(text), name});
  w.set_directory(l10n, records);
  w.set_directory(root, {{l10n, "l10n"}});
  return w.finish();
}

// Used both when writing the JSON and when reading it back, so index 3 means "k3" on both sides.
std::string key_of(size_t i) {
  std::string key = "k";
  key += std::to_string(i);
  return key;
}

class StringTableTest : public testing_support::ArchiveDirTest {
 protected:
  void load(const std::vector<std::pair<std::string, std::string>>& files) {
    put_archive("l10n.kvrx", l10n_archive(files));
    AssetManager::instance()->load_archive("l10n.kvrx");
  }
};

TEST_F(StringTableTest, FillsPlaceholders) {
  // Scanning runs left to right and consumes two bytes at a time: in "$$1" the pair "$$" becomes
  // "$" and the 1 is plain text. A single "$" at the very end is dropped, while one before any
  // other byte stays.
  const struct {
    const char* text;
    std::vector<std::string> args;
    const char* expected;
  } cases[] = {
      {"Hello $1, you have $2$$", {"Ann", "5"}, "Hello Ann, you have 5$"},
      {"end$", {}, "end"},
      {"$$", {}, "$"},
      {"$$1", {"x"}, "$1"},
      {"$2 and $2", {"a", "b"}, "b and b"},
      {"$4$3$2$1", {"1", "2", "3", "4"}, "4321"},
      {"[$4]", {"a", "b", "c", ""}, "[]"},
      {"<$1>", {"$2"}, "<$2>"},  // arguments are not substituted again
      {"unused", {"a", "b"}, "unused"},
      // Not placeholders: both bytes are kept.
      {"$5 $0 $a $ $\n", {"1", "2", "3", "4"}, "$5 $0 $a $ $\n"},
      {"100$%", {}, "100$%"},
  };
  json::Value texts = json::Value::object();
  for (size_t i = 0; i < std::size(cases); ++i)
    texts.set_value(key_of(i), json::Value(std::string(cases[i].text)));
  load({{"en.json", texts.dump()}});
  StringTable table;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.text);
    std::vector<std::string> args = c.args;
    // get_string takes exactly four arguments, so shorter lists are padded with empty strings.
    args.resize(4);
    EXPECT_EQ(table.get_string(key_of(i), args[0], args[1], args[2], args[3]),
              c.expected);
  }
}

TEST_F(StringTableTest, MissingKeyReadsAsItself) {
  load({{"en.json", "{\"a\": \"A\", \"n\": null}"}});
  StringTable table;
  EXPECT_EQ(table.load_string("a"), "A");
  // A JSON null counts as a present, empty text; only an absent key reads as itself.
  EXPECT_EQ(table.load_string("n"), "");
  EXPECT_EQ(table.load_string("no_such_key"), "no_such_key");
  // A key that is not found still goes through placeholder filling, with the key as the template.
  EXPECT_EQ(table.get_string("missing $1 $$", "x", "", "", ""), "missing x $");
}

TEST_F(StringTableTest, LanguageOverlaysEnglishAndFallsBack) {
  load({{"en.json", "{\"yes\": \"Yes\", \"no\": \"No\"}"}, {"de.json", "{\"yes\": \"Ja\"}"}});
  StringTable table;
  EXPECT_TRUE(table.set_language("de"));
  EXPECT_EQ(table.load_string("yes"), "Ja");
  EXPECT_EQ(table.load_string("no"), "No");  // not translated: English stays

  EXPECT_TRUE(table.set_language("xx"));  // no such file: English again
  EXPECT_EQ(table.load_string("yes"), "Yes");
  EXPECT_FALSE(table.load_language("l10n/xx.json"));
}

TEST_F(StringTableTest, WithoutEnglishEverythingReadsAsItsKey) {
  load({{"de.json", "{\"yes\": \"Ja\"}"}});
  StringTable table;
  EXPECT_EQ(table.load_string("yes"), "yes");
  // With neither English nor French present the call reports false; above, English alone was
  // enough for true with "xx".
  EXPECT_FALSE(table.set_language("fr"));
  EXPECT_TRUE(table.set_language("de"));
  EXPECT_EQ(table.load_string("yes"), "Ja");
}

TEST_F(StringTableTest, MalformedFilesThrowAndKeepEarlierMembers) {
  load({{"en.json", "{\"a\": \"A\"}"}, {"bad.json", "{\"a\": "},
        {"number.json", "{\"a\": \"first\", \"b\": 5, \"c\": \"C\"}"}});
  StringTable table;
  try {
    table.load_language("l10n/bad.json");
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    // rfind with position 0 can match only at the start, so this is a prefix test that ignores the
    // parser's own message.
    EXPECT_EQ(std::string(e.what()).rfind("json_loads() error: ", 0), 0u) << e.what();
  }
  EXPECT_EQ(table.load_string("a"), "A");
  try {
    table.load_language("l10n/number.json");
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "JSON value is not a string");
  }
  // Members are stored as they are read: "a" was replaced before "b" threw, and "c" was never
  // reached, so it reads as its key.
  EXPECT_EQ(table.load_string("a"), "first");
  EXPECT_EQ(table.load_string("c"), "c");
}

TEST_F(StringTableTest, WideTextMapsBytesOneToOne) {
  load({{"en.json", "{\"w\": \"\xC3\xA9 $1 $$ $9\"}"}});
  StringTable table;
  // The two UTF-8 bytes C3 A9 become two wide characters, not one U+00E9, whereas the wide
  // argument is inserted unchanged.
  EXPECT_EQ(table.get_wstring("w", L"\u4e2d", L"", L"", L""), L"\u00C3\u00A9 \u4e2d $ $9");
}

}  // namespace
}  // namespace base
