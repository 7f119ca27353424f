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

#include "base/check_exception.h"
#include "base/fs/file_system_util.h"
#include "base/fs/virtual_file_system.h"
#include "base/path_service.h"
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
  static std::string raised_by(const std::string& code) {
    const PyGILState_STATE gil = PyGILState_Ensure();
    PyObject* main = PyImport_AddModule("__main__");  // borrowed
    PyObject* globals = PyModule_GetDict(main);        // borrowed
    PyObject* value = PyRun_String(code.c_str(), Py_file_input, globals, globals);
    std::string name;
    if (value == nullptr) {
      PyObject* type = PyErr_Occurred();
      name = reinterpret_cast<PyTypeObject*>(type)->tp_name;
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
  EXPECT_EQ(raised_by("import webbrowser"), "ModuleNotFoundError");
  EXPECT_EQ(raised_by("import http.server"), "ModuleNotFoundError");
  EXPECT_EQ(raised_by("import json, hashlib, notara"), "");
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
