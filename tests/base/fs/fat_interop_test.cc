// Volumes written by our engine checked by the host's FAT tools, and volumes
// made by the host's tools read and changed through our engine.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/fs/fat/fat_file_system.h"
#include "base/fs/fat/fat_glue.h"
#include "base/fs/storage.h"
#include "kits/fatfs/fatfs.h"
#include "fat_test_util.h"

namespace base::fs {
namespace {

using namespace testing;
using Names = std::vector<std::string>;

class FatInteropTest : public ::testing::Test {
 protected:
  // The ASSERTs here are fatal, so a missing tool fails the test and keeps its body from running,
  // rather than letting it pass unchecked.
  void SetUp() override {
    ASSERT_TRUE(tmp_.ok());
    for (const char* tool : {"fsck.fat", "mkfs.fat", "mdir", "mcopy", "mmd"}) {
      tools_[tool] = find_tool(tool);
      ASSERT_FALSE(tools_[tool].empty()) << tool << " is missing: run scripts/install-deps";
    }
  }

  // Only the names listed in SetUp have a path; another name would insert and return an empty
  // string.
  std::string tool(const std::string& name) { return tools_[name]; }

  // fsck.fat in read-only mode; the whole report on failure.
  void expect_fsck_clean(const std::string& image) {
    std::string out;
    int rc = run(tool("fsck.fat") + " -n " + quote(image), &out);
    EXPECT_EQ(rc, 0) << out;
    // The exit status is not relied on alone: a report that contains one of these words fails the
    // check even when fsck.fat returns 0. The match is case-sensitive.
    for (const char* bad : {"wrong", "differ", "Free cluster", "invalid", "bad", "lost", "Reclaim"}) {
      EXPECT_EQ(out.find(bad), std::string::npos) << out;
    }
  }

  // A file through mcopy, or "<mcopy failed>".
  std::string mcopy_out(const std::string& image, const std::string& path) {
    std::string out;
    std::string file = tmp_.file("mcopy.out");
    // Every call reuses the same output name, so the earlier copy is removed first; otherwise a
    // failed copy could leave old content behind.
    std::filesystem::remove(file);
    int rc = run(tool("mcopy") + " -n -i " + quote(image) + " " + quote("::" + path) + " " + quote(file), &out);
    // The marker goes in front of mcopy's own message, so a failed comparison prints the cause,
    // and a test that expects a missing file can search for the marker.
    if (rc != 0) return "<mcopy failed> " + out;
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  TempDir tmp_;
  std::map<std::string, std::string> tools_;
};

// The kinds of volume our formatter makes.
struct OwnVolume {
  const char* name;
  uint32_t bytes;
  bool encrypted;
  // Padded with spaces to 8 characters, because it is compared with the full 8-byte field.
  const char* type;        // the boot sector's type text
  fatfs::MKFS_PARM parm;   // fmt 0: FATFileSystem::mkfs
};

// GoogleTest finds this by argument-dependent lookup and prints the name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const OwnVolume& v, std::ostream* os) { *os << v.name; }

class OwnVolumeTest : public FatInteropTest, public ::testing::WithParamInterface<OwnVolume> {};

TEST_P(OwnVolumeTest, PassesFsckAndMtoolsReadsItsFiles) {
  const OwnVolume& v = GetParam();
  std::unique_ptr<MemoryStorage> storage;
  if (v.encrypted) storage = std::make_unique<EncryptedMemoryStorage>(v.bytes, kSector);
  else storage = std::make_unique<MemoryStorage>(v.bytes, kSector);
  if (v.parm.fmt == 0) {
    ASSERT_TRUE(FATFileSystem::mkfs(storage.get()));
  } else {
    // f_mkfs has no parameter for the storage, so it is set beforehand and cleared again before
    // FATFileSystem is given the same storage.
    set_fat_storage(storage.get());
    ASSERT_EQ(fatfs::f_mkfs("", &v.parm, nullptr, 4096), fatfs::FR_OK);
    set_fat_storage(nullptr);
  }

  // 300000 bytes fill 73 sectors of 4096 bytes and 992 bytes of one more, so the file covers both
  // a long run and a partial end.
  const std::string big = pattern_bytes(300000, 1);
  {
    FATFileSystem fs(storage.get());
    ASSERT_TRUE(fs.create_directory("/Documents"));
    ASSERT_TRUE(fs.create_directory("/Documents/deeper"));
    ASSERT_TRUE(fs.create_directory("/Documents/deeper/still"));
    ASSERT_TRUE(put_file(fs, "/Documents/A rather long file name.txt", "long name\n"));
    ASSERT_TRUE(put_file(fs, "/Documents/deeper/still/big.bin", big));
    ASSERT_TRUE(put_file(fs, "/Documents/Ünïcødé.txt", "unicode"));
    ASSERT_TRUE(put_file(fs, "/empty", ""));
    ASSERT_TRUE(put_file(fs, "/short.txt", "short"));
    ASSERT_TRUE(fs.create_directory("/many"));
    // Each of these names needs two long-name entries and a short one, so the directory takes
    // about 600 entries of 32 bytes, well over the 128 that fit in one sector.
    for (int i = 0; i < 200; ++i) {
      ASSERT_TRUE(put_file(fs, "/many/entry number " + std::to_string(i) + ".txt", std::to_string(i)));
    }
    // Removes 0, 3, ... 198, which is 67 files, and leaves holes between live entries. Number 0 is
    // then created anew with other text, while 199 is not a multiple of 3 and keeps its first
    // content; both are read back below.
    for (int i = 0; i < 200; i += 3) ASSERT_TRUE(fs.remove("/many/entry number " + std::to_string(i) + ".txt"));
    ASSERT_TRUE(put_file(fs, "/many/entry number 0.txt", "again"));
    ASSERT_TRUE(fs.create_directory("/gone"));
    ASSERT_TRUE(put_file(fs, "/gone/x", "x"));
    ASSERT_TRUE(fs.remove("/gone/x"));
    ASSERT_TRUE(fs.remove_directory("/gone"));
  }

  std::string image = tmp_.file("own.img");
  // dump_image reads through the storage's own read(), so the image of an encrypted volume holds
  // plain sectors that the host tools understand.
  dump_image(*storage, image);
  {
    std::ifstream in(image, std::ios::binary);
    char boot[90];
    in.read(boot, sizeof boot);
    // The type text lies at offset 82 in a FAT32 boot sector and at 54 in a FAT12/16 one; 82 + 8
    // gives the 90 bytes read.
    EXPECT_EQ(std::string(boot + (std::string(v.type) == "FAT32   " ? 82 : 54), 8), v.type);
  }
  expect_fsck_clean(image);

  std::string out;
  ASSERT_EQ(run(tool("mdir") + " -i " + quote(image) + " ::/Documents", &out), 0) << out;
  EXPECT_NE(out.find("A rather long file name.txt"), std::string::npos) << out;
  EXPECT_NE(out.find("deeper"), std::string::npos) << out;
  EXPECT_EQ(mcopy_out(image, "/Documents/A rather long file name.txt"), "long name\n");
  EXPECT_EQ(mcopy_out(image, "/short.txt"), "short");
  EXPECT_EQ(mcopy_out(image, "/many/entry number 0.txt"), "again");
  EXPECT_EQ(mcopy_out(image, "/many/entry number 199.txt"), "199");
  // Compared inside EXPECT_TRUE so that a mismatch does not print 300000 bytes of binary data.
  EXPECT_TRUE(mcopy_out(image, "/Documents/deeper/still/big.bin") == big);
}

// An empty parm leaves fmt at 0 and so selects FATFileSystem::mkfs; the last two kinds go through
// f_mkfs. 64 MiB in 8192-byte clusters gives nearly 8192 clusters, above the FAT12 limit of 4084,
// hence FAT16.
INSTANTIATE_TEST_SUITE_P(
    Kinds, OwnVolumeTest,
    ::testing::Values(OwnVolume{"Fat16Encrypted96MiB", kVolume96MiB, true, "FAT16   ", {}},
                      OwnVolume{"Fat12Small", 24u << 20, false, "FAT12   ", {}},
                      OwnVolume{"Fat32Large", 300u << 20, false, "FAT32   ", {}},
                      OwnVolume{"Fat16TwoFatsUnaligned", 64u << 20, false, "FAT16   ",
                                {fatfs::FM_FAT, 2, 1, 1024, 8192}},
                      OwnVolume{"Fat12TwoFats", 4u << 20, false, "FAT12   ",
                                {fatfs::FM_FAT, 2, 1, 0, 4096}}),
    [](const ::testing::TestParamInfo<OwnVolume>& info) { return std::string(info.param.name); });

TEST_F(FatInteropTest, FullVolumeAndFullRootGiveShortWritesAndStayConsistent) {
  MemoryStorage storage(1u << 20, kSector);  // 250 clusters, unaligned
  set_fat_storage(&storage);
  const fatfs::MKFS_PARM parm = {fatfs::FM_FAT, 1, 1, 0, 4096};
  ASSERT_EQ(fatfs::f_mkfs("", &parm, nullptr, 4096), fatfs::FR_OK);
  set_fat_storage(nullptr);
  {
    FATFileSystem fs(&storage);
    const uint32_t free_bytes = fs.free_space();
    // 1 MiB is 256 sectors. The boot sector, one FAT sector and four sectors for 512 root entries
    // of 32 bytes take 6, which leaves 250 clusters of one sector.
    EXPECT_EQ(free_bytes, 250u * 4096u);
    // Twice the size of the volume, so the write must run out of space and report the 1024000
    // bytes that fitted.
    const std::string data = pattern_bytes(2u << 20, 9);
    std::unique_ptr<File> f(fs.open("/FILL.BIN", 2));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->write(data.data(), static_cast<int>(data.size())), static_cast<int>(free_bytes));
    EXPECT_EQ(f->write("x", 1), 0);
    EXPECT_FALSE(f->seek(static_cast<int>(free_bytes) + 1)) << "no room to grow";
    f.reset();
    EXPECT_EQ(fs.free_space(), 0u);
    EXPECT_TRUE(get_file(fs, "/FILL.BIN") == data.substr(0, free_bytes));
    EXPECT_FALSE(fs.create_directory("/D")) << "a directory needs a cluster";
    // Empty files take root entries only: 512 in all, one used already.
    int created = 0;
    while (created < 600 && put_file(fs, "/E" + std::to_string(created), "")) ++created;
    // FILL.BIN holds one entry, and E0 to E510 are upper-case 8.3 names that need no long-name
    // entries, so 512 - 1 files fit. The loop's bound of 600 ends it should the root fail to fill
    // up.
    EXPECT_EQ(created, 511);
  }
  std::string image = tmp_.file("full.img");
  dump_image(storage, image);
  expect_fsck_clean(image);
}

// The live short entries of a FAT12/16 image's root: name (11 bytes) and
// case bits, "+" appended when long-name entries come before it.
std::vector<std::string> root_short_entries(const std::string& image) {
  std::ifstream in(image, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  // char may be signed; without the cast a byte such as 0xE5 could turn negative and miss the
  // comparisons below.
  auto u8 = [&](size_t at) { return static_cast<uint8_t>(bytes[at]); };
  auto u16 = [&](size_t at) { return static_cast<uint32_t>(u8(at) | (u8(at + 1) << 8)); };
  // The root follows the reserved sectors (offset 14) and the FATs (count at 16, sectors each at
  // 22). With 1 reserved sector and 2 FATs of 1 sector it starts at 3 * 4096 = 12288.
  size_t root = (u16(14) + static_cast<size_t>(u8(16)) * u16(22)) * kSector;
  std::vector<std::string> entries;
  bool long_name = false;
  for (size_t e = root; e < root + u16(17) * 32 && u8(e) != 0; e += 32) {
    // Bit 0x08 marks a volume label, and the long-name attribute 0x0F contains it too, so this
    // skips both as well as deleted entries. Only a live 0x0F entry sets the flag, so "+" means
    // that one stands directly before the short entry.
    if (u8(e) == 0xE5 || (u8(e + 11) & 0x08)) {
      long_name = u8(e) != 0xE5 && u8(e + 11) == 0x0F;
      continue;
    }
    entries.push_back(bytes.substr(e, 11) + "/" + std::to_string(u8(e + 12)) + (long_name ? "+" : ""));
    long_name = false;
  }
  return entries;
}

TEST_F(FatInteropTest, CodePageShortNamesMatchEveryCaseAndAlias) {
  // mtools stores a name that fits 8.3 as a short entry alone, upper-cased
  // into code-page bytes with the case bits: "café" is CAF\x90 with the
  // lower-case body bit. A longer name gets an alias such as MÜLLAB~1.TXT.
  std::string image = tmp_.file("cp.img");
  std::string out;
  ASSERT_EQ(run(tool("mkfs.fat") + " -S 4096 -C " + quote(image) + " 32768", &out), 0) << out;
  for (const char* name : {"café", "ß", "müllabfuhr.txt", "Ärger.txt"}) {
    std::string host = tmp_.file("in.txt");
    // The temporary stream closes at the end of the statement, so the content is on disk before
    // mcopy runs. The text is the name itself, which lets the look-ups below tell which file they
    // reached.
    std::ofstream(host, std::ios::binary) << name;
    ASSERT_EQ(run(tool("mcopy") + " -i " + quote(image) + " " + quote(host) + " " + quote(std::string("::") + name),
                  &out), 0) << out;
  }
  // "Ärger.txt" fits 8.3, but its body mixes cases, which the case bits cannot express, so it gets
  // a long name while its short name needs no ~1. That is why ÄRGER~1.TXT is looked up as missing
  // below.
  const std::vector<std::string> written = {"CAF\x90       /8", "\xE1          /8", "M\x9ALLAB~1TXT/0+",
                                            "\x8ERGER   TXT/0+"};
  ASSERT_EQ(root_short_entries(image), written) << "mtools wrote other bytes";

  auto storage = load_image(image);
  {
    FATFileSystem fs(storage.get());
    // The order is by UTF-8 bytes: ASCII letters first, then Ä (C3 84), ß (C3 9F) and é (C3 A9).
    EXPECT_EQ(listing(fs, "/"), (Names{"café", "müllabfuhr.txt", "Ärger.txt", "ß"}));
    struct Lookup {
      const char* path;
      const char* text;
    };
    for (const Lookup& l : {Lookup{"/café", "café"}, {"/CAFÉ", "café"}, {"/Café", "café"}, {"/ß", "ß"},
                            {"/MÜLLAB~1.TXT", "müllabfuhr.txt"}, {"/müllab~1.txt", "müllabfuhr.txt"},
                            {"/MÜLLABFUHR.TXT", "müllabfuhr.txt"}, {"/ärger.txt", "Ärger.txt"},
                            {"/ÄRGER~1.TXT", "<missing>"}}) {
      EXPECT_EQ(get_file(fs, l.path), l.text) << l.path;
    }
    // The upper-case path must reach the existing entry: its content changes, while the listing
    // still shows "café" once.
    ASSERT_TRUE(put_file(fs, "/CAFÉ", "replaced"));
    ASSERT_TRUE(put_file(fs, "/été.txt", "ours"));
    EXPECT_EQ(listing(fs, "/"), (Names{"café", "müllabfuhr.txt", "Ärger.txt", "ß", "été.txt"}));
  }
  std::string back = tmp_.file("back.img");
  {
    std::ofstream o(back, std::ios::binary);
    o.write(reinterpret_cast<const char*>(storage->data()), storage->total_size());
  }
  // One entry per name, and ours in the form mtools gives it.
  std::vector<std::string> expected = written;
  // 24 is 8 + 16, the lower-case bits of body and extension; without "+", the name has no
  // long-name entries.
  expected.push_back("\x90T\x90     TXT/24");
  EXPECT_EQ(root_short_entries(back), expected);
  expect_fsck_clean(back);
  EXPECT_EQ(mcopy_out(back, "/café"), "replaced");
  EXPECT_EQ(mcopy_out(back, "/été.txt"), "ours");
}

// Volumes made by mkfs.fat with 4096-byte sectors, filled by mtools.
struct HostVolume {
  const char* name;
  uint32_t bytes;
  const char* options;
};

void PrintTo(const HostVolume& v, std::ostream* os) { *os << v.name; }

class HostVolumeTest : public FatInteropTest, public ::testing::WithParamInterface<HostVolume> {};

TEST_P(HostVolumeTest, OurEngineReadsAndExtendsIt) {
  const HostVolume& v = GetParam();
  std::string image = tmp_.file("host.img");
  std::ofstream(image, std::ios::binary).close();
  // Without -C, mkfs.fat formats an existing file and takes the volume size from its length, so
  // the file is first extended with zeros.
  std::filesystem::resize_file(image, v.bytes);
  std::string out;
  ASSERT_EQ(run(tool("mkfs.fat") + " -S 4096 " + v.options + " " + quote(image), &out), 0) << out;

  const std::string data = pattern_bytes(100000, 5);
  struct HostFile {
    std::string path;
    std::string text;
  };
  const std::vector<HostFile> files = {{"/A long file name.txt", "first"},
                                       {"/short.txt", "second"},
                                       {"/UPPER.TXT", "third"},
                                       {"/Sub Dir/Inner/data.bin", data}};
  ASSERT_EQ(run(tool("mmd") + " -i " + quote(image) + " " + quote("::/Sub Dir") + " " +
                    quote("::/Sub Dir/Inner"), &out), 0) << out;
  for (const auto& f : files) {
    std::string host = tmp_.file("in.bin");
    std::ofstream(host, std::ios::binary) << f.text;
    ASSERT_EQ(run(tool("mcopy") + " -i " + quote(image) + " " + quote(host) + " " + quote("::" + f.path), &out),
              0) << out;
  }

  auto storage = load_image(image);
  {
    FATFileSystem fs(storage.get());
    EXPECT_EQ(listing(fs, "/"), (Names{"A long file name.txt", "Sub Dir/", "UPPER.TXT", "short.txt"}));
    EXPECT_EQ(listing(fs, "/Sub Dir"), Names{"Inner/"});
    for (const auto& f : files) EXPECT_TRUE(get_file(fs, f.path) == f.text) << f.path;
    EXPECT_EQ(get_file(fs, "/a LONG file NAME.txt"), "first");

    ASSERT_TRUE(fs.remove("/short.txt"));
    ASSERT_TRUE(fs.create_directory("/Sub Dir/Made by us"));
    ASSERT_TRUE(put_file(fs, "/Sub Dir/Made by us/written here.txt", "ours"));
    // Shrinks 100000 bytes to 8, so the rest of the old chain has to be freed; clusters left
    // allocated would show up in the fsck.fat report.
    ASSERT_TRUE(put_file(fs, "/Sub Dir/Inner/data.bin", "replaced"));
  }
  std::string back = tmp_.file("back.img");
  {
    std::ofstream o(back, std::ios::binary);
    o.write(reinterpret_cast<const char*>(storage->data()), storage->total_size());
  }
  expect_fsck_clean(back);
  EXPECT_EQ(mcopy_out(back, "/Sub Dir/Made by us/written here.txt"), "ours");
  EXPECT_EQ(mcopy_out(back, "/Sub Dir/Inner/data.bin"), "replaced");
  EXPECT_NE(mcopy_out(back, "/short.txt").find("<mcopy failed>"), std::string::npos);
}

// FAT32 needs at least 65525 clusters. 300 MiB is 76800 sectors of 4096 bytes, so one sector per
// cluster is enough, while two would give fewer than 38400.
INSTANTIATE_TEST_SUITE_P(Kinds, HostVolumeTest,
                         ::testing::Values(HostVolume{"Fat12", 8u << 20, "-F 12"},
                                           HostVolume{"Fat16", kVolume96MiB, ""},
                                           HostVolume{"Fat32", 300u << 20, "-F 32 -s 1"}),
                         [](const ::testing::TestParamInfo<HostVolume>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace base::fs
