// The worker program: one benchmark invocation from the command line.
#include "interface/console/console_main.h"

int main(int argc, char** argv) { return console::worker_main(argc, argv); }

#if defined(__SANITIZE_ADDRESS__)
// Read by the leak checker of sanitizer builds. The embedded interpreter
// keeps the dictionaries of its static types, and objects of the
// interpreters it started, after finalisation: what it allocated through
// its raw-domain routines (its own, or ours once the set-up ran).
extern "C" const char* __lsan_default_suppressions() {
  return "leak:_PyMem_Raw\nleak:python_raw_\nleak:PyType_Ready\nleak:arena_map_mark_used\n"
         "leak:allocate_from_new_pool\nleak:_PyXI_FillNamespaceFromDict\n";
}
#endif
