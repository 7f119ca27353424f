// The message texts of the current language, by message key.
#pragma once

#include <map>
#include <string>

namespace base {

// Maps message keys to texts read from "l10n/<language>.json" in the loaded
// resource archives: a JSON object of key -> string (null reads as "").
// Each loaded file overlays the table; nothing is ever removed. A key that
// no file defines reads as the key itself.
//
// Load the base archive into the AssetManager before the first instance():
// without "l10n/en.json" the table starts empty, with no error.
//
// No lock: loading belongs to start-up; concurrent reads are safe once no
// load runs.
class StringTable {
 public:
  // The singleton, holding the English texts once constructed. Throws what
  // load_language throws for a malformed "l10n/en.json".
  static StringTable* instance();

  // An empty table with "l10n/en.json" laid over it when it exists.
  StringTable();

  // Lays the file at `path` over the table. False, with the table unchanged,
  // when the asset manager has no such file. Throws std::runtime_error for
  // text that is not JSON ("json_loads() error: ...") or a member that is
  // neither a string nor null ("JSON value is not a string"); members stored
  // before the failing one stay.
  bool load_language(const std::string& path);

  // Lays "l10n/<language>.json" over the table; when there is no such file,
  // reloads "l10n/en.json" instead so the English texts are back in force.
  // False only when neither file exists.
  bool set_language(const std::string& language);

  // The key's text, or the key itself when no file defines it.
  std::string load_string(const std::string& key) const;

  // The key's text with its placeholders filled in: "$1".."$4" insert the
  // arguments verbatim, "$$" gives "$", a "$" at the very end is dropped,
  // and "$" followed by any other byte is copied as both bytes. Pass "" for
  // unused arguments.
  std::string get_string(const std::string& key, const std::string& arg1,
                         const std::string& arg2, const std::string& arg3,
                         const std::string& arg4) const;

  // The same walk producing wide text: every byte of the key's text becomes
  // one wide character of the same value (0..255; no UTF-8 decoding); the
  // arguments are inserted as they are.
  std::wstring get_wstring(const std::string& key, const std::wstring& arg1,
                           const std::wstring& arg2, const std::wstring& arg3,
                           const std::wstring& arg4) const;

 private:
  std::map<std::string, std::string> strings_;
};

}  // namespace base
