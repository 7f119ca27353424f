/*
 * Gives __size_type, from which stddef.h makes size_t; the guard permits repeated includes.
 */
#ifndef _BITS_TYPES_H
#define _BITS_TYPES_H
typedef unsigned long __size_type;
#endif
