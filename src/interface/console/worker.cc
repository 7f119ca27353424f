// The worker program: one benchmark invocation from the command line.
#include "interface/console/console_main.h"

int main(int argc, char** argv) { return console::worker_main(argc, argv); }

#if defined(__SANITIZE_ADDRESS__)
// Read by the leak checker of sanitizer builds. The embedded interpreter
// keeps the dictionaries of its static types, and objects of the
// interpreters it started, after finalisation.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:Py_InitializeFromConfig\nleak:Py_NewInterpreterFromConfig\nleak:PyType_Ready\n";
}
#endif
