// Every message key the code asks the string table for must have an English
// text, and translations may only translate keys that English has. The
// sources are scanned for literal keys at test time.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "base/json.h"

namespace {

namespace fs = std::filesystem;

// The path comes from a macro that the build must define as a string, and the source tree has to
// be there when the test runs.
const fs::path kSourceDir = VELTRIX_SOURCE_DIR;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::set<std::string> keys_of(const fs::path& table) {
  std::set<std::string> keys;
  const json::Value document = json::parse(read_text(table));
  for (const std::string& key : document.keys()) {
    // The failure is not fatal, so every value that is not a string is reported, and its key still
    // counts as present.
    EXPECT_NO_THROW(document[key].get<std::string>()) << table << ": " << key;
    keys.insert(key);
  }
  return keys;
}

TEST(MessageKeysTest, EveryKeyTheCodeUsesHasAnEnglishText) {
  const std::set<std::string> english = keys_of(kSourceDir / "data/base/l10n/en.json");
  // Captures the key only when the first argument is a plain literal: get_string( "a.b") yields
  // a.b, even if the literal is on the next line. Keys held in variables, or literals with a
  // backslash, are not matched.
  const std::regex lookup(R"re(\b(?:load_string|get_string|get_wstring)\(\s*"([^"\\]+)")re");
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(kSourceDir / "src")) {
    const std::string extension = entry.path().extension().string();
    if (!entry.is_regular_file() || (extension != ".cc" && extension != ".h")) continue;
    ++files;
    // The regex iterator keeps pointers into this text, so it must be a named variable that
    // outlives the loop.
    const std::string text = read_text(entry.path());
    for (std::sregex_iterator it(text.begin(), text.end(), lookup), end; it != end; ++it) {
      const std::string key = (*it)[1];
      EXPECT_TRUE(english.count(key)) << "\"" << key << "\" used in " << entry.path()
                                      << " is missing from data/base/l10n/en.json";
    }
  }
  // Without this, a scan that found no sources would pass unnoticed.
  EXPECT_GT(files, 0u);
}

TEST(MessageKeysTest, TranslationsOnlyTranslateEnglishKeys) {
  const fs::path l10n = kSourceDir / "data/base/l10n";
  const std::set<std::string> english = keys_of(l10n / "en.json");
  for (const auto& entry : fs::directory_iterator(l10n)) {
    // Every other entry in this directory is parsed as a translation table, so only such tables
    // may be kept there.
    if (entry.path().filename() == "en.json") continue;
    SCOPED_TRACE(entry.path().string());
    for (const std::string& key : keys_of(entry.path()))
      EXPECT_TRUE(english.count(key)) << "\"" << key << "\" has no English text";
  }
}

}  // namespace
