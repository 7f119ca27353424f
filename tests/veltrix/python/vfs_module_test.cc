/*
 * Drives the _vfs module through Python snippets and compares each answer, or the text of the
 * raised exception, with an expected string. The fixture gives the tests two mounts: an archive at
 * /veltrix that is read, and a FAT volume in memory at /fat that is written. The volume lives as
 * long as the suite, so files made by one test are still there for the next and the tests keep to
 * separate paths. Sizes and positions that are awkward to reach with real files come from a
 * scripted file wrapped in a capsule, and separate command-line tools confirm the bytes on both
 * mounts.
 */
#include <Python.h>
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "base/file_path.h"
#include "base/fs/fat/fat_file_system.h"
#include "base/fs/fat_test_util.h"
#include "base/fs/storage.h"
#include "base/fs/virtual_file_system.h"
#include "base/path_service.h"
#include "interpreter_test_support.h"

namespace veltrix::python::testing {
namespace {

using base::fs::FATFileSystem;
using base::fs::MemoryStorage;
using base::fs::VirtualFileSystem;
using base::fs::testing::find_tool;
using base::fs::testing::quote;
using base::fs::testing::TempDir;

// The test archive (tests/veltrix/python/tree, packed below "workload") as
// the process's "veltrix" mount, and a fresh FAT volume mounted as "fat".
class VfsModuleTest : public ::testing::Test {
 protected:
  // Runs once for the suite. The volume must be formatted before a FATFileSystem is built on it,
  // and a failed assertion here ends the set-up at that step.
  static void SetUpTestSuite() {
    // The executable directory points at the test archive just for the instance() call below;
    // clear_overrides() then restores normal lookups for the rest of the process.
    base::PathService::override(base::PathService::kDirExe,
                                base::FilePath(VELTRIX_PYTHON_TEST_ARCHIVE_DIR));
    VirtualFileSystem* vfs = VirtualFileSystem::instance();
    base::PathService::clear_overrides();
    // 32u << 20 is 33554432 bytes, a 32 MiB volume held in memory.
    storage_ = new MemoryStorage(32u << 20, base::fs::testing::kSector);
    ASSERT_TRUE(FATFileSystem::mkfs(storage_));
    fat_ = new FATFileSystem(storage_);
    ASSERT_TRUE(vfs->mount("fat", fat_));
  }
  // Tears down in the reverse order of set-up: the mount goes before the file system it refers to,
  // and the file system before the storage it was built on.
  static void TearDownTestSuite() {
    VirtualFileSystem::instance()->unmount("fat");
    delete fat_;
    delete storage_;
  }

  // Raw pointers owned by the suite. They are static because the suite-level set-up and tear-down
  // have no fixture object to keep them in.
  static MemoryStorage* storage_;
  static FATFileSystem* fat_;
};

MemoryStorage* VfsModuleTest::storage_ = nullptr;
FATFileSystem* VfsModuleTest::fat_ = nullptr;

// One snippet and the exact string run() must answer: the bytes or str() of `result`, or "<type>:
// <message>" when the snippet raises.
struct Case {
  std::string code;
  std::string answer;
};

// Each case gets fresh globals with A set to the archive's test directory, but changes to the FAT
// volume stay, so later cases may build on earlier ones.
void expect_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(run("A = '/veltrix/workload/cpu/vfs'\n" + c.code), c.answer) << c.code;
}

// A count of -1 reads to the end, and a count beyond the end gives what is left: of the 23 bytes
// in notes.txt, 5 and then 18. A directory handle is used up by its first listing, so the second
// is empty. Modes are decimal here: 292 is 0444 for a file, 365 is 0555 for a directory, and 0
// means missing.
TEST_F(VfsModuleTest, ReadsTheArchiveMount) {
  expect_cases({
      {"f = _vfs.open(A + '/notes.txt', 'r')\n"
       "result = (_vfs.read(f, 5), _vfs.read(f, 1000), _vfs.read(f, -1), _vfs.read(f, 0))",
       R"((b'first', b' line\nsecond line\n', b'', b''))"},
      {"f = _vfs.open(A + '/notes.txt', 'r')\nresult = (_vfs.read(f, 0), _vfs.read(f, -1))",
       R"((b'', b'first line\nsecond line\n'))"},
      {"result = _vfs.read(_vfs.open(A + '/empty.txt', 'r'), -1)", ""},
      {"result = _vfs.read(_vfs.open(A + '/notes.txt', 'r'), -2)", "MemoryError: Out of memory"},
      // Only the first character of the mode counts: "r+" reads.
      {"result = _vfs.read(_vfs.open(A + '/notes.txt', 'r+'), 5)", "first"},
      {"_vfs.open(A + '/notes.txt', 'w')",
       "OSError: /veltrix/workload/cpu/vfs/notes.txt: No such file or directory"},
      {"_vfs.open(A + '/notes.txt', '')",
       "OSError: /veltrix/workload/cpu/vfs/notes.txt: No such file or directory"},
      {"_vfs.open(A + '/missing.txt', 'r')",
       "OSError: /veltrix/workload/cpu/vfs/missing.txt: No such file or directory"},
      {"result = (_vfs.close(5), _vfs.dir_close('x'), _vfs.close(_vfs.open(A + '/notes.txt', 'r')))",
       "(None, None, None)"},
      {"d = _vfs.dir_open(A + '/listing')\nresult = (_vfs.dir_list(d), _vfs.dir_list(d))",
       "(['...', '.hidden', 'plain'], [])"},
      {"result = _vfs.dir_list(_vfs.dir_open(A))", "['empty.txt', 'listing', 'notes.txt', 'sub']"},
      {"_vfs.dir_open(A + '/notes.txt')", "OSError: No such file or directory"},
      {"result = [_vfs.file_size(A + '/notes.txt'), _vfs.file_size(A + '/empty.txt')]", "[23, 0]"},
      {"_vfs.file_size(A + '/sub')", "OSError: /veltrix/workload/cpu/vfs/sub: Not a file"},
      {"_vfs.file_size(A + '/missing')", "OSError: /veltrix/workload/cpu/vfs/missing: Not a file"},
      {"result = [_vfs.mode(A + p) for p in ('/notes.txt', '/sub', '/missing')]", "[292, 365, 0]"},
      {"result = [(_vfs.exists(A + p), _vfs.is_dir(A + p), _vfs.is_file(A + p))\n"
       "          for p in ('/notes.txt', '/sub', '/missing')]",
       "[(True, False, True), (True, True, False), (False, False, False)]"},
      {"_vfs.dir_create(A + '/new')", "OSError: Cannot create directory"},
  });
}

// The queries answer False or 0 for a path that leads nowhere, while open, dir_open, file_size and
// dir_create raise. dir_open and dir_create leave the path out of their message.
TEST_F(VfsModuleTest, UnresolvablePathsActAsMissing) {
  // In order: empty, not absolute, the bare root, a mount name with nothing below it, an unknown
  // mount, and an empty mount name.
  for (const std::string path : {"", "relative/x", "/", "/veltrix", "/nomount/x", "//x"}) {
    SCOPED_TRACE(path);
    // The path is pasted between single quotes, so an entry in the list must not hold a quote or a
    // backslash.
    const std::string p = "p = '" + path + "'\n";
    EXPECT_EQ(run(p + "result = (_vfs.exists(p), _vfs.is_dir(p), _vfs.is_file(p), _vfs.mode(p))"),
              "(False, False, False, 0)");
    EXPECT_EQ(run(p + "_vfs.open(p, 'r')"), "OSError: " + path + ": No such file or directory");
    EXPECT_EQ(run(p + "_vfs.dir_open(p)"), "OSError: No such file or directory");
    EXPECT_EQ(run(p + "_vfs.file_size(p)"), "OSError: " + path + ": Not a file");
    EXPECT_EQ(run(p + "_vfs.dir_create(p)"), "OSError: Cannot create directory");
  }
}

// The order of the cases matters: the first makes /fat/w and rw.txt, the next finds "hello" still
// in it, and the "a" case then cuts it to 0 bytes. Modes 438 and 511 are 0666 and 0777, against
// the read-only modes of the archive. The last listing is expected in the order of creation, not
// sorted.
TEST_F(VfsModuleTest, WritesTheFatMount) {
  expect_cases({
      {"_vfs.dir_create('/fat/w')\n"
       "f = _vfs.open('/fat/w/rw.txt', '')\n"
       "n = _vfs.write(f, b'hello')\n"
       "del f\n"
       "result = (n, _vfs.file_size('/fat/w/rw.txt'), _vfs.read(_vfs.open('/fat/w/rw.txt', 'r'), -1),\n"
       "          _vfs.mode('/fat/w/rw.txt'), _vfs.mode('/fat/w'))",
       "(5, 5, b'hello', 438, 511)"},
      // "r+" opens read-only: the write is refused and the file stays.
      {"f = _vfs.open('/fat/w/rw.txt', 'r+')\n"
       "result = (_vfs.write(f, b'XY'), _vfs.read(f, -1))",
       "(0, b'hello')"},
      // Every mode not starting with "r" creates or truncates, "a" included.
      {"g = _vfs.open('/fat/w/rw.txt', 'a')\ndel g\nresult = _vfs.file_size('/fat/w/rw.txt')", "0"},
      {"f = _vfs.open('/fat/w/any.bin', 'w')\n"
       "result = (_vfs.write(f, bytearray(b'ab')), _vfs.write(f, memoryview(b'cde')[1:]), _vfs.write(f, b''))",
       "(2, 2, 0)"},
      {"_vfs.dir_create('/fat/w')", "OSError: Cannot create directory"},
      {"_vfs.dir_create('/fat/none/deeper')", "OSError: Cannot create directory"},
      {"_vfs.open('/fat/none/x.txt', 'w')", "OSError: /fat/none/x.txt: No such file or directory"},
      {"_vfs.dir_create('/fat/w/list')\n"
       "for name in ('x.txt', '.hidden', 'with space'):\n"
       "    _vfs.write(_vfs.open('/fat/w/list/' + name, 'w'), name.encode())\n"
       "_vfs.dir_create('/fat/w/list/sub')\n"
       "result = _vfs.dir_list(_vfs.dir_open('/fat/w/list'))",
       "['x.txt', '.hidden', 'with space', 'sub']"},
      {"_vfs.file_size('/fat/w/list')", "OSError: /fat/w/list: Not a file"},
  });
}

// File and directory handles are capsules with different names, so passing one for the other is
// refused by the name check, and a plain number is refused as no capsule at all. The count 2**31
// is one more than a C int holds. Cases that expect an error set no `result`, so a call that
// wrongly succeeds shows up as "<no result>".
TEST_F(VfsModuleTest, HandleAndArgumentErrors) {
  expect_cases({
      {"_vfs.read(5, 1)", "ValueError: PyCapsule_GetPointer called with invalid PyCapsule object"},
      {"_vfs.read(_vfs.dir_open(A), 1)", "ValueError: PyCapsule_GetPointer called with incorrect name"},
      {"_vfs.dir_list(_vfs.open(A + '/notes.txt', 'r'))",
       "ValueError: PyCapsule_GetPointer called with incorrect name"},
      {"_vfs.write(5, b'x')", "ValueError: PyCapsule_GetPointer called with invalid PyCapsule object"},
      {"_vfs.write(_vfs.open(A + '/notes.txt', 'r'))", "TypeError: write() takes exactly 2 arguments (1 given)"},
      {"_vfs.write(_vfs.open('/fat/e.txt', 'w'), 'text')",
       "TypeError: a bytes-like object is required, not 'str'"},
      {"_vfs.open(A + '/notes.txt')", "TypeError: function takes exactly 2 arguments (1 given)"},
      {"_vfs.exists('a\\0b')", "ValueError: embedded null character"},
      {"_vfs.read(_vfs.open(A + '/notes.txt', 'r'), 2**31)",
       "OverflowError: signed integer is greater than maximum"},
      {"result = [_vfs.mode.__doc__, _vfs.write.__doc__, _vfs.dir_list.__doc__]",
       "[None, None, 'Read a directory contents']"},
  });
}

// A file whose position and size are set by the test; writes are counted.
class ScriptedFile : public base::fs::File {
 public:
  // `written` belongs to the test and must outlive the file, which is deleted with its capsule.
  ScriptedFile(int position, int size, int* written) : position_(position), size_(size), written_(written) {}
  int read(void*, int) override { return 0; }
  // Stores the size of the latest call, not a running total, and leaves the position alone. A
  // value the test set beforehand that is still there shows that no write got this far.
  int write(const void*, int size) override {
    *written_ = size;
    return size;
  }
  bool seek(int position) override {
    position_ = position;
    return true;
  }
  int tell() override { return position_; }
  void close() override {}
  int size() override { return size_; }

 private:
  int position_;
  int size_;
  int* written_;
};

// Runs `code` with a "_VFSFile" handle over `file`.
std::string run_with_file(const std::string& code, base::fs::File* file) {
  // Takes ownership of `file`: the capsule's destructor deletes it, so callers pass a fresh object
  // and must not touch it afterwards. run() locks for itself, so the lock is given back in
  // between.
  PyGILState_STATE gil = PyGILState_Ensure();
  // The destructor has to ask for the pointer under the same name the capsule was made with, or
  // PyCapsule_GetPointer returns null and the file would leak.
  PyObject* handle = PyCapsule_New(file, "_VFSFile", [](PyObject* capsule) {
    delete static_cast<base::fs::File*>(PyCapsule_GetPointer(capsule, "_VFSFile"));
  });
  PyGILState_Release(gil);
  std::string answer = run(code, handle);
  gil = PyGILState_Ensure();
  // Drops what is normally the last reference, as the globals of run() are gone by now. The
  // destructor therefore runs here, with the lock held.
  Py_DECREF(handle);
  PyGILState_Release(gil);
  return answer;
}

TEST_F(VfsModuleTest, PositionPastTheEndReadsNothing) {
  int written = -1;
  // With position 10 and size 4 the remainder is 4 - 10 = -6, which must count as nothing left and
  // not become a length.
  EXPECT_EQ(run_with_file("result = (_vfs.read(handle, -1), _vfs.read(handle, 3), _vfs.read(handle, 0))",
                          new ScriptedFile(10, 4, &written)),
            "(b'', b'', b'')");
}

TEST_F(VfsModuleTest, WriteAboveIntMaxRaisesOverflowError) {
  int written = -1;
  // A zeroed buffer of 2 GiB + 1 bytes comes from calloc, whose fresh
  // mapping is never touched (the interpreter has no mmap module).
  EXPECT_EQ(run_with_file("m = bytes(2**31 + 1)\n"
                          "try:\n"
                          "    _vfs.write(handle, m)\n"
                          "finally:\n"
                          "    del m\n",
                          new ScriptedFile(0, 0, &written)),
            "OverflowError: write() of 2147483649 bytes: at most 2147483647 bytes at once");
  // Still the starting value: the size was refused before the file's write() was called. The
  // buffer of 2**31 + 1 = 2147483649 bytes is two over INT_MAX.
  EXPECT_EQ(written, -1);
  // A small write through the same kind of handle gets through, which shows that the refusal above
  // came from the size.
  EXPECT_EQ(run_with_file("result = _vfs.write(handle, bytes(7))", new ScriptedFile(0, 0, &written)), "7");
  EXPECT_EQ(written, 7);
}

// What mtools reads from the volume image equals what the module wrote,
// and what the module reads from the archive equals kvrx_cat's extract.
TEST_F(VfsModuleTest, IndependentToolsAgree) {
  const std::string mtype = find_tool("mtype");
  ASSERT_FALSE(mtype.empty()) << "mtools is not installed: run scripts/install-deps";
  struct Written {
    std::string path;
    std::string python_bytes;
    std::string bytes;
  };
  // Each entry spells the same content twice, as Python source and as C++ bytes. The names cover a
  // short one, one with spaces that needs a long-name entry, and a nested one; big.txt holds 9000
  // + 3 = 9003 bytes.
  const std::vector<Written> written = {
      {"/interop/plain.txt", "b'plain text\\n'", "plain text\n"},
      {"/interop/A rather long name.md", "b'# Long\\n\\nname\\n'", "# Long\n\nname\n"},
      {"/interop/deeper/big.txt", "b'x' * 9000 + b'end'", std::string(9000, 'x') + "end"},
  };
  // The parent directory has to exist before the deeper one. A failure in either call would answer
  // exception text instead of "1".
  ASSERT_EQ(run("_vfs.dir_create('/fat/interop')\n_vfs.dir_create('/fat/interop/deeper')\nresult = 1"), "1");
  for (const Written& w : written) {
    // The file handle is a temporary, so CPython drops it as soon as the write returns, before the
    // volume is dumped.
    ASSERT_EQ(run("result = _vfs.write(_vfs.open('/fat" + w.path + "', 'w'), " + w.python_bytes + ")"),
              std::to_string(w.bytes.size()));
  }
  TempDir tmp;
  const std::string image = tmp.file("volume.img");
  // Must come after the writes, since mtools works on this copy and not on the storage in memory.
  base::fs::testing::dump_image(*storage_, image);
  for (const Written& w : written) {
    std::string out;
    // In mtools "::" names the image given with -i, so "::/interop/plain.txt" is a path from the
    // root of that volume.
    EXPECT_EQ(base::fs::testing::run(mtype + " -i " + quote(image) + " " + quote("::" + w.path) + " 2>/dev/null", &out), 0);
    EXPECT_EQ(out, w.bytes) << w.path;
  }

  // The paths are as stored in the archive; the module sees them below /veltrix. The entry "..."
  // is an ordinary file name and must not be taken for a parent directory. For empty.txt the exit
  // status tells an empty extract from a failed one.
  for (const std::string path : {"/workload/cpu/vfs/notes.txt", "/workload/cpu/vfs/sub/inner.md",
                                 "/workload/cpu/vfs/listing/...", "/workload/cpu/vfs/empty.txt"}) {
    std::string extract;
    EXPECT_EQ(base::fs::testing::run(std::string(KVRX_CAT) + " " +
                                         quote(std::string(VELTRIX_PYTHON_TEST_ARCHIVE_DIR) +
                                               "/veltrix-workload.kvrx") +
                                         " " + quote(path) + " 2>/dev/null",
                                     &extract),
              0);
    EXPECT_EQ(run("result = _vfs.read(_vfs.open('/veltrix" + path + "', 'r'), -1)"), extract) << path;
  }
}

// Two interpreter threads render and read at once: the module functions
// release the lock around cmark's work and the file reads.
TEST_F(VfsModuleTest, TwoThreadsRenderAndReadAtOnce) {
  // The expected renderings are made before the threads start. The payload is 256 * 64 = 16384
  // bytes, read as 1000 and then 15384. An exception in a Python thread does not reach join(), so
  // work() puts it in `errors`, where the comparison with "[]" finds it.
  EXPECT_EQ(run(R"(
import threading
_vfs.dir_create('/fat/threads')
payload = bytes(range(256)) * 64
_vfs.write(_vfs.open('/fat/threads/data.bin', 'w'), payload)
markdown = '# Title\n\n' + 'word ' * 300 + '\n\n* item\n* *other*\n'
html = _cmark.render_html(markdown)
text = _cmark.render_text(markdown)
errors = []
def work():
    try:
        for _ in range(100):
            if _cmark.render_html(markdown) != html or _cmark.render_text(markdown) != text:
                errors.append('render')
            f = _vfs.open('/fat/threads/data.bin', 'r')
            if _vfs.read(f, 1000) + _vfs.read(f, -1) != payload:
                errors.append('read')
    except Exception as e:
        errors.append(repr(e))
threads = [threading.Thread(target=work) for _ in range(2)]
for t in threads:
    t.start()
for t in threads:
    t.join()
result = errors
)"),
            "[]");
}

// Archive files share one read position: reads of two of them from two
// threads at once must not interleave.
TEST_F(VfsModuleTest, TwoThreadsReadTheArchiveAtOnce) {
  // Each thread stays on its own file and reads it in two parts, 3 bytes and then the rest, so
  // that the other thread can move the shared position between them. The 20000 rounds give a
  // mix-up many chances to show, and errors[:3] keeps the failure message short.
  EXPECT_EQ(run(R"(
import threading
A = '/veltrix/workload/cpu/vfs'
want = {p: _vfs.read(_vfs.open(A + p, 'r'), -1) for p in ('/notes.txt', '/sub/inner.md')}
errors = []
def work(p):
    for _ in range(20000):
        f = _vfs.open(A + p, 'r')
        got = _vfs.read(f, 3) + _vfs.read(f, -1)
        if got != want[p]:
            errors.append(got)
threads = [threading.Thread(target=work, args=(p,)) for p in want]
for t in threads:
    t.start()
for t in threads:
    t.join()
result = errors[:3]
)"),
            "[]");
}

}  // namespace
}  // namespace veltrix::python::testing
