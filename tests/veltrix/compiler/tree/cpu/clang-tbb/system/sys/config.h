/*
 * Supplies SYS_CONFIG_BITS, added by main in lcode.c to its masked sum: 5 + 64 = 69.
 */
#ifndef _SYS_CONFIG_H
#define _SYS_CONFIG_H
#define SYS_CONFIG_BITS 64
#endif
