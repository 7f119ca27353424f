/*
 * Tests copy_tree, remove_tree, copy_file, write_file and sha1_file through the FileSystem
 * interface. Two test doubles provide what a real volume does not give on demand: one wraps a
 * working file system and injects refusals and short transfers, the other makes up trees from a
 * callback, so that endless or very deep ones cost no storage. The remaining tests copy from a
 * read-only archive mount to a FAT volume that is new for each test. Both mounts hang on the
 * router of the whole process, so the volume has to be unmounted before it is destroyed.
 */
#include "base/fs/file_system_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/asset_manager.h"
#include "base/check_exception.h"
#include "base/fs/fat/fat_file_system.h"
#include "base/fs/storage.h"
#include "base/fs/virtual_file_system.h"
#include "base/sha.h"
#include "fat_test_util.h"
#include "workload_archive_fixture.h"

namespace base::fs {
namespace {

using testing::get_file;
using testing::kSector;
using testing::listing;
using testing::put_file;
using testing::workload_files;
using Names = std::vector<std::string>;

// Passes every call to another file system, remembers removals in call
// order, refuses the removal of one path and the listing of another, and
// can make file reads or writes come back one byte short.
class FaultyFileSystem : public FileSystem {
 public:
  // The wrapped file system is borrowed and must outlive this object; the destructor does not
  // delete it.
  explicit FaultyFileSystem(FileSystem* inner) : inner_(inner) {}

  // The two short flags are copied into the file when it is opened, so a later change reaches only
  // files opened after it. A null from the inner file system stays null, so a missing file still
  // looks missing.
  File* open(const std::string& p, unsigned mode) override {
    File* file = inner_->open(p, mode);
    return file ? new ShortFile(file, short_read, short_write) : nullptr;
  }
  // A refused path returns before it is recorded, so `calls` holds only the removals that were
  // passed on, whether or not they then succeeded.
  bool remove(const std::string& p) override {
    if (p == refuse) return false;
    calls.push_back("remove " + p);
    return inner_->remove(p);
  }
  // A refused listing answers null while is_directory() and exists() go on answering truthfully,
  // which is how a directory that is there but cannot be read appears to the walk.
  Directory* open_directory(const std::string& p) override {
    return p == refuse_listing ? nullptr : inner_->open_directory(p);
  }
  bool create_directory(const std::string& p) override { return inner_->create_directory(p); }
  bool remove_directory(const std::string& p) override {
    if (p == refuse) return false;
    calls.push_back("rmdir " + p);
    return inner_->remove_directory(p);
  }
  bool exists(const std::string& p) override { return inner_->exists(p); }
  bool is_file(const std::string& p) override { return inner_->is_file(p); }
  bool is_directory(const std::string& p) override { return inner_->is_directory(p); }
  uint32_t mode(const std::string& p) override { return inner_->mode(p); }
  Names list(const std::string& p) override { return inner_->list(p); }

  Names calls;
  // Compared with the whole path and not as a prefix: refusing a directory still lets its children
  // be removed.
  std::string refuse;
  std::string refuse_listing;
  bool short_read = false;
  bool short_write = false;

 private:
  // Wraps one open file and shortens its transfers. size() and seek() stay truthful, so a caller
  // can notice the gap between the size and the bytes it received.
  class ShortFile : public File {
   public:
    ShortFile(File* inner, bool short_read, bool short_write)
        : inner_(inner), short_read_(short_read), short_write_(short_write) {}
    // Asking for 5000 bytes passes on a request for 4999. The n > 0 test keeps an empty request
    // from turning into -1.
    int read(void* b, int n) override { return inner_->read(b, short_read_ && n > 0 ? n - 1 : n); }
    // The last byte of each call is lost: 5000 bytes written in one call leave 4999 in the file,
    // and the returned count says so.
    int write(const void* b, int n) override { return inner_->write(b, short_write_ && n > 0 ? n - 1 : n); }
    bool seek(int p) override { return inner_->seek(p); }
    int tell() override { return inner_->tell(); }
    void close() override { inner_->close(); }
    int size() override { return inner_->size(); }

   private:
    // Deleting the wrapper deletes the inner file with it, so callers handle a single object.
    std::unique_ptr<File> inner_;
    bool short_read_, short_write_;
  };

  FileSystem* inner_;
};

// A tree made up on demand: every path is a directory that lists
// `entries(path)`; files are empty, and creating or removing anything
// succeeds. A directory that lists itself is what a FAT entry whose start
// cluster is an ancestor (or 0, the root) looks like through the interface:
// the same entries again under a longer path.
class GeneratedTree : public FileSystem {
 public:
  struct Entry {
    std::string name;
    bool directory;
  };
  using Entries = std::function<std::vector<Entry>(const std::string& path)>;

  // The callback is kept for the life of the object and runs at each open_directory(), so whatever
  // it captures by reference must live as long.
  explicit GeneratedTree(Entries entries) : entries_(std::move(entries)) {}

  File* open(const std::string&, unsigned) override { return new EmptyFile; }
  bool remove(const std::string&) override { return true; }
  // The listing takes over the vector made for this call and shares nothing with other listings,
  // so many levels can be open at once during a recursive walk.
  Directory* open_directory(const std::string& p) override { return new Listing(entries_(p)); }
  bool create_directory(const std::string& p) override {
    // Nothing is stored, so the longest path ever asked for is the only trace of how far down a
    // copy went.
    longest_created = std::max(longest_created, p.size());
    return true;
  }
  bool remove_directory(const std::string&) override { return true; }
  bool exists(const std::string&) override { return true; }
  // Each path counts as a directory here, even one listed as a file; only the entry from the
  // listing tells the two apart.
  bool is_file(const std::string&) override { return false; }
  bool is_directory(const std::string&) override { return true; }
  uint32_t mode(const std::string&) override { return 0777; }
  Names list(const std::string&) override { return {}; }

  size_t longest_created = 0;

 private:
  struct EmptyFile : File {
    int read(void*, int) override { return 0; }
    // Claims that all bytes were written, so that copying a file cannot be what makes a walk fail.
    int write(const void*, int n) override { return n; }
    bool seek(int) override { return true; }
    int tell() override { return 0; }
    void close() override {}
    int size() override { return 0; }
  };
  class Listing : public Directory {
   public:
    explicit Listing(std::vector<Entry> entries) : entries_(std::move(entries)) {}
    // Each call returns the same object, refilled: the pointer belongs to the listing, and the
    // entry it showed before is gone after the next call.
    DirectoryEntry* next() override {
      if (next_ == entries_.size()) return nullptr;
      // Pointing into the vector is sound because it is not changed after construction.
      entry_.entry = &entries_[next_++];
      return &entry_;
    }

   private:
    struct ListedEntry : DirectoryEntry {
      bool is_file() override { return !entry->directory; }
      bool is_directory() override { return entry->directory; }
      std::string name() override { return entry->name; }
      const Entry* entry = nullptr;
    };
    std::vector<Entry> entries_;
    size_t next_ = 0;
    ListedEntry entry_;
  };

  Entries entries_;
};

// The callback gives the same entries for each path, so nothing in the tree ends the walk; only a
// limit inside copy_tree and remove_tree can, and reaching it has to give false.
TEST(TreeWalkTest, CopyAndRemoveTreeStopAtADirectoryThatContainsItself) {
  using Entries = std::vector<GeneratedTree::Entry>;
  const struct {
    const char* name;
    Entries entries;  // of every directory
  } cases[] = {
      {"a directory listing itself", {{"f", false}, {"self", true}, {"g", false}}},
      // Going on past the first refusal would visit 2^depth directories.
      {"two entries naming their own directory", {{"a", true}, {"b", true}}},
      // The path does not grow at all.
      {"an entry with an empty name", {{"", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GeneratedTree fs([&](const std::string&) { return c.entries; });
    EXPECT_FALSE(copy_tree(&fs, "/top", "/copy"));
    // The bound is 5 + 4095 = 4100 bytes: the limit counts from the top of the destination, not
    // from the root.
    EXPECT_LE(fs.longest_created, std::string("/copy").size() + 4095);
    EXPECT_FALSE(remove_tree(&fs, "/top"));
  }
}

// Each level costs its name plus one '/'. The cases keep the two limits apart: 257 levels of one
// letter are only 514 bytes, so the depth alone refuses them, while 64 levels of 63 letters are
// far from 256 deep but reach 4096 bytes. In the case of 91 * 45 = 4095 bytes the file "/f" in the
// deepest directory ends at 4097 and is still taken, so the byte limit applies to directories.
TEST(TreeWalkTest, CopyAndRemoveTreeTakeDeepTreesUpTo256LevelsAnd4095BytesBelowTheTop) {
  const struct {
    const char* name;
    size_t depth;       // directories below the top
    size_t name_bytes;  // of each
    bool taken;
  } cases[] = {
      {"256 levels", 256, 1, true},
      {"257 levels", 257, 1, false},
      {"68 levels of long names", 68, 59, true},      // 4080 bytes below the top
      {"4095 bytes below the top", 91, 44, true},     // 91 * 45
      {"4096 bytes below the top", 64, 63, false},    // 64 * 64
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string top = "/top";
    const std::string name(c.name_bytes, 'd');
    GeneratedTree fs([&](const std::string& p) {
      std::vector<GeneratedTree::Entry> entries = {{"f", false}};
      // The bytes below the top tell the level: with one-letter names and a depth of 256, level
      // 255 is at 510 < 512 and gets one more directory, level 256 is at 512 and holds only the
      // file.
      if (p.size() - top.size() < c.depth * (c.name_bytes + 1)) entries.push_back({name, true});
      return entries;
    });
    EXPECT_EQ(copy_tree(&fs, top, "/copy"), c.taken);
    EXPECT_EQ(remove_tree(&fs, top), c.taken);
  }
}

// The directory in the archive mount to which the paths of workload_files() are relative.
const std::string kCpu = "/veltrix/workload/cpu";

// The bytes of a file of the test archive.
std::string archive_bytes(const std::string& path) {
  for (const testing::TreeFile& f : workload_files())
    if (f.path == path) return f.bytes;
  // The failure has to be recorded here, because the empty string returned next would pass for the
  // contents of an empty file.
  ADD_FAILURE() << "no test file " << path;
  return "";
}

// The process's router with the test archive as "veltrix" and a fresh
// encrypted FAT volume as "workload", as the workloads arrange it.
class FileSystemUtilTest : public ::testing::Test {
 protected:
  // The storage is formatted before the file system is built on it, and mounted last. Each test
  // gets its own volume, so files left by one are not seen by the next, while the archive mount is
  // shared by all of them.
  void SetUp() override {
    vfs_ = testing::workload_vfs();
    storage_ = std::make_unique<EncryptedMemoryStorage>(32 * 1024 * 1024, kSector);
    ASSERT_TRUE(FATFileSystem::mkfs(storage_.get()));
    fat_ = std::make_unique<FATFileSystem>(storage_.get());
    ASSERT_TRUE(vfs_->mount("workload", fat_.get()));
  }
  void TearDown() override {
    // The order matters: the router outlives the fixture and would keep a pointer to a destroyed
    // file system, and the file system in turn works on the storage.
    vfs_->unmount("workload");
    fat_.reset();
    storage_.reset();
  }

  // The archive's "tree" copied to `to` (created first).
  void copy_test_tree(const std::string& to) {
    // A failed ASSERT returns only from this helper; the calling test goes on, already marked as
    // failed.
    ASSERT_TRUE(vfs_->create_directory(to));
    ASSERT_TRUE(copy_tree(vfs_, kCpu + "/tree", to));
  }

  // Borrowed: the router belongs to the process and is not deleted here.
  VirtualFileSystem* vfs_ = nullptr;
  // Declared before fat_, so that plain member destruction would also take the file system down
  // before its storage.
  std::unique_ptr<EncryptedMemoryStorage> storage_;
  std::unique_ptr<FATFileSystem> fat_;
};

TEST_F(FileSystemUtilTest, CopyTreeCopiesANestedTreeFromTheArchiveOntoFat) {
  copy_test_tree("/workload/tree");
  // The expected names carry a '/' for directories, so this checks the kind of each entry as well
  // as its name.
  EXPECT_EQ(listing(*vfs_, "/workload/tree"), (Names{"a.txt", "empty.bin", "sub/"}));
  EXPECT_EQ(listing(*vfs_, "/workload/tree/sub"), (Names{"b.bin", "deeper/"}));
  for (const testing::TreeFile& f : workload_files()) {
    // input.bin lies beside "tree" in the archive and was not copied.
    if (f.path.rfind("tree/", 0) != 0) continue;
    SCOPED_TRACE(f.path);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two strings of up to 70000
    // bytes.
    EXPECT_TRUE(get_file(*vfs_, "/workload/" + f.path) == f.bytes);
  }

  // Again over the existing tree, and with trailing slashes: one '/' joins.
  EXPECT_TRUE(copy_tree(vfs_, kCpu + "/tree", "/workload/tree"));
  ASSERT_TRUE(vfs_->create_directory("/workload/again"));
  EXPECT_TRUE(copy_tree(vfs_, kCpu + "/tree/", "/workload/again/"));
  EXPECT_EQ(get_file(*vfs_, "/workload/again/sub/deeper/c.txt"), "deep");
}

TEST_F(FileSystemUtilTest, CopyTreeOfAnEmptyOrMissingSourceCreatesNothing) {
  ASSERT_TRUE(vfs_->create_directory("/workload/dots"));
  // This source lists only "." and "..": success with nothing created shows that the walk skips
  // both.
  EXPECT_TRUE(copy_tree(vfs_, kCpu + "/only_dots", "/workload/dots"));
  EXPECT_EQ(listing(*vfs_, "/workload/dots"), Names{});

  EXPECT_FALSE(copy_tree(vfs_, kCpu + "/missing", "/workload/dots"));
  // A source that is a file is refused just like a missing one, although it exists.
  EXPECT_FALSE(copy_tree(vfs_, kCpu + "/input.bin", "/workload/dots"));
  EXPECT_EQ(listing(*vfs_, "/workload/dots"), Names{});
}

TEST_F(FileSystemUtilTest, CopyTreeGoesOnPastAFailedChildButAnswersFalse) {
  // A directory where the file a.txt should go makes that one copy fail.
  ASSERT_TRUE(vfs_->create_directory("/workload/tree"));
  ASSERT_TRUE(vfs_->create_directory("/workload/tree/a.txt"));
  EXPECT_FALSE(copy_tree(vfs_, kCpu + "/tree", "/workload/tree"));
  // The directory in the way is neither replaced nor removed.
  EXPECT_TRUE(vfs_->is_directory("/workload/tree/a.txt"));
  EXPECT_EQ(get_file(*vfs_, "/workload/tree/sub/deeper/c.txt"), "deep");
  EXPECT_TRUE(get_file(*vfs_, "/workload/tree/sub/b.bin") == archive_bytes("tree/sub/b.bin"));

  // The destination itself must exist.
  EXPECT_FALSE(copy_tree(vfs_, kCpu + "/tree", "/workload/nowhere"));
  EXPECT_FALSE(vfs_->exists("/workload/nowhere"));

  // An empty directory that cannot be created fails too, though nothing
  // below it did.
  ASSERT_TRUE(vfs_->create_directory("/workload/cpu"));
  ASSERT_TRUE(put_file(*vfs_, "/workload/cpu/only_dots", "a file"));
  EXPECT_FALSE(copy_tree(vfs_, kCpu, "/workload/cpu"));
  EXPECT_TRUE(get_file(*vfs_, "/workload/cpu/input.bin") == archive_bytes("input.bin"));
}

TEST_F(FileSystemUtilTest, RemoveTreeRemovesEverythingDepthFirstTheDirectoryLast) {
  copy_test_tree("/workload/tree");
  FaultyFileSystem recorder(vfs_);
  EXPECT_TRUE(remove_tree(&recorder, "/workload/tree"));
  // The sequence depends on the order of the listing (a.txt, empty.bin, sub) as well as on going
  // depth first; each directory follows everything that was in it.
  EXPECT_EQ(recorder.calls, (Names{
                                "remove /workload/tree/a.txt",
                                "remove /workload/tree/empty.bin",
                                "remove /workload/tree/sub/b.bin",
                                "remove /workload/tree/sub/deeper/c.txt",
                                "rmdir /workload/tree/sub/deeper",
                                "rmdir /workload/tree/sub",
                                "rmdir /workload/tree",
                            }));
  EXPECT_FALSE(vfs_->exists("/workload/tree"));

  recorder.calls.clear();
  // A missing top answers false without attempting a single removal and without throwing.
  EXPECT_FALSE(remove_tree(&recorder, "/workload/tree"));
  EXPECT_TRUE(recorder.calls.empty());
}

// Unlike a missing top, a failure below it throws CheckException. Nothing is rolled back: what was
// removed before the failure stays removed. When the listing of "/sub" is refused, the nested
// remove_tree answers false, and it is the check around that call in its parent that throws.
TEST_F(FileSystemUtilTest, RemoveTreeThrowsAtTheFirstEntryItCannotRemove) {
  struct Case {
    const char* refuse;     // below the copied tree
    bool listing;           // refuse listing it, not removing it
    // This is the source text of the checked expression, so renaming a variable in remove_tree
    // changes the message and this table has to follow.
    const char* condition;  // of the failed check
    const char* removed;    // removed before the failure and still gone
    const char* kept;       // never reached
  } cases[] = {
      {"/empty.bin", false, "fs->remove(p.value())", "/a.txt", "/empty.bin"},
      {"/sub", true, "remove_tree(fs, p.value())", "/empty.bin", "/sub/b.bin"},
      {"/sub/deeper", false, "fs->remove_directory(path)", "/sub/deeper/c.txt", "/sub/deeper"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refuse);
    // Each case needs its own tree (r0, r1, r2), since the one before is left half removed.
    const std::string root = "/workload/r" + std::to_string(n++);
    copy_test_tree(root);
    FaultyFileSystem faulty(vfs_);
    (c.listing ? faulty.refuse_listing : faulty.refuse) = root + c.refuse;
    try {
      remove_tree(&faulty, root);
      ADD_FAILURE() << "no exception";
    } catch (const CheckException& e) {
      const std::string what = e.what();
      // Only the file name is looked for, without the line number behind the colon, so moving the
      // check within its file does not break the test.
      EXPECT_NE(what.find("file_system_util.cc:"), std::string::npos) << what;
      EXPECT_NE(what.find(std::string(" ") + c.condition + " check failed"), std::string::npos) << what;
    }
    EXPECT_FALSE(vfs_->exists(root + c.removed));
    EXPECT_TRUE(vfs_->exists(root + c.kept));
  }
}

TEST_F(FileSystemUtilTest, Sha1FileEqualsTheDigestOfTheAsset) {
  struct Case {
    std::string path;
    std::string bytes;
  } cases[] = {
      {kCpu + "/input.bin", archive_bytes("input.bin")},
      {kCpu + "/tree/empty.bin", ""},
      {"/workload/copy.bin", archive_bytes("input.bin")},
  };
  // Has to run before the loop, whose third case hashes this copy on the FAT volume.
  ASSERT_TRUE(copy_file(vfs_, kCpu + "/input.bin", "/workload/copy.bin"));
  // The asset manager knows the file without the mount name: "/veltrix/workload/cpu/input.bin" in
  // the router is "/workload/cpu/input.bin" here.
  std::shared_ptr<Asset> asset = AssetManager::instance()->find(AssetPath("/workload/cpu/input.bin"));
  ASSERT_EQ(std::string(reinterpret_cast<const char*>(asset->data), asset->length), archive_bytes("input.bin"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The digest is cleared for each case, so the result of the case before cannot pass for this
    // one.
    uint8_t expected[20], digest[20] = {};
    crypto::sha1(c.bytes.data(), static_cast<int>(c.bytes.size()), expected);
    ASSERT_TRUE(sha1_file(vfs_, c.path, digest));
    EXPECT_EQ(0, std::memcmp(digest, expected, 20));
  }

  // A missing file, or one that reads short, gives false and no digest.
  FaultyFileSystem short_reads(vfs_);
  short_reads.short_read = true;
  uint8_t digest[20];
  // A fill other than zero makes both a partly written and a cleared digest visible in the loop at
  // the end.
  std::memset(digest, 0xAB, sizeof digest);
  EXPECT_FALSE(sha1_file(vfs_, kCpu + "/missing", digest));
  EXPECT_FALSE(sha1_file(&short_reads, kCpu + "/input.bin", digest));
  for (uint8_t b : digest) EXPECT_EQ(b, 0xAB);
}

// The source is opened before the destination is touched, so a missing source neither empties an
// existing file nor creates a new one. A failure after that point leaves the destination behind:
// empty after the short read, with 4999 of its 5000 bytes after the short write.
TEST_F(FileSystemUtilTest, CopyFileNeedsTheSourceFirstAndEveryByte) {
  const std::string input = archive_bytes("input.bin");
  struct Case {
    const char* name;
    std::string from, to;
    bool short_read, short_write;
    bool copied;
    std::string to_after;  // get_file of `to` afterwards
  } cases[] = {
      {"whole file", kCpu + "/input.bin", "/workload/in.bin", false, false, true, input},
      {"empty file", kCpu + "/tree/empty.bin", "/workload/empty", false, false, true, ""},
      {"missing source keeps the destination", "/workload/missing", "/workload/precious", false, false, false,
       "keep me"},
      {"missing source creates nothing", "/workload/missing", "/workload/new", false, false, false, "<missing>"},
      {"read-only destination", "/workload/precious", kCpu + "/new", false, false, false, "<missing>"},
      {"short read", kCpu + "/input.bin", "/workload/short-read", true, false, false, ""},
      {"short write", kCpu + "/input.bin", "/workload/short-write", false, true, false,
       input.substr(0, input.size() - 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written again for each case, because the file serves as a destination in one case and as the
    // source in another.
    ASSERT_TRUE(put_file(*vfs_, "/workload/precious", "keep me"));
    FaultyFileSystem fs(vfs_);
    fs.short_read = c.short_read;
    fs.short_write = c.short_write;
    EXPECT_EQ(copy_file(&fs, c.from, c.to), c.copied);
    // Read back through the router and not through the faulty wrapper, whose short reads would
    // distort the result.
    EXPECT_TRUE(get_file(*vfs_, c.to) == c.to_after);
  }
}

TEST_F(FileSystemUtilTest, WriteFileCopiesOutToTheHost) {
  testing::TempDir host;
  ASSERT_TRUE(host.ok());
  // Binary mode keeps the bytes as they are. A file that cannot be opened comes back as an empty
  // string.
  auto host_bytes = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  const std::string out = host.file("in.bin");
  EXPECT_TRUE(write_file(vfs_, kCpu + "/input.bin", out));
  EXPECT_TRUE(host_bytes(out) == archive_bytes("input.bin"));

  // The output of the copy before must survive, so the source has to be found before the host file
  // is opened for writing.
  EXPECT_FALSE(write_file(vfs_, kCpu + "/missing", out));
  EXPECT_TRUE(host_bytes(out) == archive_bytes("input.bin"));
  EXPECT_FALSE(write_file(vfs_, kCpu + "/input.bin", host.file("no/such/dir")));
  // Missing parent directories are not created, not even the first of them.
  EXPECT_FALSE(std::filesystem::exists(host.file("no")));
}

}  // namespace
}  // namespace base::fs
