/*
 * Compiles from buffers alone and returns sizeof(int), 4 on AArch64.
 */
#include "ltm.h"
#include <stddef.h>

size_t ltm_size(void) { return LTM_SIZE; }
