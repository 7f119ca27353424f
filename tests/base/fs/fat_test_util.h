// Helpers of the file-system tests: temporary directories, host tools
// (fsck.fat, mtools), image dumps and loads, and formatted volumes.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/fs/fat/fat_file_system.h"
#include "base/fs/file_system.h"
#include "base/fs/storage.h"

namespace base::fs::testing {

inline constexpr uint32_t kSector = 4096;
inline constexpr uint32_t kVolume96MiB = 100663296;

// A fresh directory under the system temporary directory, removed with its
// contents at the end of the scope.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "veltrix-fat-XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    if (mkdtemp(buf.data()) != nullptr) path_ = buf.data();
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  bool ok() const { return !path_.empty(); }

 private:
  std::string path_;
};

// The path of a host tool (also searched in the sbin directories, which a
// non-root PATH may lack), or "" when it is not installed.
inline std::string find_tool(const std::string& name) {
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  path += ":/usr/sbin:/sbin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string candidate = path.substr(start, end - start) + "/" + name;
    if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

// Runs a shell command with mtools' geometry checks off; answers the exit
// status and the standard output (standard error joined to it).
inline int run(const std::string& command, std::string* output = nullptr) {
  std::string full = "MTOOLS_SKIP_CHECK=1 " + command + " 2>&1";
  FILE* pipe = popen(full.c_str(), "r");
  if (pipe == nullptr) return -1;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) text.append(buf, n);
  int status = pclose(pipe);
  if (output) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Quotes a word for the shell.
inline std::string quote(const std::string& word) {
  std::string q = "'";
  for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Writes the plain sectors of `storage` (deciphered when it enciphers) to a
// host file.
inline void dump_image(Storage& storage, const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  std::vector<char> sector(storage.sector_size());
  for (uint32_t s = 0; s < storage.sector_count(); ++s) {
    ASSERT_TRUE(storage.read(s, sector.data()));
    out.write(sector.data(), static_cast<std::streamsize>(sector.size()));
  }
}

// A storage holding the sectors of a host image file.
inline std::unique_ptr<MemoryStorage> load_image(const std::string& path) {
  auto size = static_cast<uint32_t>(std::filesystem::file_size(path));
  auto storage = std::make_unique<MemoryStorage>(size, kSector);
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char*>(storage->data()), size);
  return storage;
}

// Writes `text` to `path` on `fs` (mode 2); false when any step fails.
inline bool put_file(FileSystem& fs, const std::string& path, const std::string& text) {
  std::unique_ptr<File> f(fs.open(path, FileSystem::kWrite));
  if (!f) return false;
  bool ok = f->write(text.data(), static_cast<int>(text.size())) == static_cast<int>(text.size());
  f->close();
  return ok;
}

// The whole content of `path` on `fs`, or "<missing>".
inline std::string get_file(FileSystem& fs, const std::string& path) {
  std::unique_ptr<File> f(fs.open(path, FileSystem::kRead));
  if (!f) return "<missing>";
  std::string text(static_cast<size_t>(f->size()), '\0');
  int n = f->read(text.data(), static_cast<int>(text.size()));
  text.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return text;
}

// Names of a directory listing, sorted, directories with a trailing '/'.
inline std::vector<std::string> listing(FileSystem& fs, const std::string& path) {
  std::vector<std::string> names;
  std::unique_ptr<Directory> dir(fs.open_directory(path));
  if (!dir) return {"<missing>"};
  while (DirectoryEntry* e = dir->next()) names.push_back(e->name() + (e->is_directory() ? "/" : ""));
  std::sort(names.begin(), names.end());
  return names;
}

// Deterministic bytes for content checks.
inline std::string pattern_bytes(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1664525u + 1013904223u;
    s[i] = static_cast<char>(x >> 24);
  }
  return s;
}

}  // namespace base::fs::testing
