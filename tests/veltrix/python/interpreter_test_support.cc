#include "interpreter_test_support.h"

#include "veltrix/python/cmark_module.h"
#include "veltrix/python/vfs_module.h"

namespace veltrix::python::testing {
namespace {

// An isolated interpreter (no user site, no environment variables), so
// the machine's other Python installations cannot leak in.
class Interpreter : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_EQ(PyImport_AppendInittab("_cmark", PyInit__cmark), 0);
    ASSERT_EQ(PyImport_AppendInittab("_vfs", PyInit__vfs), 0);
    PyConfig config;
    PyConfig_InitIsolatedConfig(&config);
    config.site_import = 0;
    config.write_bytecode = 0;
    // The static interpreter's library stays in its build tree.
    config.module_search_paths_set = 1;
    PyStatus status = PyWideStringList_Append(&config.module_search_paths, VELTRIX_PYTHON_LIBRARY);
    ASSERT_FALSE(PyStatus_Exception(status));
    status = Py_InitializeFromConfig(&config);
    PyConfig_Clear(&config);
    ASSERT_FALSE(PyStatus_Exception(status)) << (status.err_msg ? status.err_msg : "");
    // The tests take the lock per call, from whichever thread runs them.
    main_state_ = PyEval_SaveThread();
  }
  void TearDown() override {
    PyEval_RestoreThread(main_state_);
    Py_FinalizeEx();
  }

 private:
  PyThreadState* main_state_ = nullptr;
};

[[maybe_unused]] ::testing::Environment* const g_interpreter =
    ::testing::AddGlobalTestEnvironment(new Interpreter);

// "<type>: <message>" of the pending exception, which is cleared.
std::string exception_text() {
  PyObject* type;
  PyObject* value;
  PyObject* traceback;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  std::string text = reinterpret_cast<PyTypeObject*>(type)->tp_name;
  if (PyObject* message = value ? PyObject_Str(value) : nullptr) {
    text += std::string(": ") + PyUnicode_AsUTF8(message);
    Py_DECREF(message);
  }
  PyErr_Clear();
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(traceback);
  return text;
}

}  // namespace

std::string run(const std::string& code, PyObject* extra) {
  const PyGILState_STATE gil = PyGILState_Ensure();
  PyObject* globals = PyDict_New();
  PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
  if (extra != nullptr) PyDict_SetItemString(globals, "handle", extra);
  std::string answer;
  PyObject* value = PyRun_String(("import _cmark, _vfs\n" + code).c_str(), Py_file_input, globals, globals);
  if (value == nullptr) {
    answer = exception_text();
  } else {
    Py_DECREF(value);
    PyObject* result = PyDict_GetItemString(globals, "result");  // borrowed
    if (result == nullptr) {
      answer = "<no result>";
    } else if (PyBytes_Check(result)) {
      answer.assign(PyBytes_AS_STRING(result), static_cast<size_t>(PyBytes_GET_SIZE(result)));
    } else if (PyObject* text = PyObject_Str(result)) {
      answer = PyUnicode_AsUTF8(text);
      Py_DECREF(text);
    } else {
      answer = exception_text();
    }
  }
  Py_DECREF(globals);
  PyGILState_Release(gil);
  return answer;
}

}  // namespace veltrix::python::testing

// Read by the sanitizers in the sanitizer build. Python 3.11 leaves the
// dictionaries of its static types behind at finalisation (the _thread
// module's among them); no module of ours makes a type. The interpreter
// has no frame pointers, so only the slow unwinder sees PyType_Ready in
// those allocation stacks.
extern "C" const char* __lsan_default_suppressions() { return "leak:PyType_Ready\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
