// The message table: texts from the input stored as "l10n/en.json" in an
// archive the asset manager loads, then every text filled with arguments
// from the input, as narrow and as wide text.
//
// Input (FuzzedDataProvider): four arguments, then texts until the input
// ends; text i is stored under the key "k<i>".
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/asset_manager.h"
#include "base/file_path.h"
#include "base/json.h"
#include "base/path_service.h"
#include "base/string_table.h"
#include "fuzz_support.h"
#include "kvrx/raw_archive_writer.h"

namespace {

const char kArchive[] = "fuzz-l10n.kvrx";

// A private directory where the asset manager looks for archives, removed
// at exit (the text is never destroyed, so the exit handler can use it).
const std::string& archive_directory() {
  static const std::string& directory = *[] {
    const char* tmp = getenv("TMPDIR");
    auto* pattern = new std::string(std::string(tmp && *tmp ? tmp : "/tmp") + "/veltrix-fuzz-XXXXXX");
    if (!mkdtemp(pattern->data())) __builtin_trap();
    base::PathService::override(base::PathService::kDirExe, base::FilePath(*pattern));
    atexit([] {
      unlink((archive_directory() + "/" + kArchive).c_str());
      rmdir(archive_directory().c_str());
    });
    return pattern;
  }();
  return directory;
}

std::string l10n_archive(const std::string& english) {
  kvrx::RawArchiveWriter w;
  const int32_t root = w.reserve();
  const int32_t l10n = w.add_directory({{w.add_file(english), "en.json"}});
  w.set_directory(root, {{l10n, "l10n"}});
  return w.finish();
}

std::wstring widen(const std::string& text) {
  return std::wstring(text.begin(), text.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  std::string args[4];
  for (std::string& arg : args) arg = input.ConsumeRandomLengthString(64);
  json::Value texts = json::Value::object();
  size_t count = 0;
  while (input.remaining_bytes() > 0) {
    const std::string bytes = input.ConsumeRandomLengthString(1024);
    // No message file can hold text that is not UTF-8, nor a NUL (the
    // parser refuses "\u0000").
    const json::Value text(bytes);
    if (text.empty() || bytes.find('\0') != std::string::npos) continue;
    texts.set_value("k" + std::to_string(count++), text);
  }

  const std::string path = archive_directory() + "/" + kArchive;
  const std::string image = l10n_archive(texts.dump());
  FILE* file = fopen(path.c_str(), "wb");
  if (!file || fwrite(image.data(), 1, image.size(), file) != image.size() || fclose(file) != 0)
    __builtin_trap();

  base::AssetManager* assets = base::AssetManager::instance();
  assets->clear();
  assets->load_archive(kArchive);
  const base::StringTable table;
  for (size_t i = 0; i <= count; ++i) {  // the last key is missing
    const std::string key = "k" + std::to_string(i);
    table.get_string(key, args[0], args[1], args[2], args[3]);
    table.get_wstring(key, widen(args[0]), widen(args[1]), widen(args[2]), widen(args[3]));
  }
  assets->clear();
  return 0;
}
