// The archive tools as programs: packing is deterministic and refuses trees
// the reader or the asset cache could not serve; list and cat read through
// the real reader.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "base/archive/archive.h"
#include "base/archive/stream_archive_io.h"
#include "kvrx/tree_packer.h"

namespace {

namespace fs = std::filesystem;

// Runs the pack, list and cat programs through the shell and checks their exit status, their
// output and the archives they leave behind. Every test works in its own temporary directory,
// where make_tree or write_file lays out the input and run() also puts the captured stdout and
// stderr. A later run overwrites those two files, so ToolRun carries copies of their text. Some
// tests open the archive with the reader classes instead, to see structure that the programs do
// not print.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Creates missing parent directories, so a nested path can be written in one call. Empty `bytes`
// still leave an empty file, and the stream is closed on return, before a tool can read the file.
void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// `status` is the tool's exit code, or -1 if the shell did not exit normally.
struct ToolRun {
  int status;
  std::string out;
  std::string err;
};

class KvrxToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "kvrx-XXXXXX";
    // The X's are replaced in place, so dir_ must be copied from the string after this call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // Runs `program` with `args`, capturing its output and exit status.
  ToolRun run(const char* program, const std::vector<std::string>& args) {
    // The program and the arguments pass through a shell, so each is quoted; a space in the
    // temporary path would otherwise split an argument.
    std::string command = quote(program);
    for (const std::string& arg : args) {
      command += ' ';
      command += quote(arg);
    }
    const fs::path out = dir_ / "stdout", err = dir_ / "stderr";
    command += " >";
    command += quote(out.string());
    command += " 2>";
    command += quote(err.string());
    // The result is a wait status, not an exit code, and has to be decoded before it is compared
    // with 0, 1 or 2.
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(out), read_file(err)};
  }

  // Nothing is special to the shell inside single quotes except the quote itself, which is written
  // by closing the string, adding an escaped quote and opening it again: it's becomes 'it'\''s'.
  static std::string quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
  }

  fs::path dir_;
};

// A tree with nesting, an empty file, binary bytes, a 59-byte name and a
// .gitkeep that must not be packed. Files are created in the given order
// so a second tree can be made in another order.
void make_tree(const fs::path& root, bool reversed) {
  // The explicit length 6 keeps the zero bytes, at which a plain literal would be cut. The 59-byte
  // name is the longest the packer accepts.
  std::vector<std::pair<std::string, std::string>> files = {
      {"b/z.bin", std::string("\0\x01\xff\0zz", 6)},
      {"b/a.txt", "alpha"},
      {"a/empty", ""},
      {"a/keep/.gitkeep", ""},
      {"top.txt", "top"},
      {std::string(59, 'n'), "long name"},
  };
  if (reversed) std::reverse(files.begin(), files.end());
  for (const auto& [path, bytes] : files) write_file(root / path, bytes);
}

TEST_F(KvrxToolsTest, PackingTheSameTreeTwiceGivesIdenticalBytes) {
  const fs::path base = fs::path(VELTRIX_SOURCE_DIR) / "data/base";
  ASSERT_EQ(run(KVRX_PACK, {base.string(), (dir_ / "1.kvrx").string()}).status, 0);
  ASSERT_EQ(run(KVRX_PACK, {base.string(), (dir_ / "2.kvrx").string()}).status, 0);
  EXPECT_EQ(read_file(dir_ / "1.kvrx"), read_file(dir_ / "2.kvrx"));

  // Equal trees made in different orders (different directory order).
  make_tree(dir_ / "x", false);
  // Only the creation order differs from x, so a packer that followed the directory's own order
  // could give different bytes here.
  make_tree(dir_ / "y", true);
  ASSERT_EQ(run(KVRX_PACK, {(dir_ / "x").string(), (dir_ / "x.kvrx").string()}).status, 0);
  ASSERT_EQ(run(KVRX_PACK, {(dir_ / "y").string(), (dir_ / "y.kvrx").string()}).status, 0);
  EXPECT_EQ(read_file(dir_ / "x.kvrx"), read_file(dir_ / "y.kvrx"));
}

TEST_F(KvrxToolsTest, BuiltArchivesHoldTheDataTrees) {
  const ToolRun list = run(KVRX_LIST, {VELTRIX_BASE_ARCHIVE});
  ASSERT_EQ(list.status, 0) << list.err;
  // The newline put in front lets the search match a whole line even when the entry is the first
  // one listed.
  EXPECT_NE(("\n" + list.out).find("\nl10n/en.json\n"), std::string::npos) << list.out;
  const ToolRun cat = run(KVRX_CAT, {VELTRIX_BASE_ARCHIVE, "l10n/en.json"});
  ASSERT_EQ(cat.status, 0) << cat.err;
  EXPECT_EQ(cat.out, read_file(fs::path(VELTRIX_SOURCE_DIR) / "data/base/l10n/en.json"));

  base::Archive workload(base::StreamArchiveIO::at_path(base::FilePath(VELTRIX_WORKLOAD_ARCHIVE)),
                         "workload");
  // The workload archive keeps its tree below a top directory named after the prefix, so that
  // directory must exist and not be a file.
  base::ArchiveExtent* top = workload.find(base::ArchivePath("/workload"));
  ASSERT_NE(top, nullptr);
  EXPECT_TRUE(top->is_directory());
}

TEST_F(KvrxToolsTest, ListAndCatRoundTripAPackedTree) {
  make_tree(dir_ / "tree", false);
  ASSERT_EQ(run(KVRX_PACK, {"--prefix", "workload", (dir_ / "tree").string(),
                            (dir_ / "t.kvrx").string()})
                .status,
            0);
  const ToolRun list = run(KVRX_LIST, {(dir_ / "t.kvrx").string()});
  ASSERT_EQ(list.status, 0) << list.err;
  const std::string n59(59, 'n');
  // Entries come out sorted, directories and files together: a, b, the n's, top.txt. The directory
  // a/keep has no line, because its sole file is not packed.
  EXPECT_EQ(list.out, "workload/a/empty\nworkload/b/a.txt\nworkload/b/z.bin\nworkload/" + n59 +
                          "\nworkload/top.txt\n");
  for (const char* path : {"a/empty", "b/a.txt", "b/z.bin", "top.txt"}) {
    SCOPED_TRACE(path);
    // list prints paths without a leading slash, while cat is given one here.
    const ToolRun cat = run(KVRX_CAT, {(dir_ / "t.kvrx").string(), std::string("/workload/") + path});
    ASSERT_EQ(cat.status, 0) << cat.err;
    EXPECT_EQ(cat.out, read_file(dir_ / "tree" / path));
  }
  // Asked for without a leading slash, the path is reported with one, so cat accepts both
  // spellings.
  const ToolRun missing = run(KVRX_CAT, {(dir_ / "t.kvrx").string(), "workload/nope"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("no file \"/workload/nope\""), std::string::npos) << missing.err;
}

TEST_F(KvrxToolsTest, LayoutHasDotRecordsAndAlignedFiles) {
  make_tree(dir_ / "tree", false);
  // Packed in-process and without a prefix, so "b" and "a" sit directly under the archive root.
  kvrx::pack_tree(dir_ / "tree", dir_ / "t.kvrx");
  base::Archive archive(base::StreamArchiveIO::at_path(base::FilePath((dir_ / "t.kvrx").string())),
                        "t");
  const auto& root = archive.root()->records();
  ASSERT_GE(root.size(), 2u);
  EXPECT_EQ(root[0].name, ".");
  // Extent 0 is the root itself. The root has no parent, so its ".." points back to it as well.
  EXPECT_EQ(root[0].extent, 0);
  EXPECT_EQ(root[1].name, "..");
  EXPECT_EQ(root[1].extent, 0);
  auto* b = static_cast<base::ArchiveDirectory*>(archive.find(base::ArchivePath("/b")));
  ASSERT_NE(b, nullptr);
  // These compare pointers: the dot records must lead to the same extent objects that a direct
  // lookup gives, not to second copies.
  EXPECT_EQ(archive.find(base::ArchivePath("/b/.")), b);
  EXPECT_EQ(archive.find(base::ArchivePath("/b/..")), archive.root());
  EXPECT_EQ(archive.find(base::ArchivePath("/a/keep/.gitkeep")), nullptr);
  archive.walk([](base::Archive*, base::ArchiveFile* file, const base::ArchivePath& path) {
    EXPECT_EQ(file->offset() % 8, 0) << path.value();
  });
}

TEST_F(KvrxToolsTest, RefusesTreesTheArchivesCannotServe) {
  // `name` labels the trace and also names the tree and the output, which keeps the cases apart
  // within one directory. `message` needs to be only a part of what the tool prints.
  const struct {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string message;
  } cases[] = {
      {"NameOf60Bytes", [](const fs::path& t) { write_file(t / "d" / std::string(60, 'n'), ""); },
       "name is 60 bytes; names must be shorter than 60 bytes"},
      {"CaseClash",
       [](const fs::path& t) {
         write_file(t / "l10n/EN.json", "");
         write_file(t / "l10n/en.json", "");
       },
       "paths are equal ignoring case"},
      {"DirectoryAndFileCaseClash",
       [](const fs::path& t) {
         // The clash is between a directory and a file, so comparing files with files alone would
         // miss it.
         write_file(t / "Data/x", "");
         write_file(t / "data", "");
       },
       "paths are equal ignoring case"},
      {"Symlink",
       [](const fs::path& t) {
         write_file(t / "real.txt", "x");
         // The link's target exists inside the tree, so the refusal is about the link itself and
         // not about a dangling one.
         fs::create_symlink("real.txt", t / "link.txt");
       },
       "symbolic links are not packed"},
      {"Fifo",
       [](const fs::path& t) {
         fs::create_directories(t);
         // A failed ASSERT leaves only this lambda; the loop below still runs the packer on the
         // tree.
         ASSERT_EQ(mkfifo((t / "pipe").c_str(), 0600), 0);
       },
       "only regular files and directories are packed"},
      {"FileOf2GiB",
       [](const fs::path& t) {
         write_file(t / "big.bin", "");
         // 1 << 31 is 2147483648, one byte more than the largest size accepted. Resizing sets the
         // length without writing the data.
         fs::resize_file(t / "big.bin", uintmax_t{1} << 31);  // sparse
       },
       "2147483648 bytes; files must be smaller than 2 GiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path tree = dir_ / c.name;
    c.make(tree);
    const fs::path output = dir_ / (std::string(c.name) + ".kvrx");
    const ToolRun pack = run(KVRX_PACK, {tree.string(), output.string()});
    EXPECT_EQ(pack.status, 1);
    EXPECT_NE(pack.err.find("kvrx_pack: error: "), std::string::npos) << pack.err;
    EXPECT_NE(pack.err.find(c.message), std::string::npos) << pack.err;
    // A refused tree must leave no output file, not even a partial one.
    EXPECT_FALSE(fs::exists(output));
  }
}

TEST_F(KvrxToolsTest, ToolsReportBadInputWithAStatus) {
  // Four bytes are too few to hold the table offset, so the reader's own check fails and its text
  // reaches stderr.
  write_file(dir_ / "bad.kvrx", "KVRX");
  const ToolRun list = run(KVRX_LIST, {(dir_ / "bad.kvrx").string()});
  EXPECT_EQ(list.status, 1);
  EXPECT_NE(list.err.find("kvrx_list: error: io_->read(&table_offset) failed"), std::string::npos)
      << list.err;
  // Wrong usage exits with 2, which sets it apart from the 1 of a failed operation.
  EXPECT_EQ(run(KVRX_PACK, {"only-one-argument"}).status, 2);
  const ToolRun missing = run(KVRX_PACK, {(dir_ / "absent").string(), (dir_ / "o.kvrx").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("not a directory"), std::string::npos) << missing.err;
}

}  // namespace
