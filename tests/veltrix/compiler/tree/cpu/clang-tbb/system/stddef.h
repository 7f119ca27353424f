/*
 * Makes size_t from __size_type, so bits/types.h has to come first.
 */
#ifndef _STDDEF_H
#define _STDDEF_H
#include <bits/types.h>
typedef __size_type size_t;
#endif
