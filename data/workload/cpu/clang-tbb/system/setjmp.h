#ifndef _SETJMP_H
#define _SETJMP_H

#include <sys/cdefs.h>

/* The callee-saved registers, frame and stack of AArch64 and a signal mask. */
typedef unsigned long jmp_buf[32];
typedef unsigned long sigjmp_buf[33];

int setjmp(jmp_buf env) __attribute__((__returns_twice__));
void longjmp(jmp_buf env, int value) __noreturn_fn;
int _setjmp(jmp_buf env) __attribute__((__returns_twice__));
void _longjmp(jmp_buf env, int value) __noreturn_fn;

#endif
