/*
 * Tests loading archives into the shared asset manager and looking files up in them by exact path
 * or by pattern. Archives are built in memory by make_archive or by a raw writer, written to a
 * scratch directory and then loaded by name. Each file becomes reachable under two keys, with and
 * without a leading slash, which is why the expected key counts are twice the file counts. Since
 * the manager is one shared instance, the fixture empties it around each test. The last tests
 * cover damaged archives and the limit on file size.
 */
#include "base/asset_manager.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <stdexcept>
#include <thread>

#include "asset_test_support.h"
#include "base/archive/archive.h"
#include "base/check_exception.h"
#include "base/json.h"
#include "kvrx/raw_archive_writer.h"

namespace base {
namespace {

using kvrx::RawArchiveWriter;
using testing_support::ArchiveDirTest;

// One file for make_archive; dir is a single directory name, not a nested path.
struct TreeFile {
  std::string dir;  // "" for the root
  std::string name;
  std::string contents;
};

// An archive of files in at most one level of directories, in the given
// order (so tests control the walk order).
std::string make_archive(const std::vector<TreeFile>& files) {
  // The root's number is reserved first because each subdirectory must name it as its parent
  // before the root's own records are complete.
  RawArchiveWriter w;
  const int32_t root = w.reserve();
  std::vector<kvrx::RawRecord> root_records{{root, "."}, {root, ".."}};
  std::map<std::string, std::vector<kvrx::RawRecord>> dirs;
  std::vector<std::string> dir_order;
  for (const TreeFile& f : files) {
    const int32_t number = w.add_file(f.contents);
    if (f.dir.empty()) {
      root_records.push_back({number, f.name});
    } else {
      // The map iterates in sorted order, so the order in which directories first appear is kept
      // separately.
      if (!dirs.count(f.dir)) dir_order.push_back(f.dir);
      dirs[f.dir].push_back({number, f.name});
    }
  }
  for (const std::string& dir : dir_order) {
    // The 0 is a placeholder for the directory's own number, filled in once that number has been
    // reserved.
    std::vector<kvrx::RawRecord> records{{0, "."}, {root, ".."}};
    records.insert(records.end(), dirs[dir].begin(), dirs[dir].end());
    const int32_t number = w.reserve();
    records[0].extent = number;
    w.set_directory(number, records);
    // Directories are appended after the loop over files, so root files come before all
    // directories in the root's records, wherever they stood in the input.
    root_records.push_back({number, dir});
  }
  w.set_directory(root, root_records);
  return w.finish();
}

// An empty result means that nothing was thrown, so a comparison with an expected message also
// fails when the call succeeds.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

class AssetManagerTest : public ArchiveDirTest {
 protected:
  // The base SetUp must run first: it empties the manager and points the archive search at the
  // scratch directory, where load_archive then finds the file just written.
  void SetUp() override {
    ArchiveDirTest::SetUp();
    put_archive("base.kvrx", make_archive({{"l10n", "en.json", "{\"a\": \"b\"}"},
                                           {"l10n", "de.json", "{}"},
                                           {"", "empty.txt", ""},
                                           {"", "shared.txt", "from base"}}));
    manager()->load_archive("base.kvrx");
  }
  AssetManager* manager() { return AssetManager::instance(); }
};

TEST_F(AssetManagerTest, FindsBothKeyFormsAndNothingElse) {
  for (const char* hit : {"l10n/en.json", "/l10n/en.json"}) {
    SCOPED_TRACE(hit);
    EXPECT_TRUE(manager()->exists(AssetPath(hit)));
    auto asset = manager()->find(AssetPath(hit));
    EXPECT_EQ(asset->string(), "{\"a\": \"b\"}");
    EXPECT_EQ(asset->path(), hit);
  }
  // Keys are compared as plain strings: a trailing slash, a "./" prefix or another case is a miss,
  // and directories have no key of their own.
  for (const char* miss : {"/l10n/en.json/", "./l10n/en.json", "L10N/en.json", "l10n", "/"}) {
    SCOPED_TRACE(miss);
    EXPECT_FALSE(manager()->exists(AssetPath(miss)));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(error_of([&] { manager()->find(AssetPath(miss)); }),
              fmt::format("Unable to find asset \"{}\"", miss));
    // The failure is written to stderr as well as thrown, and capturing it keeps the expected
    // message out of the test output.
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("Unable to find asset"),
              std::string::npos);
  }
}

TEST_F(AssetManagerTest, EveryFindReadsAFreshAsset) {
  auto first = manager()->find(AssetPath("/l10n/en.json"));
  auto second = manager()->find(AssetPath("/l10n/en.json"));
  EXPECT_NE(first.get(), second.get());
  // Separate buffers mean that a caller who changes one asset's bytes does not affect later finds.
  EXPECT_NE(first->data, second->data);
  EXPECT_EQ(first->string(), second->string());
  // The buffer holds one byte more than length, a zero that lets the contents be used as a C
  // string.
  EXPECT_EQ(first->data[first->length], 0);
}

TEST_F(AssetManagerTest, EmptyFileGivesAnEmptyTerminatedAsset) {
  auto asset = manager()->find(AssetPath("empty.txt"));
  EXPECT_EQ(asset->length, 0u);
  EXPECT_EQ(asset->data[0], 0);
  EXPECT_EQ(asset->string(), "");
  EXPECT_STREQ(asset->c_str(), "");
}

TEST(AssetModuleTest, LoadAndUncompressAnswerTrue) {
  EXPECT_TRUE(base::load());
  EXPECT_TRUE(base::uncompress());
}

TEST_F(AssetManagerTest, JsonParsesAnAsset) {
  const json::Value document = json::parse(manager()->find(AssetPath("l10n/en.json")));
  EXPECT_EQ(document["a"].get<std::string>(), "b");
}

TEST_F(AssetManagerTest, FilenameIsThePartAfterTheLastSeparator) {
  // The assets below are built by hand on this file, so the paths need not exist in the archive;
  // filename works on the path string alone. For "a.b.c" and '.', the last separator is at index
  // 3, which leaves "c"; a path ending in the separator leaves an empty name.
  ArchiveFile* file = manager()->find(AssetPath("/l10n/en.json"))->file();
  const struct {
    const char* path;
    char separator;
    const char* expected;
  } cases[] = {
      {"/l10n/en.json", '/', "en.json"},
      {"en.json", '/', "en.json"},
      {"l10n/", '/', ""},
      {"a.b.c", '.', "c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Asset(file, c.path).filename(c.separator), c.expected);
  }
}

TEST_F(AssetManagerTest, CStrChecksTheTerminator) {
  auto asset = manager()->find(AssetPath("shared.txt"));
  // "from base" has 9 bytes, so this overwrites index 9, the terminator, which is still inside the
  // buffer.
  asset->data[asset->length] = 'x';
  EXPECT_THROW(asset->c_str(), CheckException);
  asset->data[asset->length] = 0;
}

TEST_F(AssetManagerTest, LoadingTheSameNameAgainReadsNothing) {
  // With the file gone, a second read would fail, so success shows that the name alone settles the
  // call.
  std::filesystem::remove(dir_.path() / "base.kvrx");
  EXPECT_NO_THROW(manager()->load_archive("base.kvrx"));
  EXPECT_TRUE(manager()->has_archive("base.kvrx"));
  EXPECT_NE(manager()->archive("base.kvrx"), nullptr);
  EXPECT_EQ(manager()->archive("other.kvrx"), nullptr);
}

TEST_F(AssetManagerTest, LaterArchiveShadowsEqualPaths) {
  // Only shared.txt is in both archives. Both of its key forms must move to the later one, while
  // l10n/de.json is still served from the first.
  put_archive("second.kvrx", make_archive({{"", "shared.txt", "from second"}}));
  manager()->load_archive("second.kvrx");
  EXPECT_EQ(manager()->find(AssetPath("shared.txt"))->string(), "from second");
  EXPECT_EQ(manager()->find(AssetPath("/shared.txt"))->string(), "from second");
  EXPECT_EQ(manager()->find(AssetPath("l10n/de.json"))->string(), "{}");
}

TEST_F(AssetManagerTest, GlobMatchesWholeKeys) {
  const auto paths_of = [&](const std::string& pattern) {
    std::vector<std::string> paths;
    for (const auto& asset : manager()->glob(pattern)) paths.push_back(asset->path());
    // Sorting makes the comparison independent of the order in which glob returns its matches.
    std::sort(paths.begin(), paths.end());
    return paths;
  };
  using Paths = std::vector<std::string>;
  EXPECT_EQ(paths_of(".*\\.json"),
            (Paths{"/l10n/de.json", "/l10n/en.json", "l10n/de.json", "l10n/en.json"}));
  EXPECT_EQ(paths_of("/l10n/.*"), (Paths{"/l10n/de.json", "/l10n/en.json"}));
  // A pattern that matches just a part of a key, as "en" does in "l10n/en.json", finds nothing.
  EXPECT_EQ(paths_of("en"), Paths{});
  EXPECT_THROW(manager()->glob("("), std::regex_error);
  const auto assets = manager()->glob("/l10n/en\\.json");
  ASSERT_EQ(assets.size(), 1u);
  EXPECT_EQ(assets[0]->string(), "{\"a\": \"b\"}");
}

TEST_F(AssetManagerTest, ArchiveFilenamesAreSortedAndRebuiltAfterClear) {
  // This is a reference to the manager's own list, so it is not read again after clear() below.
  const std::vector<std::string>& names = manager()->archive_filenames();
  EXPECT_EQ(names, (std::vector<std::string>{"/empty.txt", "/l10n/de.json", "/l10n/en.json",
                                             "/shared.txt", "empty.txt", "l10n/de.json",
                                             "l10n/en.json", "shared.txt"}));
  // The same address shows that the second call returns the stored list instead of building
  // another.
  EXPECT_EQ(&manager()->archive_filenames(), &names);

  // Same number of files after clear(): a count check alone would hand out
  // the old names.
  manager()->clear();
  // Four files give eight keys, exactly as many as the base archive had.
  put_archive("other.kvrx", make_archive({{"", "1", ""}, {"", "2", ""}, {"", "3", ""},
                                          {"", "4", ""}}));
  manager()->load_archive("other.kvrx");
  EXPECT_EQ(manager()->archive_filenames(),
            (std::vector<std::string>{"/1", "/2", "/3", "/4", "1", "2", "3", "4"}));
  EXPECT_FALSE(manager()->has_archive("base.kvrx"));
}

TEST_F(AssetManagerTest, AssetsOutliveClear) {
  // The asset owns a copy of its bytes, so it stays readable after the manager has dropped the
  // archive.
  auto asset = manager()->find(AssetPath("shared.txt"));
  manager()->clear();
  EXPECT_EQ(asset->string(), "from base");
  EXPECT_FALSE(manager()->exists(AssetPath("shared.txt")));
}

TEST_F(AssetManagerTest, ConcurrentFindsReadTheRightBytes) {
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        // Neighbouring threads ask for different files at the same step: at i = 0, thread 0 reads
        // en.json and thread 1 reads shared.txt. Mixed-up reads would therefore show as wrong
        // contents.
        const bool en = (i + t) % 2 == 0;
        auto asset = manager()->find(AssetPath(en ? "l10n/en.json" : "shared.txt"));
        if (asset->string() != (en ? "{\"a\": \"b\"}" : "from base")) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

TEST_F(AssetManagerTest, MalformedArchiveLeavesTheManagerUnchanged) {
  // The walk meets a good file first, then an empty slot.
  RawArchiveWriter w;
  const int32_t root = w.reserve();
  const int32_t good = w.add_file("new");
  // The good record reuses the name shared.txt, so if a failed load kept what it had walked so
  // far, the find below would return "new".
  w.set_directory(root, {{good, "shared.txt"}, {77, "broken"}});
  put_archive("broken.kvrx", w.finish());
  EXPECT_EQ(error_of([&] { manager()->load_archive("broken.kvrx"); }), "unknown type");
  EXPECT_FALSE(manager()->has_archive("broken.kvrx"));
  EXPECT_EQ(manager()->find(AssetPath("shared.txt"))->string(), "from base");

  // The file ends after these four bytes, so the next read, that of the table offset, fails.
  put_archive("short.kvrx", "KVRX");
  EXPECT_EQ(error_of([&] { manager()->load_archive("short.kvrx"); }),
            "io_->read(&table_offset) failed");
  EXPECT_EQ(error_of([&] { manager()->load_archive("missing.kvrx"); }),
            "Unable to open archive \"missing.kvrx\"");
  // Eight is the base archive's four files in two forms; none of the three failed loads added a
  // key.
  EXPECT_EQ(manager()->archive_filenames().size(), 8u);
}

// Files of 4,294,967,295 bytes or more cannot be described by an Asset and
// are refused when the archive loads. The archive's data is a sparse hole.
class HugeFileTest : public ArchiveDirTest {
 protected:
  void put_sparse_archive(const std::string& name, int64_t file_length) {
    RawArchiveWriter w;
    const int32_t root = w.reserve();
    const int32_t file = w.reserve();
    w.set_directory(root, {{file, "huge.bin"}});
    const int64_t data_offset = w.table_offset() + w.table_length();
    // The slot was only reserved, so its extent is set by hand, claiming a length for which no
    // bytes have been written.
    w.extent(file) = {1, file, data_offset, file_length};
    put_archive(name, w.finish());
    // Extending the file with truncate makes the claimed range exist and read as zeros, without
    // writing gigabytes to disk.
    ASSERT_EQ(::truncate((dir_.path() / name).c_str(), data_offset + file_length), 0);
  }
};

TEST_F(HugeFileTest, RefusesFileOf4GiB) {
  // The shift is done in 64 bits because the result, 4294967296, does not fit in a 32-bit int.
  put_sparse_archive("huge.kvrx", int64_t{1} << 32);
  ::testing::internal::CaptureStderr();
  const std::string error = error_of([] { AssetManager::instance()->load_archive("huge.kvrx"); });
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(error,
            "Archive \"huge.kvrx\" holds \"huge.bin\" of 4294967296 bytes; files must be shorter "
            "than 4294967295 bytes");
  EXPECT_NE(log.find(error), std::string::npos) << log;
  EXPECT_FALSE(AssetManager::instance()->has_archive("huge.kvrx"));
}

TEST_F(HugeFileTest, AcceptsFileJustBelowTheLimit) {
  // One byte below the refused length of 4294967295. The test asks only whether the key exists,
  // since a find would read the whole file into memory.
  put_sparse_archive("big.kvrx", 4294967294);
  AssetManager::instance()->load_archive("big.kvrx");
  EXPECT_TRUE(AssetManager::instance()->exists(AssetPath("huge.bin")));
}

}  // namespace
}  // namespace base
