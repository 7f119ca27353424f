/*
 * Stops at this include, which resolves to nothing, before reaching the declaration.
 */
#include "lmissing.h"
int lparser;
