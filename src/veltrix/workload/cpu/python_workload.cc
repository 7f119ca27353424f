/*
 * Embeds the interpreter, gives it an in-memory volume as its file space and runs one exporting
 * script function per iteration. The constructor fills the volume and starts the interpreter, then
 * gives up the interpreter lock; initialize() takes it on the calling thread and records that
 * thread's state in thread_state_, which worker() and finalize() restore later. Calls therefore
 * run in the order initialize(), any number of reset() and worker() rounds, finalize(),
 * destructor. Digest printing and validation read the exported files straight from the mounted
 * volume and need no interpreter lock.
 */
#include "veltrix/workload/cpu/python_workload.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/asset_manager.h"
#include "base/asset_path.h"
#include "base/fs/file_system_util.h"
#include "base/fs/virtual_file_system.h"
#include "base/logging.h"
#include "veltrix/check_exception.h"
#include "veltrix/python/cmark_module.h"
#include "veltrix/python/vfs_module.h"
#include "veltrix/workload/cpu/python_frozen_modules.h"

// The interpreter's own extension modules: built into the linked library,
// their initialisers are not declared by its headers.
extern "C" {
PyObject* PyInit__blake2(void);
PyObject* PyInit__md5(void);
PyObject* PyInit__random(void);
PyObject* PyInit__sha1(void);
PyObject* PyInit__sha2(void);
PyObject* PyInit__sha3(void);
PyObject* PyInit__sqlite3(void);
PyObject* PyInit__struct(void);
PyObject* PyInit__thread(void);
PyObject* PyInit_binascii(void);
PyObject* PyInit_math(void);
PyObject* PyInit_pyexpat(void);
PyObject* PyInit_unicodedata(void);
PyObject* PyInit__posixsubprocess(void);
PyObject* PyInit_select(void);
PyObject* PyInit__interpchannels(void);
PyObject* PyInit__interpqueues(void);
PyObject* PyInit__interpreters(void);
PyObject* PyInit__opcode(void);
}

namespace veltrix {
namespace {

using base::fs::VirtualFileSystem;

// Folder whose files write_outputs() and validate() hash; reset() spells the same path out, so the
// two must change together.
constexpr char kExport[] = "/workload/workload/export";

// The interpreter keeps the function pointer at registration and calls it only when a script first
// imports the name.
struct BuiltinModule {
  const char* name;
  PyObject* (*initialize)(void);
};

// Registered before each start, in this order.
constexpr BuiltinModule python_builtin_modules[] = {
    {"_blake2", PyInit__blake2},
    {"_cmark", PyInit__cmark},
    {"_md5", PyInit__md5},
    {"_random", PyInit__random},
    {"_sha1", PyInit__sha1},
    {"_sha2", PyInit__sha2},
    {"_sha3", PyInit__sha3},
    {"_sqlite3", PyInit__sqlite3},
    {"_struct", PyInit__struct},
    {"_thread", PyInit__thread},
    {"_vfs", PyInit__vfs},
    {"binascii", PyInit_binascii},
    {"math", PyInit_math},
    {"pyexpat", PyInit_pyexpat},
    {"unicodedata", PyInit_unicodedata},
    {"_posixsubprocess", PyInit__posixsubprocess},
    {"select", PyInit_select},
    {"_interpchannels", PyInit__interpchannels},
    {"_interpqueues", PyInit__interpqueues},
    {"_interpreters", PyInit__interpreters},
    {"_opcode", PyInit__opcode},
};

// The frozen table in the interpreter's record format, ending with an
// all-zero record; built once, it outlives every interpreter.
const _frozen* frozen_table() {
  // The vector is allocated once and not freed, because the interpreter keeps the bare pointer in
  // PyImport_FrozenModules. Nothing may be added after data() has been handed out, as growth would
  // move the records.
  static const std::vector<_frozen>* table = [] {
    auto* records = new std::vector<_frozen>;
    for (const FrozenModuleRecord& r : python_frozen_records())
      records->push_back(_frozen{r.name, r.code, r.size, r.is_package ? 1 : 0});
    // The interpreter finds the end of the table by the null name, since no length is passed along
    // with the pointer.
    records->push_back(_frozen{nullptr, nullptr, 0, 0});
    return records;
  }();
  return table->data();
}

// Whether an "open" event's path argument is descriptor 0, 1 or 2.
bool standard_descriptor(PyObject* args) {
  // An argument that is not a tuple, or is an empty one, does not count as a descriptor, so the
  // caller's refusal stands.
  if (!PyTuple_Check(args) || PyTuple_GET_SIZE(args) < 1) return false;
  PyObject* path = PyTuple_GET_ITEM(args, 0);
  // Path strings stop here; only a plain integer goes on to the range test. Descriptor 1 gives
  // true, descriptor 3 gives false.
  if (!PyLong_CheckExact(path)) return false;
  const long fd = PyLong_AsLong(path);
  return fd >= 0 && fd <= 2;
}

// The script runs with the process's rights, but its work needs none of the
// host: every file it reads or writes goes through "_vfs", which raises no
// audit events. Host files, programs, sockets and native libraries are
// refused.
int deny_host_access(const char* event, PyObject* args, void*) {
  // Compared as whole event names, so a further event needs its exact spelling here; only the
  // socket family is matched by prefix.
  static constexpr const char* kDenied[] = {
      "open",      "subprocess.Popen", "os.system", "os.exec", "os.posix_spawn",
      "os.spawn",  "os.fork",          "os.forkpty", "pty.spawn", "ctypes.dlopen",
  };
  // Seven characters cover the prefix including its dot, so "socket.connect" and "socket.bind" are
  // both refused.
  bool denied = std::strncmp(event, "socket.", 7) == 0;
  for (const char* name : kDenied) denied = denied || std::strcmp(event, name) == 0;
  // Every new interpreter wraps the standard descriptors as its sys streams.
  if (denied && std::strcmp(event, "open") == 0 && standard_descriptor(args)) return 0;
  if (!denied) return 0;
  // A non-zero return from an audit hook aborts the audited operation, and the exception set here
  // is what the Python code sees raised.
  PyErr_Format(PyExc_PermissionError, "%s is not allowed in the Python workload", event);
  return -1;
}

// Gives the interpreter lock back if a check throws while the harness
// thread holds it, so that the destructor can take it again.
class HeldLock {
 public:
  // Construct it only where the lock is already held: it takes nothing itself and starts out
  // assuming ownership.
  HeldLock() = default;
  ~HeldLock() {
    if (held_) PyEval_SaveThread();
  }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  // Releases the lock now; the state that was current.
  PyThreadState* release() {
    // Cleared before the lock goes, so the destructor does not release it a second time.
    held_ = false;
    return PyEval_SaveThread();
  }

 private:
  bool held_ = true;
};

// The archive folders keep the workload's names below the archive's
// top-level "workload".
bool copy_directory(VirtualFileSystem* vfs, const char* from, const char* to) {
  return base::fs::copy_tree(vfs, from, to);
}

std::string script_text(const base::Asset& asset) {
  // The length comes from the asset, so the copy does not depend on a terminating zero byte.
  return std::string(reinterpret_cast<const char*>(asset.data), asset.length);
}

// A name as the body of a C++ string literal: '"', '\' and bytes outside
// printable ASCII as three-digit octal escapes, which never run into the
// next character.
std::string escaped(const std::string& name) {
  // A space (0x20) and '~' (0x7e) stay as they are, while byte 0xe9 becomes \351. The unsigned
  // loop variable keeps bytes from 0x80 up positive for both the comparison and the octal
  // formatting.
  std::string out;
  for (const unsigned char c : name) {
    if (c == '"' || c == '\\' || c < 0x20 || c > 0x7e)
      out += fmt::format("\\{:03o}", c);
    else
      out += static_cast<char>(c);
  }
  return out;
}

// The entries of the export folder in listing order, without "." and "..";
// `opened` tells whether the folder could be opened.
std::vector<std::string> export_names(VirtualFileSystem* vfs, bool* opened) {
  std::vector<std::string> names;
  std::unique_ptr<base::fs::Directory> directory(vfs->open_directory(kExport));
  *opened = directory != nullptr;
  // An empty list alone cannot tell a missing folder from an empty one; validate() relies on the
  // flag for that.
  if (directory == nullptr) return names;
  while (base::fs::DirectoryEntry* entry = directory->next()) {
    std::string name = entry->name();
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  return names;
}

// Calls `function`(args...) and drops the result; a raised exception is
// printed and cleared.
void call_and_forget(PyObject* function, PyObject* args) {
  // Takes over the caller's reference to the arguments, so a freshly built tuple can be passed
  // inline. The interpreter lock must be held.
  PyObject* result = PyObject_CallObject(function, args);
  Py_DECREF(args);
  if (result == nullptr) PyErr_PrintEx(0);
  Py_XDECREF(result);
}

}  // namespace

PythonWorkload::PythonWorkload(int section, const WorkloadOptions* options)
    : CPUWorkload(section, options) {
  // Order matters: the storage must exist before it is formatted, and it must be formatted before
  // the file system is opened on it and mounted.
  storage_ = std::make_unique<base::fs::EncryptedMemoryStorage>(kVolumeBytes, kSectorBytes);
  VELTRIX_CHECK(base::fs::FATFileSystem::mkfs(storage_.get()));
  filesystem_ = std::make_unique<base::fs::FATFileSystem>(storage_.get());
  VirtualFileSystem* vfs = VirtualFileSystem::instance();
  VELTRIX_CHECK(vfs->mount("workload", filesystem_.get()));
  // The mount is process-wide, and a constructor that throws never reaches its destructor. The
  // handler therefore unmounts while filesystem_ still exists, then passes the exception on.
  try {
    // Parents come before children, since each call creates one level of the tree that the copies
    // below fill.
    VELTRIX_CHECK(vfs->create_directory("/workload/python3.13"));
    VELTRIX_CHECK(vfs->create_directory("/workload/notara"));
    VELTRIX_CHECK(vfs->create_directory("/workload/workload"));
    VELTRIX_CHECK(vfs->create_directory("/workload/workload/cpu"));
    VELTRIX_CHECK(vfs->create_directory("/workload/workload/cpu/python"));
    VELTRIX_CHECK(vfs->create_directory("/workload/workload/cpu/notara"));
    VELTRIX_CHECK(vfs->create_directory("/workload/workload/cpu/wikipedia"));
    VELTRIX_CHECK(copy_directory(vfs, "/veltrix/workload/python3.13", "/workload/python3.13"));
    VELTRIX_CHECK(copy_directory(vfs, "/veltrix/workload/notara", "/workload/notara"));
    VELTRIX_CHECK(
        copy_directory(vfs, "/veltrix/workload/cpu/python", "/workload/workload/cpu/python"));
    base::AssetManager* assets = base::AssetManager::instance();
    // The scripts are kept as assets as well, because initialize() runs them from memory rather
    // than from the volume.
    vfs_script_ = assets->find(base::AssetPath("/workload/cpu/python/vfs.py"));
    importer_script_ = assets->find(base::AssetPath("/workload/cpu/python/vfs_importer.py"));
    workload_script_ = assets->find(base::AssetPath("/workload/cpu/python/python_workload.py"));
    VELTRIX_CHECK(
        copy_directory(vfs, "/veltrix/workload/cpu/notara", "/workload/workload/cpu/notara"));
    VELTRIX_CHECK(copy_directory(vfs, "/veltrix/workload/cpu/wikipedia",
                                 "/workload/workload/cpu/wikipedia"));
  } catch (...) {
    vfs->unmount("workload");
    throw;
  }

  // Preinitialisation fixes the text encoding before any other part of the interpreter runs, so
  // UTF-8 mode has to be chosen here, independent of the host's locale.
  PyPreConfig preconfig;
  PyPreConfig_InitIsolatedConfig(&preconfig);
  preconfig.utf8_mode = 1;
  PyStatus status = Py_PreInitialize(&preconfig);
  if (PyStatus_Exception(status)) Py_ExitStatusException(status);

  // Has to be set before the start below, which already looks modules up in this table.
  PyImport_FrozenModules = frozen_table();

  PyConfig config;
  PyConfig_InitIsolatedConfig(&config);
  config.site_import = 0;
  config.write_bytecode = 0;
  // An empty search path: nothing is imported from the host's disk; the
  // importer script serves the volume's library.
  config.module_search_paths_set = 1;

  // The interpreter accepts additions to its built-in table only before it is initialised, so this
  // loop must stay ahead of Py_InitializeFromConfig.
  for (const BuiltinModule& module : python_builtin_modules) {
    if (PyImport_AppendInittab(module.name, module.initialize) != 0) {
      PyConfig_Clear(&config);
      Py_ExitStatusException(PyStatus_Error("Failed to initialize built-in modules"));
    }
  }
  status = Py_InitializeFromConfig(&config);
  PyConfig_Clear(&config);
  if (PyStatus_Exception(status)) Py_ExitStatusException(status);
  // Hooks end with the interpreter, so each start adds its own.
  if (PySys_AddAuditHook(deny_host_access, nullptr) != 0) PyErr_PrintEx(0);
  // Starting the interpreter leaves this thread holding the lock. Releasing it here lets
  // initialize() acquire it from whichever thread calls it, and the saved state is what the
  // destructor needs to shut down.
  main_thread_state_ = PyEval_SaveThread();
}

PythonWorkload::~PythonWorkload() {
  // Waits for the interpreter lock, so every other method must have released it by now. The
  // references below can only be dropped while it is held and the interpreter is still alive.
  PyEval_RestoreThread(main_thread_state_);
  for (PyObject** object : {&workload_function_, &execute_function_, &finalize_function_,
                            &initialize_function_, &module_, &context_})
    Py_CLEAR(*object);
  Py_Finalize();
  // Logged after the interpreter has stopped but before the volume goes; the unmount in turn
  // precedes the file system's destruction, and the storage beneath it goes last.
  LOG(INFO) << fmt::format("{} KB free in filesystem", filesystem_->free_space() / 1024);
  VirtualFileSystem::instance()->unmount("workload");
  vfs_script_.reset();
  importer_script_.reset();
  workload_script_.reset();
  filesystem_.reset();
  storage_.reset();
}

void PythonWorkload::initialize() {
  // Creates a thread state for the calling thread if it has none and takes the lock. The returned
  // value must reach PyGILState_Release() in finalize() on this same thread.
  gil_state_ = PyGILState_Ensure();
  thread_state_ = PyThreadState_Get();
  HeldLock lock;
  const std::string texts[] = {script_text(*vfs_script_), script_text(*importer_script_),
                               script_text(*workload_script_)};
  // All three run in the one "__main__" namespace, so later scripts see what earlier ones defined.
  // An exception is printed and not returned, so a script that stopped early is noticed only if a
  // lookup below fails.
  for (const std::string& text : texts) PyRun_SimpleString(text.c_str());

  PyObject* name = PyUnicode_FromString("__main__");
  module_ = PyImport_Import(name);
  Py_DECREF(name);
  VELTRIX_CHECK(module_ != nullptr);
  initialize_function_ = PyObject_GetAttrString(module_, "python_initialize");
  VELTRIX_CHECK(initialize_function_ != nullptr);
  finalize_function_ = PyObject_GetAttrString(module_, "python_finalize");
  VELTRIX_CHECK(finalize_function_ != nullptr);
  execute_function_ = PyObject_GetAttrString(module_, "python_execute");
  VELTRIX_CHECK(execute_function_ != nullptr);
  workload_function_ = PyObject_GetAttrString(module_, "python_workload");
  VELTRIX_CHECK(workload_function_ != nullptr);

  PyObject* args = Py_BuildValue("(i)", threads());
  context_ = PyObject_CallObject(initialize_function_, args);
  Py_XDECREF(args);
  if (context_ == nullptr) PyErr_PrintEx(0);
  VELTRIX_CHECK(context_ != nullptr);

  // The sources are turned into Python strings once and shared by all calls. "O" in the argument
  // format adds a reference of its own, so these three stay valid until they are released after
  // the loop.
  PyObject* scripts[3];
  for (int s = 0; s < 3; ++s)
    scripts[s] = PyUnicode_FromStringAndSize(texts[s].data(), static_cast<Py_ssize_t>(texts[s].size()));
  // With 2 threads this makes six calls: index 0 with each of the three scripts, then index 1 with
  // the same three. An exception in one call is printed and the loop carries on.
  for (int i = 0; i < threads(); ++i)
    for (PyObject* script : scripts)
      call_and_forget(execute_function_, Py_BuildValue("(OiO)", context_, i, script));
  for (PyObject* script : scripts) Py_XDECREF(script);

  // Released before the comparison, so a failed check throws without the lock being held.
  PyThreadState* state = lock.release();
  VELTRIX_CHECK(thread_state_ == state);
}

void PythonWorkload::finalize() {
  // PyGILState_Release() needs the state from initialize() to be current and the lock held. The
  // context and function references outlive this call and are dropped in the destructor.
  PyEval_RestoreThread(thread_state_);
  call_and_forget(finalize_function_, Py_BuildValue("(O)", context_));
  PyGILState_Release(gil_state_);
}

void PythonWorkload::reset() {
  VirtualFileSystem* vfs = VirtualFileSystem::instance();
  // Each folder is tested first, so a reset before the first iteration, when there is nothing to
  // remove, does not fail the check.
  if (vfs->exists("/workload/workload/export"))
    VELTRIX_CHECK(base::fs::remove_tree(vfs, "/workload/workload/export"));
  if (vfs->exists("/workload/workload/json"))
    VELTRIX_CHECK(base::fs::remove_tree(vfs, "/workload/workload/json"));
  if (vfs->exists("/workload/workload/markdown"))
    VELTRIX_CHECK(base::fs::remove_tree(vfs, "/workload/workload/markdown"));
}

void PythonWorkload::worker() {
  PyEval_RestoreThread(thread_state_);
  HeldLock lock;
  // The tuple holds its own reference to the context, so dropping the tuple leaves context_ intact
  // for the next iteration.
  PyObject* args = PyTuple_Pack(1, context_);
  PyObject* result = PyObject_CallObject(workload_function_, args);
  Py_XDECREF(args);
  if (PyErr_Occurred() != nullptr) {
    PyErr_PrintEx(0);
    PyErr_Clear();
  }
  // Throws with the lock still held; the guard's destructor gives it back during unwinding.
  VELTRIX_CHECK(result != nullptr);
  Py_DECREF(result);
  PyThreadState* state = lock.release();
  VELTRIX_CHECK(thread_state_ == state);
}

void PythonWorkload::write_outputs() {
  VirtualFileSystem* vfs = VirtualFileSystem::instance();
  bool opened = false;
  for (const std::string& name : export_names(vfs, &opened)) {
    uint8_t digest[20];
    // An unreadable file is logged and left out, and the remaining files are still printed.
    if (!base::fs::sha1_file(vfs, fmt::format("{}/{}", kExport, name), digest)) {
      LOG(ERROR) << fmt::format("Unable to read {}/{}", kExport, name);
      continue;
    }
    std::string line = "{ \"" + escaped(name) + "\", \"";
    // Two digits per byte, so 10 becomes \x0a. Each escape is followed by a backslash or the
    // closing quote, which keeps a hex escape from absorbing further characters.
    for (const uint8_t byte : digest) line += fmt::format("\\x{:02x}", byte);
    line += "\" },\n";
    std::fputs(line.c_str(), stdout);
  }
  std::fflush(stdout);
}

bool PythonWorkload::validate() {
  VirtualFileSystem* vfs = VirtualFileSystem::instance();
  const auto& digests = python_export_digests();
  bool opened = false;
  size_t matched = 0;
  // Stops at the first mismatch, so at most one difference is logged per call.
  for (const std::string& name : export_names(vfs, &opened)) {
    uint8_t digest[20];
    if (!base::fs::sha1_file(vfs, fmt::format("{}/{}", kExport, name), digest)) return false;
    const auto reference = digests.find(name);
    if (reference == digests.end()) {
      LOG(ERROR) << "Unexpected export \"" << escaped(name) << "\"";
      return false;
    }
    for (int i = 0; i < 20; ++i) {
      if (reference->second[i] != digest[i]) {
        LOG(INFO) << fmt::format("{} {}", escaped(name), i);
        LOG(INFO) << fmt::format("{} {}", reference->second[i], digest[i]);
        return false;
      }
    }
    matched += 1;
  }
  // Names within a folder are distinct, so equal counts mean that no expected file is missing: 379
  // matches against 380 digests give false. The flag makes an absent folder fail even against an
  // empty digest table.
  return opened && matched == digests.size();
}

}  // namespace veltrix
