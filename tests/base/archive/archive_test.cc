/*
 * Builds archive images in memory with RawArchiveWriter, some well formed and some deliberately
 * malformed, and checks how Archive opens, searches and walks them. An image travels as a string
 * from the writer through open_image into an Archive backed by MemoryArchiveIO; error_of turns a
 * thrown exception into text to compare, and walk_all turns a walk into a list of paths and
 * contents. One table of cases drives a parameterized test for format limits and forged fields,
 * while the separate tests cover path lookup, path length, ranged reads, failing sources and
 * random corruption.
 */
#include "base/archive/archive.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/archive/memory_archive_io.h"
#include "base/logging.h"
#include "kvrx/raw_archive_writer.h"

namespace base {
namespace {

using kvrx::RawArchiveWriter;
using kvrx::RawExtent;

// The Archive takes ownership of its source, so a test needs to keep only the returned pointer.
// Errors in the header or the extent table surface here as exceptions from the constructor, before
// there is any object to query.
std::unique_ptr<Archive> open_image(const std::string& image) {
  return std::make_unique<Archive>(std::make_unique<MemoryArchiveIO>(image), "test");
}

// The what() of the exception `f` throws, or "" when it returns.
std::string error_of(const std::function<void()>& f) {
  // Exceptions not derived from std::exception pass through and fail the calling test.
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

struct Visit {
  std::string path;
  std::string bytes;
};

// Loads each file inside the callback, so a visit holds the real bytes and not just the path.
// Visits keep the order of the walk, which tests index into. If the walk throws midway, the
// exception leaves this function and the visits gathered so far are lost.
std::vector<Visit> walk_all(Archive& archive) {
  std::vector<Visit> visits;
  archive.walk([&](Archive*, ArchiveFile* file, const ArchivePath& path) {
    // The buffer must be sized before load, which gets no size argument. The cast needs a
    // non-negative length; an archive with a negative one is refused on opening.
    std::string bytes(static_cast<size_t>(file->length()), '\0');
    file->load(reinterpret_cast<uint8_t*>(bytes.data()));
    visits.push_back({path.value(), bytes});
  });
  return visits;
}

// root: ".", "..", "l10n/" -> {".", "..", "en.json"}, "top.txt"
std::string small_tree() {
  // Extents are numbered from 0 in the order of the reserve and add calls: root 0, l10n 1, en.json
  // 2, top.txt 3. Tests refer to them as extent(1) and extent(3), so reordering these calls breaks
  // them.
  RawArchiveWriter w;
  // Directories are reserved first because their records name each other: l10n needs the root's
  // number for "..", and the root needs l10n's. The records are filled in once all four numbers
  // are known.
  const int32_t root = w.reserve();
  const int32_t l10n = w.reserve();
  const int32_t en = w.add_file("{\"k\": \"v\"}");
  const int32_t top = w.add_file("top");
  w.set_directory(root, {{root, "."}, {root, ".."}, {l10n, "l10n"}, {top, "top.txt"}});
  w.set_directory(l10n, {{l10n, "."}, {root, ".."}, {en, "en.json"}});
  return w.finish();
}

// An archive whose root holds one record, `name` -> a file "x".
std::string root_with(const std::string& name) {
  RawArchiveWriter w;
  const int32_t root = w.reserve();
  const int32_t file = w.add_file("x");
  w.set_directory(root, {{file, name}});
  return w.finish();
}

// One image and the outcome expected of it. The image is a function, so it is built only when its
// case runs. A case that must fail on opening has an open_error and a null check; a case that
// opens has "" and a check that does the real testing.
struct ReaderCase {
  const char* name;
  std::function<std::string()> image;
  // The constructor's what(); "" when the archive opens.
  std::string open_error;
  // Checks on the opened archive.
  std::function<void(Archive&)> check;
};

// 59 bytes is the longest record name the reader accepts and 60 the shortest it refuses. Both
// names have namespace scope, so the lambdas below can use them without a capture.
const std::string k59(59, 'n');
const std::string k60(60, 'n');

// Most images differ from a valid one in a single respect, made by overwriting a field after the
// writer has filled it in. Extent numbers in the checks follow creation order, so extent(1) is
// whatever was reserved or added second.
const ReaderCase kReaderCases[] = {
    {"EmptyRootOpens",
     [] {
       RawArchiveWriter w;
       w.add_directory({});
       return w.finish();
     },
     "",
     [](Archive& a) {
       EXPECT_EQ(a.find(ArchivePath("/")), a.root());
       ASSERT_NE(a.root(), nullptr);
       EXPECT_TRUE(walk_all(a).empty());
     }},
    {"AcceptsNameOf59Bytes", [] { return root_with(k59); }, "",
     [](Archive& a) {
       ArchiveExtent* file = a.find(ArchivePath("/" + k59));
       ASSERT_NE(file, nullptr);
       EXPECT_TRUE(file->is_file());
       ASSERT_EQ(walk_all(a).size(), 1u);
       EXPECT_EQ(walk_all(a)[0].path, k59);
     }},
    {"RejectsNameOf60Bytes", [] { return root_with(k60); }, "bad archive", nullptr},
    {"Flags7IsAnEmptySlot",
     [] {
       RawArchiveWriter w;
       const int32_t root = w.reserve();
       const int32_t slot = w.add_file("data");
       // An extent with these flags counts as neither file nor directory. The archive still opens
       // and the record's name still exists, but find yields no extent and a walk throws on
       // reaching it.
       w.extent(slot).flags = 7;
       w.set_directory(root, {{slot, "x"}});
       return w.finish();
     },
     "",
     [](Archive& a) {
       EXPECT_EQ(a.find(ArchivePath("/x")), nullptr);
       EXPECT_TRUE(a.root()->exists("x"));
       EXPECT_EQ(error_of([&] { walk_all(a); }), "unknown type");
     }},
    {"RecordOutsideTheTableIsUnknown",
     [] {
       RawArchiveWriter w;
       const int32_t root = w.reserve();
       // The table holds only the root, so 99 lies past its end and -1 before its start. Both must
       // be caught when the record is used, as opening does not refuse them.
       w.set_directory(root, {{99, "x"}, {-1, "y"}});
       return w.finish();
     },
     "",
     [](Archive& a) {
       EXPECT_EQ(a.find(ArchivePath("/x")), nullptr);
       EXPECT_EQ(a.find(ArchivePath("/y")), nullptr);
       EXPECT_EQ(error_of([&] { walk_all(a); }), "unknown type");
     }},
    {"TableLength50GivesTwoEntries",
     [] {
       RawArchiveWriter w;
       const int32_t root = w.reserve();
       const int32_t file = w.add_file("x");
       w.set_directory(root, {{file, "x"}});
       // A table entry takes 24 bytes, so 50 / 24 gives 2 entries and the 2 bytes left over are
       // ignored rather than treated as an error.
       w.set_table(w.table_offset(), 50);
       return w.finish();
     },
     "",
     [](Archive& a) {
       EXPECT_EQ(a.extent_count(), 2);
       EXPECT_NE(a.find(ArchivePath("/x")), nullptr);
     }},
    {"DirectoryLength130GivesTwoRecords",
     [] {
       RawArchiveWriter w;
       const int32_t root = w.reserve();
       const int32_t file = w.add_file("x");
       w.set_directory(root, {{file, "a"}, {file, "b"}, {file, "c"}});
       // A directory record takes 64 bytes, so 130 / 64 gives 2 records. The third, "c", is still
       // in the image but is no longer part of the directory.
       w.extent(root).length = 130;
       return w.finish();
     },
     "",
     [](Archive& a) {
       EXPECT_EQ(a.root()->records().size(), 2u);
       EXPECT_NE(a.find(ArchivePath("/b")), nullptr);
       EXPECT_EQ(a.find(ArchivePath("/c")), nullptr);
     }},
    {"FileOf19BytesFailsAtTableLength", [] { return small_tree().substr(0, 19); },
     "io_->read(&table_length) failed", nullptr},
    {"FileOf3BytesFailsAtTableOffset", [] { return std::string("KVR"); },
     "io_->read(&table_offset) failed", nullptr},
    {"TableLongerThanTheFileIsBad",
     [] {
       RawArchiveWriter w;
       w.add_directory({});
       w.set_table(w.table_offset(), 48);  // claims a second entry the file lacks
       return w.finish();
     },
     "bad archive", nullptr},
    {"NegativeTableOffsetFailsAtSeek",
     [] {
       RawArchiveWriter w;
       w.add_directory({});
       w.set_table(-8, 24);
       return w.finish();
     },
     "io_->seek(table_offset) failed", nullptr},
    {"DuplicateNamesFindTheFirstAndWalkBoth",
     [] {
       RawArchiveWriter w;
       const int32_t root = w.reserve();
       const int32_t first = w.add_file("first");
       const int32_t second = w.add_file("second");
       w.set_directory(root, {{first, "a"}, {second, "a"}});
       return w.finish();
     },
     "",
     [](Archive& a) {
       // Extent 1 is the file "first". Lookup stops at the first matching record, while the walk
       // goes through the records one by one and so reports the same path twice.
       EXPECT_EQ(a.find(ArchivePath("/a")), a.extent(1));
       const auto visits = walk_all(a);
       ASSERT_EQ(visits.size(), 2u);
       EXPECT_EQ(visits[0].bytes, "first");
       EXPECT_EQ(visits[1].bytes, "second");
     }},
    {"RootThatIsAFileGivesNoRoot",
     [] {
       RawArchiveWriter w;
       w.add_file("not a directory");
       return w.finish();
     },
     "",
     [](Archive& a) {
       // Extent 0 serves as the root only if it is a directory. Otherwise the archive opens
       // without one: lookups answer null and a walk visits nothing instead of throwing.
       EXPECT_EQ(a.root(), nullptr);
       EXPECT_EQ(a.find(ArchivePath("/")), nullptr);
       EXPECT_TRUE(walk_all(a).empty());
     }},
    // Hardening: forged tables and records fail cleanly.
    {"DirectoryCycleIsBad",
     [] {
       RawArchiveWriter w;
       const int32_t root = w.reserve();
       const int32_t sub = w.reserve();
       w.set_directory(root, {{sub, "sub"}});
       w.set_directory(sub, {{root, "back"}});
       return w.finish();
     },
     "",
     [](Archive& a) {
       EXPECT_EQ(error_of([&] { walk_all(a); }), "bad archive");
       // Lookups walk only the named components and still answer.
       EXPECT_EQ(a.find(ArchivePath("/sub/back/sub")), a.extent(1));
     }},
    {"DirectoryContainingItselfIsBad",
     [] {
       RawArchiveWriter w;
       const int32_t root = w.reserve();
       // The name matters: a record called "." that leads back to its own directory is normal and
       // skipped by the walk, whereas "self" would be descended into.
       w.set_directory(root, {{root, "self"}});
       return w.finish();
     },
     "", [](Archive& a) { EXPECT_EQ(error_of([&] { walk_all(a); }), "bad archive"); }},
    {"DeepNestingIsBadNotAStackOverflow",
     [] {
       RawArchiveWriter w;
       const int kDepth = 5000;
       std::vector<int32_t> dirs;
       for (int i = 0; i < kDepth; ++i) dirs.push_back(w.reserve());
       // Links directory i to i + 1, giving a path of 4999 one-byte names. With separators that is
       // 9997 bytes, well past the 4095 a walk accepts. No file is needed at the bottom, since the
       // directories alone must trigger the refusal.
       for (int i = 0; i + 1 < kDepth; ++i) w.set_directory(dirs[i], {{dirs[i + 1], "d"}});
       w.set_directory(dirs.back(), {});
       return w.finish();
     },
     "", [](Archive& a) { EXPECT_EQ(error_of([&] { walk_all(a); }), "bad archive"); }},
    // Each directory has one parent in a packed archive; two records that
    // share a directory would make the walk visit it once per path to it.
    {"DirectoryReachedTwiceIsBad",
     [] {
       RawArchiveWriter w;
       const int32_t root = w.reserve();
       const int32_t shared = w.add_directory({});
       // Not a cycle: the shared directory is empty and leads nowhere. The walk still refuses it
       // at the second record, while a lookup by either name works.
       w.set_directory(root, {{shared, "a"}, {shared, "b"}});
       return w.finish();
     },
     "",
     [](Archive& a) {
       EXPECT_EQ(error_of([&] { walk_all(a); }), "bad archive");
       EXPECT_EQ(a.find(ArchivePath("/b")), a.extent(1));
     }},
    {"SharedDirectoriesFortyLevelsDeepAreBadNotTwoToThe39Paths",
     [] {
       RawArchiveWriter w;
       std::vector<int32_t> dirs;
       for (int i = 0; i < 40; ++i) dirs.push_back(w.reserve());
       // Both records of a level lead to the same next directory, so the number of paths doubles
       // at each of the 39 steps. Refusing the second visit to a directory ends the walk early;
       // without that rule this case would not finish in any useful time.
       for (int i = 0; i + 1 < 40; ++i) w.set_directory(dirs[i], {{dirs[i + 1], "x"}, {dirs[i + 1], "y"}});
       w.set_directory(dirs.back(), {{w.add_file("leaf"), "leaf"}});
       return w.finish();
     },
     "", [](Archive& a) { EXPECT_EQ(error_of([&] { walk_all(a); }), "bad archive"); }},
    {"TwoRecordsMayShareAFile",
     [] {
       RawArchiveWriter w;
       const int32_t root = w.reserve();
       const int32_t file = w.add_file("shared");
       // The rule of a single visit applies to directories only. A shared file is reported once
       // under each name, with the same bytes.
       w.set_directory(root, {{file, "x"}, {file, "y"}});
       return w.finish();
     },
     "",
     [](Archive& a) {
       const auto visits = walk_all(a);
       ASSERT_EQ(visits.size(), 2u);
       EXPECT_EQ(visits[1].path, "y");
       EXPECT_EQ(visits[1].bytes, "shared");
     }},
    {"FileExtentPastTheEndIsBad",
     [] {
       RawArchiveWriter w;
       const int32_t root = w.reserve();
       const int32_t file = w.add_file("x");
       w.set_directory(root, {{file, "x"}});
       w.extent(file).length = 1 << 20;
       return w.finish();
     },
     "bad archive", nullptr},
    {"NegativeOffsetIsBad",
     [] {
       RawArchiveWriter w;
       w.add_directory({});
       // No record refers to this extent, yet opening must fail, so the bounds check has to cover
       // the table itself and not just what the root can reach. The next two cases rely on the
       // same thing.
       w.add_extent({1, 1, -1, 1});
       return w.finish();
     },
     "bad archive", nullptr},
    {"NegativeLengthIsBad",
     [] {
       RawArchiveWriter w;
       w.add_directory({});
       // Offset plus length is 15, which looks like a valid end, so the length has to be checked
       // for its sign on its own.
       w.add_extent({1, 1, 20, -5});
       return w.finish();
     },
     "bad archive", nullptr},
    {"OffsetPlusLengthOverflowIsBad",
     [] {
       RawArchiveWriter w;
       w.add_directory({});
       // 20 + INT64_MAX does not fit in a signed 64-bit integer, so a bounds check that adds the
       // two before comparing would overflow.
       w.add_extent({0, 1, 20, INT64_MAX});
       return w.finish();
     },
     "bad archive", nullptr},
    {"HugeTableLengthIsBadWithoutAllocating",
     [] {
       RawArchiveWriter w;
       w.add_directory({});
       // This is an exact multiple of 24 that claims 2^40 entries. The length must be compared
       // with the size of the file before memory is reserved for the table.
       w.set_table(w.table_offset(), int64_t{24} << 40);
       return w.finish();
     },
     "bad archive", nullptr},
};

// The parameterized cases register under the prefix CraftedArchives/, which lets the plain tests
// below use the same suite name.
class ArchiveReaderTest : public ::testing::TestWithParam<ReaderCase> {};

// When opening throws, the assignment does not happen and the archive stays null, so the check is
// skipped and only the message is compared.
TEST_P(ArchiveReaderTest, OpensOrFailsAsExpected) {
  const ReaderCase& c = GetParam();
  std::unique_ptr<Archive> archive;
  EXPECT_EQ(error_of([&] { archive = open_image(c.image()); }), c.open_error);
  if (archive && c.check) c.check(*archive);
}

// The case name becomes part of the test name, so GoogleTest needs it to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(CraftedArchives, ArchiveReaderTest, ::testing::ValuesIn(kReaderCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Kept out of the table because the table compares the exact message, and the text of a
// std::length_error from the standard library varies between implementations. Only the type is
// checked here.
TEST(ArchiveReaderTest, NegativeTableLengthThrowsLengthError) {
  RawArchiveWriter w;
  w.add_directory({});
  w.set_table(w.table_offset(), -48);
  EXPECT_THROW(open_image(w.finish()), std::length_error);
}

// Doubled separators inside a path and one at its end are ignored, but a path that starts with
// "//" finds nothing, not even the root.
TEST(ArchiveReaderTest, FindResolvesAbsolutePathsOnly) {
  auto archive = open_image(small_tree());
  Archive& a = *archive;
  ArchiveExtent* en = a.find(ArchivePath("/l10n/en.json"));
  ASSERT_NE(en, nullptr);
  EXPECT_TRUE(en->is_file());

  const struct {
    const char* path;
    ArchiveExtent* expected;
  } cases[] = {
      {"/", a.root()},
      {"/l10n", a.extent(1)},
      {"/l10n/", a.extent(1)},
      {"/l10n/en.json/", en},
      {"/l10n//en.json", en},
      {"/l10n/.", a.extent(1)},   // "." is an ordinary record name
      {"/l10n/../top.txt", a.extent(3)},  // ".." is the record naming the root
      {"/missing", nullptr},
      {"/top.txt/x", nullptr},  // below a file
      {"//", nullptr},
      {"//l10n", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(a.find(ArchivePath(c.path)), c.expected);
  }

  ::testing::internal::CaptureStderr();
  // A relative path is not resolved against the root: find logs the reason and returns null, so
  // both are checked.
  EXPECT_EQ(a.find(ArchivePath("l10n/en.json")), nullptr);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("relative paths are not supported"),
            std::string::npos);
}

// "/" + "./" repeated, then `tail`, padded with a doubled separator to
// exactly `length` bytes; "." records lead back to the same directory.
std::string dotted_path(const std::string& tail, size_t length) {
  // The loop adds two bytes at a time and leaves a gap of 0 or 1, so one extra separator is
  // enough. For the tail "x", length 6 gives "/././x" and length 7 gives "/././/x". The length
  // must be at least the tail's size plus one.
  std::string path = "/";
  while (path.size() + 2 + tail.size() <= length) path += "./";
  if (path.size() + tail.size() < length) path += "/";
  return path + tail;
}

// Unlike a walk, a lookup has no 4095-byte limit. The lengths on either side of it must give the
// same answer, as must paths of thousands of components and one of a mebibyte.
TEST(ArchiveReaderTest, FindFollowsLongAndDeepPaths) {
  auto archive = open_image(small_tree());
  Archive& a = *archive;
  ArchiveExtent* top = a.find(ArchivePath("/top.txt"));
  ArchiveExtent* en = a.find(ArchivePath("/l10n/en.json"));
  ASSERT_NE(top, nullptr);
  ASSERT_NE(en, nullptr);

  std::string up_and_down = "/l10n";
  for (int i = 0; i < 10000; ++i) up_and_down += "/../l10n";  // 20,001 components
  const struct {
    std::string path;
    ArchiveExtent* expected;
  } cases[] = {
      {dotted_path("top.txt", 4095), top},
      {dotted_path("top.txt", 4096), top},
      {dotted_path("top.txt", 4097), top},
      {dotted_path("top.txt", 40001), top},  // 20,001 components
      {dotted_path("top.txt", 1 << 20), top},
      {dotted_path("missing", 40001), nullptr},
      {up_and_down + "/en.json", en},
      {up_and_down + "/", a.extent(1)},
      {"/top.txt" + dotted_path("x", 40001), nullptr},  // below a file
      {"/" + dotted_path("top.txt", 40001), nullptr},   // below "//"
  };
  for (const auto& c : cases) {
    // Only the first 20 bytes and the size are shown, as a failure would otherwise print the whole
    // path.
    SCOPED_TRACE(c.path.substr(0, 20) + "... of " + std::to_string(c.path.size()) + " bytes");
    EXPECT_EQ(a.find(ArchivePath(c.path)), c.expected);
  }
}

// Lookups answer by the path algebra: the base name looked up in the
// directory that the directory name gives, "//" being its own directory name
// and never found. Every absolute path of up to 8 characters from "/", "a",
// "b" and "." answers as that rule does, however the separators fall.
TEST(ArchiveReaderTest, FindAnswersAsDirectoryNameAndBaseNameDo) {
  RawArchiveWriter w;
  const int32_t root = w.reserve();
  const int32_t dir = w.reserve();
  const int32_t file = w.add_file("b");
  const int32_t slash = w.add_file("named /");
  // The file named "/" makes a difference visible: if find and the rule disagreed on whether a
  // separator can be a name, one would return this extent rather than both returning null.
  w.set_directory(root, {{root, "."}, {root, ".."}, {dir, "a"}, {file, "b"}, {slash, "/"}});
  // Directory "a" contains itself as "a" and leads back to the root through "..", so paths can
  // keep resolving at every length tried.
  w.set_directory(dir, {{dir, "."}, {root, ".."}, {dir, "a"}, {file, "b"}});
  auto archive = open_image(w.finish());

  // A slow reference version of find that recurses on the parent. For "/a/b" it resolves "/a",
  // which resolves "/", then looks up "a" and "b" on the way back. The type is spelled out because
  // a lambda declared with auto could not call itself.
  std::function<ArchiveExtent*(const ArchivePath&)> by_rule = [&](const ArchivePath& path) -> ArchiveExtent* {
    if (path.value() == "/") return archive->root();
    const ArchivePath parent = path.directory_name();
    // "//" is its own directory name, so without this test the recursion would not end.
    if (parent == path) return nullptr;
    ArchiveExtent* directory = by_rule(parent);
    if (!directory || !directory->is_directory()) return nullptr;
    return static_cast<ArchiveDirectory*>(directory)->find(path.base_name().value());
  };
  std::vector<std::string> paths = {"/"};
  // The list grows while it is read: each path shorter than 8 characters adds four longer ones
  // behind it. An index is used because push_back may move the elements. Lengths 1 to 8 give 1 + 4
  // + ... + 4^7 = 21,845 paths.
  for (size_t i = 0; i < paths.size(); ++i)
    if (paths[i].size() < 8)
      for (const char c : std::string("/ab.")) paths.push_back(paths[i] + c);
  int found = 0;
  for (const std::string& path : paths) {
    ArchiveExtent* expected = by_rule(ArchivePath(path));
    EXPECT_EQ(archive->find(ArchivePath(path)), expected) << path;
    found += expected != nullptr;
  }
  EXPECT_GT(found, 400);  // of 21,845: the comparison covers hits, not only misses
}

// The walk refuses a path longer than PATH_MAX allows (4095 bytes without
// the terminating NUL): such a path can only come from forged records.
TEST(ArchiveReaderTest, WalkTakesPathsUpTo4095Bytes) {
  for (const size_t length : {size_t{4095}, size_t{4096}}) {
    SCOPED_TRACE(length);
    // 68 directories of 59-byte names plus separators take 4080 bytes.
    RawArchiveWriter w;
    std::vector<int32_t> dirs;
    // 69 directories give 68 links between them; the last one holds the leaf.
    for (int i = 0; i <= 68; ++i) dirs.push_back(w.reserve());
    for (int i = 0; i < 68; ++i) w.set_directory(dirs[i], {{dirs[i + 1], k59}});
    // The leaf fills what is left after 4080 bytes: 15 bytes for 4095 and 16 for 4096. Both are
    // well within the 59-byte limit on names, so only the total length can cause the refusal.
    const std::string leaf(length - 68 * 60, 'f');
    w.set_directory(dirs.back(), {{w.add_file("leaf"), leaf}});
    auto archive = open_image(w.finish());
    if (length == 4095) {
      const auto visits = walk_all(*archive);
      ASSERT_EQ(visits.size(), 1u);
      EXPECT_EQ(visits[0].path.size(), 4095u);
      EXPECT_EQ(visits[0].bytes, "leaf");
    } else {
      EXPECT_EQ(error_of([&] { walk_all(*archive); }), "bad archive");
    }
  }
}

// The files of l10n come before top.txt because the walk descends into a directory where its
// record stands, instead of listing the parent's files first.
TEST(ArchiveReaderTest, WalkSkipsDotRecordsAndGivesPathsWithoutLeadingSlash) {
  auto archive = open_image(small_tree());
  const auto visits = walk_all(*archive);
  ASSERT_EQ(visits.size(), 2u);
  EXPECT_EQ(visits[0].path, "l10n/en.json");
  EXPECT_EQ(visits[0].bytes, "{\"k\": \"v\"}");
  EXPECT_EQ(visits[1].path, "top.txt");
}

TEST(ArchiveReaderTest, ReadMatchesLoadAndRefusesRangesOutsideTheFile) {
  RawArchiveWriter w;
  const int32_t root = w.reserve();
  const int32_t a = w.add_file("0123456789");
  // A second file in the same image means that a range outside "a" can still lie inside the image,
  // so the refusal has to come from the file's own length.
  const int32_t b = w.add_file("NEIGHBOUR");
  w.set_directory(root, {{a, "a"}, {b, "b"}});
  auto archive = open_image(w.finish());
  auto* file = static_cast<ArchiveFile*>(archive->find(ArchivePath("/a")));
  ASSERT_NE(file, nullptr);

  std::string loaded(10, '\0'), read(10, '\0');
  file->load(reinterpret_cast<uint8_t*>(loaded.data()));
  file->read(reinterpret_cast<uint8_t*>(read.data()), 10, 0);
  EXPECT_EQ(read, loaded);
  std::string middle(3, '\0');
  file->read(reinterpret_cast<uint8_t*>(middle.data()), 3, 4);
  EXPECT_EQ(middle, "456");

  // The file has 10 bytes: {11, 0} is one too many, {1, 10} starts at the end, and {5, 8} would
  // end at 13. The last pair overflows if offset and size are added before the comparison.
  const struct {
    long size, offset;
  } outside[] = {{11, 0}, {1, 10}, {5, 8}, {-1, 0}, {1, -1}, {1, LONG_MAX}};
  for (const auto& c : outside) {
    SCOPED_TRACE(::testing::Message() << c.size << "@" << c.offset);
    std::string buffer(16, '\0');
    EXPECT_THROW(file->read(reinterpret_cast<uint8_t*>(buffer.data()), c.size, c.offset),
                 std::runtime_error);
  }
  // The refusals did not touch the shared source: the archive still reads.
  file->read(reinterpret_cast<uint8_t*>(middle.data()), 3, 7);
  EXPECT_EQ(middle, "789");
}

TEST(ArchiveReaderTest, LoadFailureNamesTheStep) {
  // A source that fails every read after the archive is open.
  class FailingLater : public MemoryArchiveIO {
   public:
    using MemoryArchiveIO::MemoryArchiveIO;
    bool read(void* dst, long size) override { return !broken && MemoryArchiveIO::read(dst, size); }
    bool broken = false;
  };
  auto io = std::make_unique<FailingLater>(small_tree());
  // The archive owns the source once it is moved in, so this borrowed pointer is the only way left
  // to switch it to failing. It stays valid as long as the archive lives.
  FailingLater* raw = io.get();
  Archive archive(std::move(io), "test");
  // Must come after construction, which reads from the source too. The lookup on the next line
  // still has to succeed, so that the first failure is the one inside load.
  raw->broken = true;
  auto* file = static_cast<ArchiveFile*>(archive.find(ArchivePath("/top.txt")));
  uint8_t buffer[8];
  EXPECT_EQ(error_of([&] { file->load(buffer); }), "archive_->io()->read(ptr, length_) failed");
  EXPECT_EQ(error_of([&] { file->read(buffer, 1, 0); }), "archive_->io()->read(ptr, size) failed");
}

// Corrupted images may be refused but must never crash or read out of
// bounds (run under ASan).
TEST(ArchiveReaderTest, CorruptedImagesFailCleanly) {
  const std::string original = small_tree();
  const int saved_level = logging::GetMinLogLevel();
  logging::SetMinLogLevel(logging::LOG_FATAL);  // thousands of expected ERROR lines
  // The fixed seed repeats the same sequence on each run, so a failing round can be reproduced.
  std::mt19937 random(1234);
  for (int round = 0; round < 3000; ++round) {
    std::string image = original;
    // Between 1 and 4 bytes are overwritten. About a third of the values are forced to 0xff, which
    // makes a signed field negative when it lands in the top byte.
    const int flips = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < flips; ++i)
      image[random() % image.size()] = static_cast<char>(random() % 3 == 0 ? 0xff : random());
    // Every seventh round also cuts the image to between 0 and size - 1 bytes, so an empty image
    // is possible.
    if (round % 7 == 0) image.resize(random() % image.size());
    try {
      auto archive = open_image(image);
      // Loading each file matters: it exercises extents that passed the checks on opening, where a
      // wrong bound would show up as an access outside the buffer.
      archive->walk([](Archive*, ArchiveFile* file, const ArchivePath&) {
        std::vector<uint8_t> bytes(static_cast<size_t>(file->length()));
        file->load(bytes.data());
      });
    } catch (const std::exception&) {
      // refused: fine
    }
  }
  // The level is global to the process. Left at LOG_FATAL, it would hide the error line that the
  // next test looks for.
  logging::SetMinLogLevel(saved_level);
}

// The constructor that takes a file name reports failure twice, in the log and in the exception.
// The capture has to start before the call to catch the logged line.
TEST(ArchiveReaderTest, MissingArchiveFileCannotBeOpened) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(error_of([] { Archive archive("no-such-archive.kvrx"); }),
            "Unable to open archive \"no-such-archive.kvrx\"");
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Unable to open archive"), std::string::npos) << log;
}

}  // namespace
}  // namespace base
