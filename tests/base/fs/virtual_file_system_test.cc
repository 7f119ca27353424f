/*
 * Tests the router that picks a mounted file system by the first component of a path and hands it
 * the rest. The first tests use a router of their own with a file system that only echoes what it
 * was given, which shows exactly what is forwarded and what is answered without asking a mount.
 * The later ones use the router of the process with the packed archive and, in one case, a FAT
 * volume shared by threads. Whatever they mount there lives on their stack, so it has to be
 * unmounted before they return.
 */
#include "base/fs/virtual_file_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/asset_manager.h"
#include "base/fs/fat/fat_file_system.h"
#include "base/fs/storage.h"
#include "fat_test_util.h"
#include "workload_archive_fixture.h"

namespace base::fs {
namespace {

using testing::get_file;
using testing::kSector;
using testing::pattern_bytes;

// Answers every call positively and remembers the last path it was given.
class EchoFileSystem : public FileSystem {
 public:
  struct NullFile : File {
    // Transfers move nothing: the tests only care whether a file object came back at all.
    int read(void*, int) override { return 0; }
    int write(const void*, int) override { return 0; }
    bool seek(int) override { return true; }
    int tell() override { return 0; }
    void close() override {}
    int size() override { return 0; }
  };
  struct NullDirectory : Directory {
    DirectoryEntry* next() override { return nullptr; }
  };

  // A new object for each call, owned by the caller; being non-null is what tells a forwarded call
  // from an unresolved one.
  File* open(const std::string& p, unsigned mode) override {
    seen = p;
    seen_mode = mode;
    return new NullFile;
  }
  bool remove(const std::string& p) override { return note(p); }
  Directory* open_directory(const std::string& p) override {
    seen = p;
    return new NullDirectory;
  }
  bool create_directory(const std::string& p) override { return note(p); }
  bool remove_directory(const std::string& p) override { return note(p); }
  bool exists(const std::string& p) override { return note(p); }
  bool is_file(const std::string& p) override { return note(p); }
  bool is_directory(const std::string& p) override { return note(p); }
  // An unusual mode, so that a forwarded answer cannot be confused with the one for a missing
  // path.
  uint32_t mode(const std::string& p) override { return note(p) ? 0123 : 0; }
  std::vector<std::string> list(const std::string& p) override {
    seen = p;
    return {"x"};
  }

  // Tests reset this to the empty string before a call; if it is still empty afterwards, the call
  // never got here.
  std::string seen;
  unsigned seen_mode = 0;

 private:
  bool note(const std::string& p) {
    seen = p;
    return true;
  }
};

// The rest starts at the '/' after the mount name, so a mounted file system receives a path with a
// leading slash. That slash is required: "/veltrix" does not resolve, "/veltrix/" does. Names
// match by exact case, and doubled slashes, "." and ".." are left for the mounted file system.
TEST(VirtualFileSystemTest, ResolvesTheFirstComponentAndPassesTheRestUnchanged) {
  VirtualFileSystem vfs;
  EchoFileSystem veltrix, workload;
  ASSERT_TRUE(vfs.mount("veltrix", &veltrix));
  ASSERT_TRUE(vfs.mount("workload", &workload));
  struct Case {
    const char* path;
    FileSystem* fs;  // null: does not resolve
    const char* rest;
  } cases[] = {
      {"/veltrix/", &veltrix, "/"},
      {"/veltrix/a/b.txt", &veltrix, "/a/b.txt"},
      {"/workload/a/b.txt", &workload, "/a/b.txt"},
      {"/workload//a/./../b", &workload, "//a/./../b"},
      {"/veltrix", nullptr, ""},
      {"/", nullptr, ""},
      {"", nullptr, ""},
      {"//a", nullptr, ""},
      {"veltrix/a", nullptr, ""},
      {"/other/a", nullptr, ""},
      {"/Veltrix/a", nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    FileSystem* fs = nullptr;
    // A marker that shows the outputs are left alone when a path does not resolve.
    std::string rest = "untouched";
    EXPECT_EQ(vfs.resolve(c.path, &fs, &rest), c.fs != nullptr);
    EXPECT_EQ(fs, c.fs);
    EXPECT_EQ(rest, c.fs ? c.rest : "untouched");
  }

  // The empty name is a name like any other.
  EchoFileSystem unnamed;
  // In "//a" the first component is the empty string between the slashes; the same path was
  // refused above only because nothing was mounted under that name.
  ASSERT_TRUE(vfs.mount("", &unnamed));
  FileSystem* fs = nullptr;
  std::string rest;
  EXPECT_TRUE(vfs.resolve("//a", &fs, &rest));
  EXPECT_EQ(fs, &unnamed);
  EXPECT_EQ(rest, "/a");
}

TEST(VirtualFileSystemTest, EveryOperationIsPassedOnOrAnswersAsMissing) {
  VirtualFileSystem vfs;
  EchoFileSystem mounted;
  ASSERT_TRUE(vfs.mount("m", &mounted));
  // Each call answers whether the result was the mounted one's (true) or the
  // answer for a missing path (false).
  struct Op {
    const char* name;
    // Results that are objects are taken into a unique_ptr, so they are freed after the comparison
    // with null.
    std::function<bool(const std::string&)> call;
  } ops[] = {
      {"open", [&](const std::string& p) { return std::unique_ptr<File>(vfs.open(p, 3)) != nullptr; }},
      {"remove", [&](const std::string& p) { return vfs.remove(p); }},
      {"open_directory", [&](const std::string& p) { return std::unique_ptr<Directory>(vfs.open_directory(p)) != nullptr; }},
      {"create_directory", [&](const std::string& p) { return vfs.create_directory(p); }},
      {"remove_directory", [&](const std::string& p) { return vfs.remove_directory(p); }},
      {"exists", [&](const std::string& p) { return vfs.exists(p); }},
      {"is_file", [&](const std::string& p) { return vfs.is_file(p); }},
      {"is_directory", [&](const std::string& p) { return vfs.is_directory(p); }},
      {"mode", [&](const std::string& p) { return vfs.mode(p) == 0123; }},
      {"list", [&](const std::string& p) { return vfs.list(p) == std::vector<std::string>{"x"}; }},
  };
  for (const Op& op : ops) {
    SCOPED_TRACE(op.name);
    mounted.seen = "";
    EXPECT_TRUE(op.call("/m/dir/f.txt"));
    EXPECT_EQ(mounted.seen, "/dir/f.txt");
    mounted.seen = "";
    // Two ways not to resolve: no mount is called "n", and "/m" has no slash after the name.
    // Neither may reach the mounted file system, which the empty `seen` confirms.
    EXPECT_FALSE(op.call("/n/dir/f.txt"));
    EXPECT_FALSE(op.call("/m"));
    EXPECT_EQ(mounted.seen, "");
  }
  EXPECT_EQ(mounted.seen_mode, 3u);  // open's mode is passed on too
}

TEST(VirtualFileSystemTest, SecondMountOfANameFailsAndUnmountLeavesTheFileSystem) {
  VirtualFileSystem vfs;
  EchoFileSystem first, second;
  EXPECT_TRUE(vfs.mount("workload", &first));
  // The refused mount leaves the first one in place, as the lookup that follows shows.
  EXPECT_FALSE(vfs.mount("workload", &second));
  EXPECT_TRUE(vfs.exists("/workload/a"));
  EXPECT_EQ(first.seen, "/a");
  EXPECT_EQ(second.seen, "");

  EXPECT_TRUE(vfs.unmount("workload"));
  EXPECT_FALSE(vfs.exists("/workload/a"));
  EXPECT_EQ(std::unique_ptr<File>(vfs.open("/workload/a", 1)), nullptr);
  EXPECT_FALSE(vfs.unmount("workload"));
  // The call goes straight to the object, since the router no longer knows it.
  EXPECT_TRUE(first.exists("/still-usable"));  // not deleted

  // After unmounting, the name is free for another file system.
  EXPECT_TRUE(vfs.mount("workload", &second));
  EXPECT_TRUE(vfs.exists("/workload/b"));
  EXPECT_EQ(second.seen, "/b");
}

TEST(VirtualFileSystemInstanceTest, FirstUseMountsTheWorkloadArchiveAsVeltrix) {
  // This call comes before any direct use of instance(): it packs the archive and sets the search
  // directory that the router needs when it is first made.
  VirtualFileSystem* vfs = testing::workload_vfs();
  ASSERT_NE(vfs, nullptr);
  EXPECT_EQ(VirtualFileSystem::instance(), vfs);
  EXPECT_TRUE(AssetManager::instance()->has_archive("veltrix-workload.kvrx"));

  EXPECT_EQ(vfs->mode("/veltrix/"), 0555u);
  EXPECT_EQ(vfs->list("/veltrix/"), std::vector<std::string>{"workload"});
  EXPECT_EQ(get_file(*vfs, "/veltrix/workload/cpu/tree/a.txt"), "alpha");
  // The file was just read, so it is the open mode that the archive mount refuses.
  EXPECT_EQ(std::unique_ptr<File>(vfs->open("/veltrix/workload/cpu/tree/a.txt", 3)), nullptr);

  EchoFileSystem other;
  // The name is already taken in the process's router; the archive must go on answering.
  EXPECT_FALSE(vfs->mount("veltrix", &other));
  EXPECT_EQ(get_file(*vfs, "/veltrix/workload/cpu/tree/a.txt"), "alpha");
}

// Lookups through the archive mount follow paths of any length and depth
// ("." records lead back to the same directory) and pass long paths on to
// other mounts unchanged.
TEST(VirtualFileSystemInstanceTest, LongAndDeepPathsResolve) {
  VirtualFileSystem* vfs = testing::workload_vfs();
  const std::string cpu = "/veltrix/workload/cpu/";
  // `cpu`, then "./" repeated up to `length` bytes in all, then `tail`.
  auto dotted = [&](size_t length, const std::string& tail) {
    std::string path = cpu;
    while (path.size() + 2 + tail.size() <= length) path += "./";
    // The loop adds two bytes at a time, so an odd remainder leaves one to fill. With "input.bin"
    // the fixed part is 22 + 9 = 31 bytes: a length of 4095 leaves 4064, exactly 2032 pairs, while
    // 4096 leaves one byte over.
    if (path.size() + tail.size() < length) path += "/";  // a doubled separator resolves too
    return path + tail;
  };
  const std::string input = get_file(*vfs, cpu + "input.bin");
  ASSERT_EQ(input.size(), 5000u);
  for (const size_t length : {size_t{4095}, size_t{4096}, size_t{4097}, size_t{40000}, size_t{1} << 20}) {
    const std::string path = dotted(length, "input.bin");
    SCOPED_TRACE(::testing::Message() << path.size() << " bytes");
    ASSERT_EQ(path.size(), length);
    EXPECT_TRUE(vfs->is_file(path));
    EXPECT_EQ(vfs->mode(path), 0444u);
    EXPECT_TRUE(get_file(*vfs, path) == input);
    EXPECT_FALSE(vfs->exists(dotted(length, "missing")));
    // Sorted before the comparison, so the test does not depend on the order in which the archive
    // lists its entries.
    std::vector<std::string> names = vfs->list(dotted(length, "tree"));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "empty.bin", "sub"}));
  }

  EchoFileSystem echo;
  ASSERT_TRUE(vfs->mount("echo", &echo));
  // Cuts just before the last '/' of `cpu`, so the rest begins with a slash and can follow a mount
  // name directly.
  const std::string deep = dotted(40000, "x").substr(cpu.size() - 1);
  EXPECT_TRUE(vfs->exists("/echo" + deep));
  EXPECT_EQ(echo.seen, deep);
  // `echo` is a local variable, and the router would otherwise keep a pointer to it after the
  // test.
  EXPECT_TRUE(vfs->unmount("echo"));
}

// The workloads' arrangement: one FAT volume mounted as "workload" beside
// the archive, shared by several threads through the router.
TEST(VirtualFileSystemInstanceTest, EightThreadsWriteTheirOwnFilesOnOneFatVolume) {
  VirtualFileSystem* vfs = testing::workload_vfs();
  EncryptedMemoryStorage storage(32 * 1024 * 1024, kSector);
  ASSERT_TRUE(FATFileSystem::mkfs(&storage));
  FATFileSystem fat(&storage);
  ASSERT_TRUE(vfs->mount("workload", &fat));

  constexpr int kThreads = 8;
  constexpr int kFiles = 3;
  auto name = [](int t, int i) { return "/workload/t" + std::to_string(t) + "/file " + std::to_string(i); };
  // Sizes and seeds differ for each file, so data that ends up in the wrong one is noticed: thread
  // 7, file 2 has 20000 + 14002 + 91 = 34093 bytes and seed 72. The seeds stay distinct as long as
  // there are at most ten files per thread.
  auto bytes = [](int t, int i) { return pattern_bytes(20000 + 7001 * i + 13 * t, static_cast<uint32_t>(t * 10 + i)); };
  // One element per thread, so the counters need no lock; they are read only after the joins.
  std::vector<int> written(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop goes on changing it; everything else is captured
    // by reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      // On failure a thread just returns, and its count stays below kFiles, which the main thread
      // reports after the joins.
      if (!vfs->create_directory("/workload/t" + std::to_string(t))) return;
      for (int i = 0; i < kFiles; ++i) {
        const std::string data = bytes(t, i);
        std::unique_ptr<File> f(vfs->open(name(t, i), 2));
        if (!f) return;
        // Small writes, so the threads' calls interleave on the volume.
        for (size_t pos = 0; pos < data.size(); pos += 1500) {
          // The last write takes what is left: 20000 bytes are 13 writes of 1500 and one of 500.
          const int n = static_cast<int>(std::min<size_t>(1500, data.size() - pos));
          if (f->write(data.data() + pos, n) != n) return;
        }
        ++written[t];
      }
    });
  }
  // All threads must be done before the files are read back and the volume is unmounted.
  for (std::thread& th : threads) th.join();

  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(written[t], kFiles);
    for (int i = 0; i < kFiles; ++i) EXPECT_TRUE(get_file(*vfs, name(t, i)) == bytes(t, i)) << name(t, i);
  }
  // The volume and its storage are locals, so the router has to let go of them before the test
  // ends.
  EXPECT_TRUE(vfs->unmount("workload"));
}

}  // namespace
}  // namespace base::fs
