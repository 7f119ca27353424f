// The worker program: one benchmark invocation from the command line.
#include "interface/console/console_main.h"

int main(int argc, char** argv) { return console::worker_main(argc, argv); }
