/*
 * Turns a message key into display text with up to four arguments filled in. Language files are
 * parsed as JSON and merged into strings_, English first during construction, so a later file
 * replaces just the keys it defines. A lookup copies the stored text, or the key when none is
 * stored, and the narrow and wide variants run that copy through one shared template.
 */
#include "base/string_table.h"

#include "base/asset_manager.h"
#include "base/json.h"

namespace base {
namespace {

const char kEnglish[] = "l10n/en.json";

// Fills the placeholders of `text` into a string of the arguments'
// character type; every byte copied from `text` becomes one character of
// the same value.
template <typename String>
String fill_placeholders(const std::string& text, const String* const (&args)[4]) {
  String result;
  result.reserve(text.size() + args[0]->size() + args[1]->size() + args[2]->size() +
                 args[3]->size());
  using Char = typename String::value_type;
  // Going through unsigned char keeps byte 0xE9 at 233; where char is signed it would be negative
  // and widen to a different character.
  const auto widen = [](char c) { return static_cast<Char>(static_cast<unsigned char>(c)); };
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '$') {
      result.push_back(widen(text[i]));
      continue;
    }
    if (i + 1 == text.size()) break;  // a lone "$" at the end is dropped
    // Consumes the byte after the dollar as well, so "$$1" yields "$1" and not the first argument.
    const char next = text[++i];
    if (next >= '1' && next <= '4') {
      // '3' - '1' picks args[2]. Inserted text is not scanned, so a "$2" inside an argument stays
      // literal.
      result.append(*args[next - '1']);
    } else if (next == '$') {
      result.push_back(widen('$'));
    } else {
      // Not a placeholder: both bytes stay, and nothing past the four
      // arguments is ever looked at.
      result.push_back(widen('$'));
      result.push_back(widen(next));
    }
  }
  return result;
}

}  // namespace

StringTable* StringTable::instance() {
  static StringTable table;
  return &table;
}

StringTable::StringTable() { load_language(kEnglish); }

bool StringTable::load_language(const std::string& path) {
  AssetManager* assets = AssetManager::instance();
  const AssetPath asset_path(path);
  if (!assets->exists(asset_path)) return false;
  const json::Value document = json::parse(assets->find(asset_path)->string());
  // The right side of the assignment is evaluated first, so a member that throws adds no empty
  // entry under its key.
  for (const std::string& key : document.keys())
    strings_[key] = document[key].get<std::string>();
  return true;
}

bool StringTable::set_language(const std::string& language) {
  if (load_language("l10n/" + language + ".json")) return true;
  return load_language(kEnglish);
}

std::string StringTable::load_string(const std::string& key) const {
  auto it = strings_.find(key);
  return it == strings_.end() ? key : it->second;
}

std::string StringTable::get_string(const std::string& key, const std::string& arg1,
                                    const std::string& arg2, const std::string& arg3,
                                    const std::string& arg4) const {
  const std::string* const args[4] = {&arg1, &arg2, &arg3, &arg4};
  return fill_placeholders(load_string(key), args);
}

std::wstring StringTable::get_wstring(const std::string& key, const std::wstring& arg1,
                                      const std::wstring& arg2, const std::wstring& arg3,
                                      const std::wstring& arg4) const {
  const std::wstring* const args[4] = {&arg1, &arg2, &arg3, &arg4};
  return fill_placeholders(load_string(key), args);
}

}  // namespace base
