/*
 * Tests the text operations shared by AssetPath, ArchivePath and FilePath, then the calls by which
 * FilePath looks at and creates directories on disk. The text tests are tables run over the
 * classes, so a difference between them shows up as a failing row. The disk tests work in a fresh
 * temporary directory that is also the working directory, which lets them use short relative
 * names. Working directory and umask belong to the whole process and are put back after use.
 */
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "base/archive_path.h"
#include "base/asset_path.h"
#include "base/file_path.h"

namespace base {
namespace {

// One input and the expected result of each operation. The stem is compared for AssetPath only.
struct AlgebraCase {
  const char* text;
  const char* directory_name;
  const char* base_name;
  const char* extension;
  const char* stem;
};

// Trailing slashes are ignored when splitting: "/a/b//" gives "/a" and "b". The extension starts
// at the last dot of the base name and includes it, so "a.tar.gz" gives ".gz" and ".bashrc" is all
// extension with an empty stem. "." and ".." have no extension. A path without a directory part
// reports ".".
const AlgebraCase kAlgebraCases[] = {
    {"", ".", "", "", ""},
    {"a", ".", "a", "", "a"},
    {"a/", ".", "a", "", "a"},
    {"/", "/", "/", "", "/"},
    {"//", "//", "//", "", "//"},
    {"/a", "/", "a", "", "a"},
    {"/a/b/", "/a", "b", "", "b"},
    {"a//b", "a", "b", "", "b"},
    {"//a", "//", "a", "", "a"},
    {"///a", "//", "a", "", "a"},
    {".", ".", ".", "", "."},
    {"..", ".", "..", "", ".."},
    {"/x/..", "/x", "..", "", ".."},
    {"a.tar.gz", ".", "a.tar.gz", ".gz", "a.tar"},
    {".bashrc", ".", ".bashrc", ".bashrc", ""},
    {"a.", ".", "a.", ".", "a"},
    {"dir.d/file", "dir.d", "file", "", "file"},
    {"file.png/", ".", "file.png", ".png", "file"},
    {"IMG.PNG", ".", "IMG.PNG", ".PNG", "IMG"},
    // Nothing is normalised: "." and ".." components survive.
    {"a/./b/../c.d", "a/./b/..", "c.d", ".d", "c"},
    {"/a/b//", "/a", "b", "", "b"},
};

// directory_name, base_name and extension behave the same in every class.
template <typename Path>
void expect_shared_algebra(const AlgebraCase& c) {
  const Path path(c.text);
  EXPECT_EQ(path.directory_name().value(), c.directory_name);
  EXPECT_EQ(path.base_name().value(), c.base_name);
  EXPECT_EQ(path.extension(), c.extension);
}

TEST(PathTest, ComponentsFollowTheTable) {
  for (const AlgebraCase& c : kAlgebraCases) {
    SCOPED_TRACE(std::string("text \"") + c.text + "\"");
    expect_shared_algebra<AssetPath>(c);
    expect_shared_algebra<ArchivePath>(c);
    expect_shared_algebra<FilePath>(c);
    EXPECT_EQ(AssetPath(c.text).stem(), c.stem);
  }
}

// Trailing slashes go until another character is met. A path made only of slashes keeps one,
// except that exactly two stay as they are, so "///" becomes "/" but "//" does not change.
TEST(PathTest, StripKeepsALoneSlashAndExactlyTwo) {
  const struct {
    const char* text;
    const char* stripped;
  } cases[] = {
      {"/", "/"},     {"//", "//"},         {"///", "/"},    {"////", "/"},
      {"a/", "a"},    {"a//", "a"},         {"/a/b//", "/a/b"},
      {"//a/", "//a"}, {"", ""},            {"a/b", "a/b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("text \"") + c.text + "\"");
    EXPECT_EQ(AssetPath(c.text).strip_trailing_separators().value(), c.stripped);
    EXPECT_EQ(ArchivePath(c.text).strip_trailing_separators().value(),
              c.stripped);
    EXPECT_EQ(FilePath(c.text).strip_trailing_separators().value(), c.stripped);
  }
}

// Only a dot in the last component counts, so "dir.d/file" stays whole. A trailing slash is
// dropped first, which is how "a.b/" becomes "a".
TEST(PathTest, RemoveFinalExtensionCutsAtTheLastDot) {
  const struct {
    const char* text;
    const char* result;
  } cases[] = {
      {"dir/a.tar.gz", "dir/a.tar"},
      {"dir.d/file", "dir.d/file"},
      {"a.b/", "a"},
      {".bashrc", ""},
      {"", ""},
      {".", "."},
      {"..", ".."},
      {"/x/..", "/x/.."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("text \"") + c.text + "\"");
    EXPECT_EQ(FilePath(c.text).remove_final_extension().value(), c.result);
  }
}

// Trailing slashes of the left side are stripped before one separator is added, even if the part
// is empty: "a//" plus "" gives "a". An empty left side gets no separator, since that would turn a
// relative path into an absolute one. The part is not cleaned, so "a" plus "/b" gives "a//b".
TEST(PathTest, AppendAddsOneSeparatorAndTakesThePartVerbatim) {
  const struct {
    const char* path;
    const char* part;
    const char* result;
  } cases[] = {
      {"a", "b", "a/b"},   {"a/", "b", "a/b"},  {"/", "b", "/b"},
      {"", "b", "b"},      {"a", "", "a"},      {"a", "/b", "a//b"},
      {"//", "b", "//b"},  {"a//", "", "a"},    {"a", "../b", "a/../b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.path + "\" + \"" + c.part + "\"");
    EXPECT_EQ(AssetPath(c.path).append(c.part).value(), c.result);
    EXPECT_EQ(AssetPath(c.path).append(AssetPath(c.part)).value(), c.result);
    EXPECT_EQ(ArchivePath(c.path).append(c.part).value(), c.result);
    EXPECT_EQ(ArchivePath(c.path).append(ArchivePath(c.part)).value(),
              c.result);
    EXPECT_EQ(FilePath(c.path).append_native(c.part).value(), c.result);
    EXPECT_EQ(FilePath(c.path).append(FilePath(c.part)).value(), c.result);
  }
}

TEST(PathTest, OnlySlashSeparatesAndMarksAbsolute) {
  EXPECT_TRUE(AssetPath::is_separator('/'));
  EXPECT_FALSE(AssetPath::is_separator('\\'));
  EXPECT_FALSE(FilePath::is_separator(':'));
  EXPECT_TRUE(ArchivePath("/a").is_absolute());
  EXPECT_TRUE(FilePath("//").is_absolute());
  EXPECT_FALSE(FilePath("").is_absolute());
  EXPECT_FALSE(AssetPath("a/b").is_absolute());
  EXPECT_FALSE(AssetPath("\\a").is_absolute());
  // A backslash is an ordinary character, not a separator.
  EXPECT_EQ(FilePath("a\\b").base_name().value(), "a\\b");
}

// This is a plain, case-sensitive text search that ignores component boundaries: "load/c" matches
// across the slash in "/workload/cpu".
TEST(PathTest, ContainsMatchesAnySubstring) {
  const FilePath path("/workload/cpu");
  EXPECT_FALSE(path.contains("cpu/"));
  EXPECT_TRUE(path.contains("load/c"));
  EXPECT_TRUE(path.contains(""));
  EXPECT_TRUE(FilePath("").contains(""));
  EXPECT_FALSE(FilePath("").contains("a"));
  EXPECT_TRUE(AssetPath("/workload/cpu").contains("load/c"));
  EXPECT_FALSE(AssetPath("/workload/cpu").contains("CPU"));
}

// Runs each test in a fresh temporary directory as the working directory.
class FilePathMakeTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/path_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // Remembered before the move, because TearDown has to leave the temporary directory before
    // deleting it.
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    std::filesystem::current_path(old_cwd_);
    std::filesystem::remove_all(dir_);
  }

  static void write_file(const char* name) {
    // The file is only created, never written to, so it stays empty.
    const int fd = ::open(name, O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }

  // Counts files and directories at every depth below the working directory, without the directory
  // itself.
  static int entries() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::recursive_directory_iterator(".")) {
      ++count;
    }
    return count;
  }

  std::filesystem::path dir_;
  std::filesystem::path old_cwd_;
};

TEST_F(FilePathMakeTest, CreatesMissingParentsWithMode0775UnderTheUmask) {
  // Two masks so that a wrong mode (0777 or 0755) cannot pass by chance.
  for (const mode_t mask : {mode_t{0}, mode_t{027}}) {
    SCOPED_TRACE(testing::Message() << "umask " << std::oct << mask);
    // umask is process-wide, so it is restored right after make() and before any assertion can
    // leave the test.
    const mode_t old_mask = ::umask(mask);
    // Each mask uses its own top directory. A directory left from the first pass would already
    // exist and keep its old mode.
    const std::string top = mask == 0 ? "x" : "p";
    const bool made = FilePath(top + "/y").make();
    ::umask(old_mask);
    ASSERT_TRUE(made);

    for (const std::string& name : {top, top + "/y"}) {
      struct stat info;
      ASSERT_EQ(::stat(name.c_str(), &info), 0) << name;
      EXPECT_TRUE(S_ISDIR(info.st_mode)) << name;
      // 07777 drops the file type but keeps the special bits. Under mask 0 the mode must be 0775,
      // and under 027 it is 0775 & ~027 = 0750.
      EXPECT_EQ(info.st_mode & 07777, 0775 & ~mask) << name;
    }
  }
}

TEST_F(FilePathMakeTest, AbsolutePathAndExistingDirectoryAreMade) {
  // The doubled and trailing slashes must not matter: the result is the same directory as a/b/c.
  const FilePath path = FilePath(dir_.string()).append_native("a/b//c/");
  EXPECT_FALSE(path.exists());
  EXPECT_TRUE(path.make());
  EXPECT_TRUE(path.exists());
  EXPECT_TRUE(std::filesystem::is_directory("a/b/c"));
  EXPECT_TRUE(path.make());
}

TEST_F(FilePathMakeTest, ExistingRegularFileCountsAsMade) {
  write_file("f");
  ASSERT_EQ(entries(), 1);
  const FilePath file("f");
  EXPECT_TRUE(file.exists());
  // make() succeeds if the path exists at all, even as a file, so a true result does not prove
  // that it is a directory.
  EXPECT_TRUE(file.make());
  EXPECT_EQ(entries(), 1);
  EXPECT_TRUE(std::filesystem::is_regular_file("f"));
}

TEST_F(FilePathMakeTest, FailsUnderARegularFileAndKeepsEarlierDirectories) {
  ASSERT_TRUE(FilePath("d").make());
  write_file("d/f");

  // Cleared first so that the value checked below comes from make().
  errno = 0;
  EXPECT_FALSE(FilePath("d/f/sub/deeper").make());
  EXPECT_EQ(errno, ENOTDIR);
  EXPECT_FALSE(FilePath("d/f/sub").exists());

  // Directories made before the failing step stay.
  write_file("g");
  // The path is walked as written: e and e/g2 are created, ".." twice leads back to the start, and
  // the step below the regular file g fails. The two new directories are not rolled back.
  EXPECT_FALSE(FilePath("e/g2/../../g/h").make());
  EXPECT_TRUE(std::filesystem::is_directory("e/g2"));
}

TEST_F(FilePathMakeTest, EmptyPathIsNotMade) {
  EXPECT_FALSE(FilePath("").exists());
  EXPECT_FALSE(FilePath("").make());
  // The refusal must also leave nothing behind on disk.
  EXPECT_EQ(entries(), 0);
}

}  // namespace
}  // namespace base
