/*
 * Exposes the process-wide virtual file system to Python as plain module functions. They parse
 * their arguments, then do the file-system work inside guarded(), which turns C++ exceptions into
 * Python errors. Open files and directories travel as named capsules: wrap() hands over the raw
 * pointer, later calls check the name when they unwrap it, and the capsule's destructor deletes
 * the object. Only vfs_read releases the interpreter lock, around the read itself, and takes
 * g_read_mutex in its place.
 */
#include "veltrix/python/vfs_module.h"

#include <climits>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "base/fs/file_system.h"
#include "base/fs/virtual_file_system.h"
#include "base/memory.h"

namespace {

using base::fs::Directory;
using base::fs::DirectoryEntry;
using base::fs::File;
using base::fs::FileSystem;
using base::fs::VirtualFileSystem;

// A capsule stores this pointer, not a copy of the text, so the name needs static storage.
// PyCapsule_GetPointer compares the name on unwrapping, which keeps a directory handle from being
// cast to File.
constexpr char kFileCapsule[] = "_VFSFile";

// Archive files share the archive's one read position and take no lock of
// their own; with the interpreter lock released for the read, nothing else
// would keep two threads from interleaving their seeks and reads. FAT
// volumes lock anyway, so one lock for every read costs nothing more.
std::mutex g_read_mutex;
constexpr char kDirectoryCapsule[] = "_VFSDirectory";

// Runs a module function's body. A C++ exception must not unwind through
// the interpreter's C frames, so it becomes a Python exception here.
template <typename Body>
PyObject* guarded(Body body) {
  // A null result with a Python error already set passes through unchanged. bad_alloc derives from
  // std::exception, so its handler has to come first or it would surface as RuntimeError.
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
    return nullptr;
  }
}

VirtualFileSystem& vfs() { return *VirtualFileSystem::instance(); }

void delete_file(PyObject* capsule) {
  delete static_cast<File*>(PyCapsule_GetPointer(capsule, kFileCapsule));
}

void delete_directory(PyObject* capsule) {
  delete static_cast<Directory*>(PyCapsule_GetPointer(capsule, kDirectoryCapsule));
}

// A capsule owning `object`; on failure the object is deleted.
template <typename T>
PyObject* wrap(T* object, const char* name, PyCapsule_Destructor destructor) {
  PyObject* capsule = PyCapsule_New(object, name, destructor);
  if (capsule == nullptr) delete object;
  return capsule;
}

// The path argument of a one-path function as a string; false with the
// argument error set.
bool path_argument(PyObject* args, std::string* path) {
  const char* text;
  if (!PyArg_ParseTuple(args, "s", &text)) return false;
  *path = text;
  return true;
}

// PyErr_Format always returns null, so callers can return this result directly.
PyObject* missing_file(const std::string& path) {
  return PyErr_Format(PyExc_OSError, "%s: No such file or directory", path.c_str());
}

PyObject* vfs_open(PyObject*, PyObject* args) {
  const char* path_text;
  const char* mode;
  if (!PyArg_ParseTuple(args, "ss", &path_text, &mode)) return nullptr;
  const std::string path = path_text;
  return guarded([&]() -> PyObject* {
    const unsigned how = mode[0] == 'r' ? FileSystem::kRead : FileSystem::kRead | FileSystem::kWrite;
    File* file = vfs().open(path, how);
    if (file == nullptr) return missing_file(path);
    return wrap(file, kFileCapsule, delete_file);
  });
}

// close and dir_close: the handle closes when the capsule is destroyed.
PyObject* vfs_close(PyObject*, PyObject* args) {
  PyObject* handle;
  if (!PyArg_ParseTuple(args, "O", &handle)) return nullptr;
  Py_RETURN_NONE;
}

// exists, is_dir and is_file: a query of the router answered as a bool.
template <bool (VirtualFileSystem::*query)(const std::string&)>
PyObject* vfs_query(PyObject*, PyObject* args) {
  std::string path;
  if (!path_argument(args, &path)) return nullptr;
  return guarded([&] { return PyBool_FromLong((vfs().*query)(path)); });
}

PyObject* vfs_mode(PyObject*, PyObject* args) {
  std::string path;
  if (!path_argument(args, &path)) return nullptr;
  return guarded([&] { return PyLong_FromUnsignedLong(vfs().mode(path)); });
}

PyObject* vfs_read(PyObject*, PyObject* args) {
  PyObject* handle;
  int count;
  if (!PyArg_ParseTuple(args, "Oi", &handle, &count)) return nullptr;
  auto* file = static_cast<File*>(PyCapsule_GetPointer(handle, kFileCapsule));
  if (file == nullptr) return nullptr;
  return guarded([&]() -> PyObject* {
    // A position past the end (a seek beyond it) leaves nothing to read.
    int remaining = file->size() - file->tell();
    if (remaining < 0) remaining = 0;
    // Clamps the request to what is left: with 10 bytes, position 8 and count 5, remaining is 2
    // and 2 bytes are requested. A count of -2 is neither -1 nor above remaining, so it passes
    // both branches and reaches the negative check below.
    if (count == -1 || count > remaining) {
      count = remaining;
      if (remaining == 0) return PyBytes_FromStringAndSize(nullptr, 0);
    } else if (count == 0) {
      return PyBytes_FromStringAndSize(nullptr, 0);
    }
    if (count < 0) return PyErr_Format(PyExc_MemoryError, "Out of memory");
    std::unique_ptr<char, base::detail::Deleter> buffer;
    // Caught here rather than in guarded(), whose PyErr_NoMemory would raise MemoryError without
    // this text.
    try {
      buffer.reset(static_cast<char*>(base::detail::alloc(static_cast<size_t>(count))));
    } catch (const std::bad_alloc&) {
      return PyErr_Format(PyExc_MemoryError, "Out of memory");
    }
    int got = 0;
    std::exception_ptr failure;
    // The buffer is plain heap memory, not a Python object, so it can be filled while other Python
    // threads run. Nothing before Py_END_ALLOW_THREADS may call the Python API.
    Py_BEGIN_ALLOW_THREADS
    try {
      // Taken after the interpreter lock is released and dropped before that lock is taken back,
      // so no reader waits for one while holding the other.
      std::lock_guard<std::mutex> lock(g_read_mutex);
      got = file->read(buffer.get(), count);
    } catch (...) {
      // An exception leaving this block directly would skip Py_END_ALLOW_THREADS and reach
      // guarded() without the interpreter lock, which setting a Python error requires. It is
      // stored and rethrown once the lock is held again.
      failure = std::current_exception();
    }
    Py_END_ALLOW_THREADS
    if (failure) std::rethrow_exception(failure);
    return PyBytes_FromStringAndSize(buffer.get(), got < 0 ? 0 : got);
  });
}

PyObject* vfs_write(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  // METH_FASTCALL passes a bare argument array, so the count must be checked before args[0] and
  // args[1] are touched.
  if (nargs != 2) {
    return PyErr_Format(PyExc_TypeError, "write() takes exactly 2 arguments (%zd given)", nargs);
  }
  auto* file = static_cast<File*>(PyCapsule_GetPointer(args[0], kFileCapsule));
  if (file == nullptr) return nullptr;
  Py_buffer view;
  if (PyObject_GetBuffer(args[1], &view, PyBUF_SIMPLE) != 0) return nullptr;
  // The file system counts in int: a longer write would be cut short
  // silently and report a wrong count.
  if (view.len > INT_MAX) {
    PyBuffer_Release(&view);
    return PyErr_Format(PyExc_OverflowError, "write() of %zd bytes: at most %d bytes at once",
                        view.len, INT_MAX);
  }
  // guarded() hands back null for a translated exception, so the release below still runs and the
  // exporter's buffer does not stay held.
  PyObject* result = guarded(
      [&] { return PyLong_FromLong(file->write(view.buf, static_cast<int>(view.len))); });
  PyBuffer_Release(&view);
  return result;
}

PyObject* vfs_dir_open(PyObject*, PyObject* args) {
  std::string path;
  if (!path_argument(args, &path)) return nullptr;
  return guarded([&]() -> PyObject* {
    Directory* directory = vfs().open_directory(path);
    if (directory == nullptr) {
      PyErr_SetString(PyExc_OSError, "No such file or directory");
      return nullptr;
    }
    return wrap(directory, kDirectoryCapsule, delete_directory);
  });
}

PyObject* vfs_dir_create(PyObject*, PyObject* args) {
  std::string path;
  if (!path_argument(args, &path)) return nullptr;
  return guarded([&]() -> PyObject* {
    if (!vfs().create_directory(path)) {
      PyErr_SetString(PyExc_OSError, "Cannot create directory");
      return nullptr;
    }
    Py_RETURN_NONE;
  });
}

PyObject* vfs_dir_list(PyObject*, PyObject* args) {
  PyObject* handle;
  if (!PyArg_ParseTuple(args, "O", &handle)) return nullptr;
  auto* directory = static_cast<Directory*>(PyCapsule_GetPointer(handle, kDirectoryCapsule));
  if (directory == nullptr) return nullptr;
  // Created outside the body so that the one exit below can drop it, whether the body returned
  // null or threw.
  PyObject* names = PyList_New(0);
  if (names == nullptr) return nullptr;
  PyObject* result = guarded([&]() -> PyObject* {
    while (DirectoryEntry* entry = directory->next()) {
      const std::string name = entry->name();
      if (name == "." || name == "..") continue;
      // Names are decoded as strict UTF-8; an invalid one raises UnicodeDecodeError and the whole
      // list is given up.
      PyObject* item = PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size()));
      if (item == nullptr) return nullptr;
      // The list takes its own reference, so this one is dropped whether or not the append worked.
      const int appended = PyList_Append(names, item);
      Py_DECREF(item);
      if (appended != 0) return nullptr;
    }
    return names;
  });
  if (result == nullptr) Py_DECREF(names);
  return result;
}

PyObject* vfs_file_size(PyObject*, PyObject* args) {
  std::string path;
  if (!path_argument(args, &path)) return nullptr;
  return guarded([&]() -> PyObject* {
    if (!vfs().is_file(path)) return PyErr_Format(PyExc_OSError, "%s: Not a file", path.c_str());
    std::unique_ptr<File> file(vfs().open(path, FileSystem::kRead));
    if (!file) return missing_file(path);
    return PyLong_FromLong(file->size());
  });
}

// vfs_write has the fast-call signature, so it is cast through a generic function pointer to fit
// the PyCFunction field. METH_FASTCALL makes the interpreter call it with its real type: flag and
// signature must change together. The all-null entry ends the table.
PyMethodDef g_methods[] = {
    {"open", vfs_open, METH_VARARGS, "Open a file"},
    {"close", vfs_close, METH_VARARGS, "Close a file"},
    {"exists", vfs_query<&VirtualFileSystem::exists>, METH_VARARGS, "Check if path exists"},
    {"mode", vfs_mode, METH_VARARGS, ""},
    {"is_dir", vfs_query<&VirtualFileSystem::is_directory>, METH_VARARGS,
     "Check if path is a directory"},
    {"is_file", vfs_query<&VirtualFileSystem::is_file>, METH_VARARGS, "Check if path is a file"},
    {"read", vfs_read, METH_VARARGS, "Read bytes from a file"},
    {"write", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(vfs_write)), METH_FASTCALL, ""},
    {"dir_open", vfs_dir_open, METH_VARARGS, "Open a directory"},
    {"dir_create", vfs_dir_create, METH_VARARGS, "Create a directory"},
    {"dir_list", vfs_dir_list, METH_VARARGS, "Read a directory contents"},
    {"dir_close", vfs_close, METH_VARARGS, "Close a directory"},
    {"file_size", vfs_file_size, METH_VARARGS, "Get size of file"},
    {nullptr, nullptr, 0, nullptr},
};

// Declares that interpreters with their own lock may load the module. Their locks do not exclude
// one another, but g_read_mutex is a process-wide static and still serialises reads across them.
PyModuleDef_Slot g_slots[] = {
    {Py_mod_multiple_interpreters, Py_MOD_PER_INTERPRETER_GIL_SUPPORTED},
    {0, nullptr},
};

PyModuleDef g_module = {
    PyModuleDef_HEAD_INIT, "_vfs", nullptr, 0, g_methods, g_slots, nullptr, nullptr, nullptr,
};

}  // namespace

extern "C" PyObject* PyInit__vfs(void) { return PyModuleDef_Init(&g_module); }
