/*
 * Adds offsetof and max_align_t to the shared basic types.
 */
#ifndef _STDDEF_H
#define _STDDEF_H

#include <bits/alltypes.h>

#define offsetof(type, member) __builtin_offsetof(type, member)

typedef struct {
  long long __ll __attribute__((__aligned__(8)));
  long double __ld __attribute__((__aligned__(16)));
} max_align_t;

#endif
