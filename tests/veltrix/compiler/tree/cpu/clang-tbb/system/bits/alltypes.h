#ifndef _BITS_ALLTYPES_H
#define _BITS_ALLTYPES_H
#include <bits/types.h>
#endif
