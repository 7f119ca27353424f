// Workload 202 on the fixture archive: the interpreter's lifecycle twice in
// one process, the preparation calls, reset, validation against the
// digests of an independent run, the printed digest lines, the refused
// host access and a raising script.
#include "veltrix/workload/cpu/python_workload.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/fs/file_system_util.h"
#include "base/fs/virtual_file_system.h"
#include "base/path_service.h"
#include "veltrix/check_exception.h"
#include "veltrix/workload/cpu/python_frozen_modules.h"
#include "veltrix/workload_ids.h"

namespace veltrix {
namespace {

using base::fs::VirtualFileSystem;

constexpr char kExport[] = "/workload/workload/export";

const char* const kFixtureDigests[][2] = {
#include "python_export_digests_fixture.inc"
};

class PythonWorkloadTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    base::PathService::override(base::PathService::kDirExe,
                                base::FilePath(VELTRIX_PYTHON_WORKLOAD_ARCHIVE_DIR));
    VirtualFileSystem::instance();
    base::PathService::clear_overrides();
    auto& digests = python_export_digests();
    digests.clear();
    for (const auto& entry : kFixtureDigests)
      digests[entry[0]] = reinterpret_cast<const uint8_t*>(entry[1]);
  }

  static WorkloadOptions options(int workers) {
    WorkloadOptions o;
    o.iterations = 1;
    o.workers = workers;
    return o;
  }

  static VirtualFileSystem* vfs() { return VirtualFileSystem::instance(); }

  // The SHA-1 of every export, by name.
  static std::map<std::string, std::string> exports() {
    std::map<std::string, std::string> digests;
    std::unique_ptr<base::fs::Directory> directory(vfs()->open_directory(kExport));
    while (base::fs::DirectoryEntry* entry = directory ? directory->next() : nullptr) {
      const std::string name = entry->name();
      if (name == "." || name == "..") continue;
      uint8_t digest[20];
      EXPECT_TRUE(base::fs::sha1_file(vfs(), std::string(kExport) + "/" + name, digest));
      digests[name] = std::string(reinterpret_cast<char*>(digest), 20);
    }
    return digests;
  }

  // The (thread index, first script line) pairs the context recorded.
  static std::vector<std::pair<long, std::string>> calls(PythonWorkload& workload) {
    std::vector<std::pair<long, std::string>> result;
    const PyGILState_STATE gil = PyGILState_Ensure();
    PyObject* list = PyObject_GetAttrString(workload.context(), "calls");
    for (Py_ssize_t i = 0; list != nullptr && i < PyList_Size(list); ++i) {
      PyObject* call = PyList_GetItem(list, i);
      result.emplace_back(PyLong_AsLong(PyTuple_GetItem(call, 0)),
                          PyUnicode_AsUTF8(PyTuple_GetItem(call, 1)));
    }
    Py_XDECREF(list);
    PyGILState_Release(gil);
    return result;
  }

  // Runs `code` in __main__ under the lock; the name of the exception it
  // raised, or "" when none.
  static std::string raised_by(const std::string& code) { return error_of(code, false); }

  // As raised_by, with the exception's message after the name.
  static std::string error_of(const std::string& code, bool message = true) {
    const PyGILState_STATE gil = PyGILState_Ensure();
    PyObject* main = PyImport_AddModule("__main__");  // borrowed
    PyObject* globals = PyModule_GetDict(main);        // borrowed
    PyObject* value = PyRun_String(code.c_str(), Py_file_input, globals, globals);
    std::string name;
    if (value == nullptr) {
      PyObject* type = PyErr_Occurred();
      name = reinterpret_cast<PyTypeObject*>(type)->tp_name;
      PyObject* error = PyErr_GetRaisedException();
      PyObject* text = message ? PyObject_Str(error) : nullptr;
      if (text != nullptr) name += std::string(": ") + PyUnicode_AsUTF8(text);
      Py_XDECREF(text);
      Py_XDECREF(error);
      PyErr_Clear();
    }
    Py_XDECREF(value);
    PyGILState_Release(gil);
    return name;
  }
};

// Section 1, then section 2 with three threads, in one process: each
// starts and stops its own interpreter. reset works on a fresh volume, the
// script is prepared three times per thread index in script order, and
// every iteration's exports match the independent run.
TEST_F(PythonWorkloadTest, RunsBothSectionsAndValidates) {
  for (const auto& [section, workers] : {std::pair{kSectionSingleCore, 0},
                                         std::pair{kSectionMultiCore, 3}}) {
    SCOPED_TRACE(section);
    const WorkloadOptions o = options(workers);
    PythonWorkload workload(section, &o);
    EXPECT_EQ(workload.id(), 202);
    EXPECT_EQ(workload.unit(), 25);
    EXPECT_EQ(workload.work(), 190u);
    EXPECT_FALSE(workload.validate());  // nothing exported yet
    workload.initialize();
    const int n = workload.threads();
    EXPECT_EQ(n, section == kSectionSingleCore ? 1 : 3);
    std::vector<std::pair<long, std::string>> expected;
    for (long i = 0; i < n; ++i)
      for (const char* first : {"# vfs.py: file access over the program's virtual file system.",
                                "# vfs_importer.py: imports Python sources from the volume.",
                                "# python_workload.py: the workload's program."})
        expected.emplace_back(i, first);
    EXPECT_EQ(calls(workload), expected);

    workload.reset();
    EXPECT_FALSE(vfs()->exists(kExport));
    for (int iteration = 0; iteration < 2; ++iteration) {
      workload.reset();
      workload.worker();
      // No thread state: the lock is given back. (PyGILState_Check answers
      // 1 for good once a sub-interpreter exists.)
      EXPECT_EQ(PyThreadState_GetUnchecked(), nullptr);
      EXPECT_EQ(exports().size(), 380u);
      EXPECT_TRUE(workload.validate());
    }
    EXPECT_TRUE(vfs()->is_directory("/workload/workload/json"));
    EXPECT_TRUE(vfs()->is_file("/workload/workload/markdown/index.md"));

    ASSERT_TRUE(vfs()->remove(std::string(kExport) + "/amiga.html"));
    EXPECT_FALSE(workload.validate());
    workload.reset();
    EXPECT_FALSE(vfs()->exists(kExport));
    EXPECT_FALSE(vfs()->exists("/workload/workload/json"));
    workload.worker();
    EXPECT_TRUE(workload.validate());
    workload.finalize();
  }
}

// An export without a digest, or a changed one, makes validate false
// instead of throwing.
TEST_F(PythonWorkloadTest, ValidateRefusesStrayAndChangedExports) {
  const WorkloadOptions o = options(0);
  PythonWorkload workload(kSectionSingleCore, &o);
  workload.initialize();
  workload.reset();
  workload.worker();
  ASSERT_TRUE(workload.validate());
  base::fs::File* stray = vfs()->open(std::string(kExport) + "/0-stray.txt", base::fs::FileSystem::kWrite);
  ASSERT_NE(stray, nullptr);
  delete stray;
  EXPECT_NO_THROW(EXPECT_FALSE(workload.validate()));
  ASSERT_TRUE(vfs()->remove(std::string(kExport) + "/0-stray.txt"));
  EXPECT_TRUE(workload.validate());
  ASSERT_TRUE(base::fs::copy_file(vfs(), std::string(kExport) + "/amiga.txt",
                                  std::string(kExport) + "/atari.txt"));
  EXPECT_FALSE(workload.validate());
  workload.finalize();
}

// The printed lines are the table's entries byte for byte; a name outside
// printable ASCII is escaped so the line stays a valid entry.
TEST_F(PythonWorkloadTest, PrintsDigestLinesAsTableEntries) {
  const WorkloadOptions o = options(0);
  PythonWorkload workload(kSectionSingleCore, &o);
  workload.initialize();
  workload.reset();
  workload.worker();
  workload.finalize();
  std::string expected;
  for (const auto& entry : kFixtureDigests) {
    expected += std::string("{ \"") + entry[0] + "\", \"";
    for (int i = 0; i < 20; ++i) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(entry[1][i]));
      expected += hex;
    }
    expected += "\" },\n";
  }
  testing::internal::CaptureStdout();
  workload.write_outputs();
  const std::string printed = testing::internal::GetCapturedStdout();
  // The export folder lists in the volume's order; compare as sorted lines.
  auto lines = [](const std::string& text) {
    std::multiset<std::string> set;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      set.insert(text.substr(start, end - start));
    return set;
  };
  EXPECT_EQ(lines(printed), lines(expected));

  ASSERT_TRUE(base::fs::remove_tree(vfs(), kExport));
  ASSERT_TRUE(vfs()->create_directory(kExport));
  base::fs::File* file = vfs()->open(std::string(kExport) + "/caf\xc3\xa9.txt", base::fs::FileSystem::kWrite);
  ASSERT_NE(file, nullptr);
  delete file;
  testing::internal::CaptureStdout();
  workload.write_outputs();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "{ \"caf\\303\\251.txt\", \"\\xda\\x39\\xa3\\xee\\x5e\\x6b\\x4b\\x0d\\x32\\x55\\xbf"
            "\\xef\\x95\\x60\\x18\\x90\\xaf\\xd8\\x07\\x09\" },\n");
}

// The script reaches nothing of the host: the iteration opens no host file,
// and files, programs, sockets and native libraries are refused.
TEST_F(PythonWorkloadTest, RefusesHostAccess) {
  const WorkloadOptions o = options(2);
  PythonWorkload workload(kSectionMultiCore, &o);
  workload.initialize();
  static int host_opens;
  host_opens = 0;
  {
    const PyGILState_STATE gil = PyGILState_Ensure();
    ASSERT_EQ(PySys_AddAuditHook(
                  [](const char* event, PyObject*, void*) {
                    if (std::strcmp(event, "open") == 0) host_opens += 1;
                    return 0;
                  },
                  nullptr),
              0);
    PyGILState_Release(gil);
  }
  workload.reset();
  workload.worker();
  EXPECT_EQ(host_opens, 0);
  EXPECT_TRUE(workload.validate());

  EXPECT_EQ(raised_by("open('/etc/hostname').read()"), "PermissionError");
  EXPECT_EQ(raised_by("import os\nos.system('true')"), "PermissionError");
  EXPECT_EQ(raised_by("import subprocess\nsubprocess.run(['true'])"), "PermissionError");
  // The interpreter is built without a socket module at all.
  EXPECT_EQ(raised_by("import _socket\n_socket.socket()"), "ModuleNotFoundError");
  EXPECT_EQ(raised_by("import sys\nassert not sys.path, sys.path"), "");
  // Both are frozen and start nothing: a browser is a new process, and the
  // file server stops at the missing socket module.
  EXPECT_EQ(raised_by("import webbrowser\n"
                      "try:\n"
                      "    assert not webbrowser.open('http://localhost/')\n"
                      "except PermissionError:\n"
                      "    pass\n"),
            "");
  EXPECT_EQ(raised_by("try:\n"
                      "    import http.server\n"
                      "except ModuleNotFoundError as e:\n"
                      "    assert e.name == '_socket', e.name\n"
                      "else:\n"
                      "    raise AssertionError('http.server imported')\n"),
            "");
  EXPECT_EQ(raised_by("import json, hashlib, notara"), "");
  workload.finalize();
}

// The frozen table in its order: every listed module, the listed packages
// with their module counts (this 3.13's unittest has 11 modules, one more
// than the list counts), and nothing else.
TEST(PythonFrozenTableTest, HoldsEveryListedModuleInOrder) {
  // A name followed by a count stands for the package and that many
  // modules below it.
  static const std::pair<const char*, int> kListed[] = {
      {"__future__", 0}, {"__main__", 0}, {"_aix_support", 0}, {"_android_support", 0},
      {"_collections_abc", 0}, {"_colorize", 0}, {"_compat_pickle", 0}, {"_compression", 0},
      {"_ios_support", 0}, {"_opcode_metadata", 0}, {"_osx_support", 0}, {"_py_abc", 0},
      {"_pydatetime", 0}, {"_pydecimal", 0}, {"_pyrepl", 21}, {"_sitebuiltins", 0},
      {"_strptime", 0}, {"_threading_local", 0}, {"_weakrefset", 0}, {"abc", 0},
      {"argparse", 0}, {"ast", 0}, {"asyncio", 31}, {"base64", 0}, {"bdb", 0}, {"bisect", 0},
      {"bz2", 0}, {"calendar", 0}, {"cmd", 0}, {"code", 0}, {"codecs", 0}, {"codeop", 0},
      {"collections", 0}, {"concurrent", 0}, {"concurrent.futures", 0},
      {"concurrent.futures._base", 0}, {"concurrent.futures.process", 0},
      {"concurrent.futures.thread", 0}, {"contextlib", 0}, {"contextvars", 0}, {"copy", 0},
      {"copyreg", 0}, {"csv", 0}, {"ctypes", 0}, {"ctypes._aix", 0}, {"ctypes._endian", 0},
      {"ctypes.macholib", 0}, {"ctypes.macholib.dyld", 0}, {"ctypes.macholib.dylib", 0},
      {"ctypes.macholib.framework", 0}, {"ctypes.util", 0}, {"ctypes.wintypes", 0},
      {"curses", 0}, {"curses.has_key", 0}, {"dataclasses", 0}, {"datetime", 0},
      {"decimal", 0}, {"difflib", 0}, {"dis", 0}, {"doctest", 0}, {"email", 19},
      {"encodings", 0}, {"encodings.aliases", 0}, {"encodings.latin_1", 0},
      {"encodings.mbcs", 0}, {"encodings.utf_8", 0}, {"enum", 0}, {"fnmatch", 0},
      {"fractions", 0}, {"functools", 0}, {"genericpath", 0}, {"getopt", 0}, {"gettext", 0},
      {"glob", 0}, {"gzip", 0}, {"hashlib", 0}, {"heapq", 0}, {"hmac", 0}, {"html", 0},
      {"html.entities", 0}, {"http", 0}, {"http.client", 0}, {"http.server", 0},
      {"importlib", 0}, {"importlib._abc", 0}, {"importlib._bootstrap", 0},
      {"importlib._bootstrap_external", 0}, {"importlib.abc", 0}, {"importlib.machinery", 0},
      {"importlib.metadata", 0}, {"importlib.metadata._adapters", 0},
      {"importlib.metadata._collections", 0}, {"importlib.metadata._functools", 0},
      {"importlib.metadata._itertools", 0}, {"importlib.metadata._meta", 0},
      {"importlib.metadata._text", 0}, {"importlib.readers", 0}, {"importlib.resources", 0},
      {"importlib.resources._adapters", 0}, {"importlib.resources._common", 0},
      {"importlib.resources._functional", 0}, {"importlib.resources._itertools", 0},
      {"importlib.resources.abc", 0}, {"importlib.resources.readers", 0},
      {"importlib.util", 0}, {"inspect", 0}, {"io", 0}, {"ipaddress", 0}, {"json", 0},
      {"json.decoder", 0}, {"json.encoder", 0}, {"json.scanner", 0}, {"keyword", 0},
      {"linecache", 0}, {"locale", 0}, {"logging", 0}, {"lzma", 0}, {"mimetypes", 0},
      {"multiprocessing", 22}, {"ntpath", 0}, {"numbers", 0}, {"opcode", 0}, {"operator", 0},
      {"os", 0}, {"pathlib", 0}, {"pathlib._abc", 0}, {"pathlib._local", 0}, {"pdb", 0},
      {"pickle", 0}, {"pkgutil", 0}, {"platform", 0}, {"plistlib", 0}, {"posixpath", 0},
      {"pprint", 0}, {"py_compile", 0}, {"pydoc", 0}, {"pydoc_data", 0},
      {"pydoc_data.topics", 0}, {"queue", 0}, {"quopri", 0}, {"random", 0}, {"re", 0},
      {"re._casefix", 0}, {"re._compiler", 0}, {"re._constants", 0}, {"re._parser", 0},
      {"reprlib", 0}, {"rlcompleter", 0}, {"runpy", 0}, {"secrets", 0}, {"selectors", 0},
      {"shlex", 0}, {"shutil", 0}, {"signal", 0}, {"site", 0}, {"socket", 0},
      {"socketserver", 0}, {"ssl", 0}, {"stat", 0}, {"statistics", 0}, {"string", 0},
      {"struct", 0}, {"subprocess", 0}, {"sysconfig", 0}, {"tarfile", 0}, {"tempfile", 0},
      {"textwrap", 0}, {"threading", 0}, {"token", 0}, {"tokenize", 0}, {"traceback", 0},
      {"tracemalloc", 0}, {"tty", 0}, {"types", 0}, {"typing", 0}, {"unittest", 11},
      {"urllib", 0}, {"urllib.parse", 0}, {"warnings", 0}, {"weakref", 0}, {"webbrowser", 0},
      {"xml", 0}, {"xml.parsers", 0}, {"xml.parsers.expat", 0}, {"xmlrpc", 0},
      {"xmlrpc.client", 0}, {"zipfile", 0}, {"zipfile._path", 0}, {"zipfile._path.glob", 0},
      {"zipimport", 0},
  };
  static const std::set<std::string> kPackages = {
      "_pyrepl", "asyncio", "collections", "concurrent", "concurrent.futures", "ctypes",
      "ctypes.macholib", "curses", "email", "encodings", "html", "http", "importlib",
      "importlib.metadata", "importlib.resources", "json", "logging", "multiprocessing",
      "multiprocessing.dummy", "pathlib", "pydoc_data", "re", "sysconfig", "unittest",
      "urllib", "xml", "xml.parsers", "xmlrpc", "zipfile", "zipfile._path"};

  const std::vector<FrozenModuleRecord>& table = python_frozen_records();
  EXPECT_EQ(table.size(), 294u);
  std::set<std::string> names, packages;
  for (const FrozenModuleRecord& r : table) {
    EXPECT_TRUE(names.insert(r.name).second) << "twice: " << r.name;
    EXPECT_GT(r.size, 0) << r.name;
    if (r.is_package) packages.insert(r.name);
  }
  EXPECT_EQ(packages, kPackages);

  size_t at = 0;
  for (const auto& [name, modules] : kListed) {
    ASSERT_LT(at, table.size()) << "missing from " << name << " on";
    EXPECT_EQ(std::string(table[at].name), name) << "at " << at;
    ++at;
    int below = 0;
    const std::string prefix = std::string(name) + ".";
    while (modules > 0 && at < table.size() && std::string(table[at].name).rfind(prefix, 0) == 0)
      ++below, ++at;
    EXPECT_EQ(below, modules) << name;
  }
  EXPECT_EQ(at, table.size());
}

// Every module of the table is found in it, and every one that imports
// comes from it, not from the volume's library. The others stop at a
// native module this interpreter is built without (_socket, _ctypes,
// _contextvars, zlib, ...), never at a module of the table.
TEST_F(PythonWorkloadTest, ListedModulesImportFromTheTable) {
  const WorkloadOptions o = options(0);
  PythonWorkload workload(kSectionSingleCore, &o);
  workload.initialize();
  std::string names = "names = [";
  for (const FrozenModuleRecord& r : python_frozen_records())
    names += std::string("'") + r.name + "', ";
  names += "]\n";
  EXPECT_EQ(error_of(names +
                      "import _imp, importlib, sys\n"
                      "assert all(_imp.is_frozen(n) for n in names)\n"
                      "native = set()\n"
                      "for n in names:\n"
                      "    if n == '__main__':\n"
                      "        continue\n"
                      "    try:\n"
                      "        m = importlib.import_module(n)\n"
                      "    except ModuleNotFoundError as e:\n"
                      "        assert e.name not in names, (n, e.name)\n"
                      "        native.add(n)\n"
                      "        continue\n"
                      "    except ImportError:  # a native codec's function\n"
                      "        native.add(n)\n"
                      "        continue\n"
                      "    assert m.__spec__.origin == 'frozen', (n, m.__spec__)\n"
                      "assert len(names) - len(native) > 180, sorted(native)\n"
                      "for n in ('webbrowser', 'json', 'email.parser', 'unittest.case', 're',\n"
                      "          'importlib.metadata', 'xml.parsers.expat', 'zipfile._path.glob',\n"
                      "          'concurrent.futures.thread', 'pathlib._local', 'pydoc_data.topics'):\n"
                      "    assert n not in native, n\n"),
            "");
  workload.finalize();
}

// A raising script prints its traceback and fails the check with the lock
// given back, so the destructor stops the interpreter without waiting.
TEST_F(PythonWorkloadTest, RaisingScriptFailsTheCheckAndReleasesTheLock) {
  const WorkloadOptions o = options(0);
  auto workload = std::make_unique<PythonWorkload>(kSectionSingleCore, &o);
  workload->initialize();
  {
    const PyGILState_STATE gil = PyGILState_Ensure();
    ASSERT_EQ(PyObject_SetAttrString(workload->context(), "threads", Py_None), 0);
    PyGILState_Release(gil);
  }
  workload->reset();
  testing::internal::CaptureStderr();
  try {
    workload->worker();
    ADD_FAILURE() << "no exception";
  } catch (const CheckException& e) {
    EXPECT_STREQ(e.what(), "result != nullptr check failed");
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Traceback"), std::string::npos) << err;
  EXPECT_NE(err.find("TypeError"), std::string::npos) << err;
  EXPECT_EQ(PyThreadState_GetUnchecked(), nullptr);
  workload.reset();  // must not hang
}

// Each thread index gets an interpreter of its own with its own lock, so the
// threads run at once; finalize destroys them.
TEST_F(PythonWorkloadTest, EachThreadWorksInAnInterpreterWithItsOwnLock) {
  const WorkloadOptions o = options(3);
  PythonWorkload workload(kSectionMultiCore, &o);
  workload.initialize();
  EXPECT_EQ(raised_by("import _interpreters\n"
                      "main = _interpreters.get_main()[0]\n"
                      "others = [i for i, _ in _interpreters.list_all() if i != main]\n"
                      "assert len(others) == 3, others\n"
                      "assert all(_interpreters.get_config(i).gil == 'own' for i in others)\n"),
            "");
  workload.reset();
  workload.worker();
  EXPECT_TRUE(workload.validate());
  workload.finalize();
  EXPECT_EQ(raised_by("import _interpreters\nassert len(_interpreters.list_all()) == 1\n"), "");
}

// One and sixteen threads export the same files.
TEST_F(PythonWorkloadTest, ExportsDoNotDependOnTheThreadCount) {
  std::map<std::string, std::string> by_count[2];
  for (int k = 0; k < 2; ++k) {
    const WorkloadOptions o = options(k == 0 ? 0 : 16);
    PythonWorkload workload(k == 0 ? kSectionSingleCore : kSectionMultiCore, &o);
    workload.initialize();
    workload.reset();
    workload.worker();
    by_count[k] = exports();
    workload.finalize();
  }
  EXPECT_EQ(by_count[0].size(), 380u);
  EXPECT_EQ(by_count[0], by_count[1]);
}

}  // namespace
}  // namespace veltrix

// Read by the sanitizers in the sanitizer build. The interpreter leaves the
// dictionaries of its static types, a few objects of each interpreter
// started again in one process, the block allocator's arena records of each
// sub-interpreter and the copies of values handed to one behind.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:PyType_Ready\nleak:_PyMem_Raw\nleak:arena_map_mark_used\n"
         "leak:allocate_from_new_pool\nleak:_PyXI_FillNamespaceFromDict\n";
}
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
