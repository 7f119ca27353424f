/*
 * Defines lua_Integer and passes on LUAI_MAXINT by including llimits.h.
 */
#ifndef lua_h
#define lua_h
#include "llimits.h"
/* Wide enough for the sum in lcode.c: 1 + 2 + 3 + 2147483647 = 2147483653 exceeds a 32-bit int. */
typedef long long lua_Integer;
#endif
