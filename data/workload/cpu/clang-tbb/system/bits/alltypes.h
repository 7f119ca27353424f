/* The types that several standard headers share, for AArch64 LP64. */
#ifndef _BITS_ALLTYPES_H
#define _BITS_ALLTYPES_H

typedef __SIZE_TYPE__ size_t;
typedef long ssize_t;
typedef __PTRDIFF_TYPE__ ptrdiff_t;
typedef __WCHAR_TYPE__ wchar_t;
typedef long off_t;
typedef long time_t;
typedef long clock_t;
typedef __builtin_va_list __va_list;

#define NULL ((void *)0)

#endif
