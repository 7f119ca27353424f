// The worker program: one benchmark invocation from the command line.
#include "interface/console/console_main.h"

int main(int argc, char** argv) { return console::worker_main(argc, argv); }

#if defined(__SANITIZE_ADDRESS__)
// Read by the leak checker of sanitizer builds. The embedded interpreter
// keeps the dictionaries of its static types after finalisation; it has no
// frame pointers, so those stacks show only the library.
extern "C" const char* __lsan_default_suppressions() { return "leak:libpython3.11.so\n"; }
#endif
