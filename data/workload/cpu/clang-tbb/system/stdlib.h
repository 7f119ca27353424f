/*
 * Declares number parsing, allocation, process control, searching and sorting, and integer
 * helpers. Memory from malloc, calloc or realloc is released with free.
 */
#ifndef _STDLIB_H
#define _STDLIB_H

#include <bits/alltypes.h>
#include <sys/cdefs.h>

#define EXIT_SUCCESS 0
#define EXIT_FAILURE 1
#define RAND_MAX 0x7fffffff

typedef struct { int quot, rem; } div_t;
typedef struct { long quot, rem; } ldiv_t;

double atof(const char *s);
/* Cannot report bad input; strtol can, through its end pointer and errno. */
int atoi(const char *s);
long atol(const char *s);
double strtod(const char *restrict s, char **restrict end);
float strtof(const char *restrict s, char **restrict end);
long double strtold(const char *restrict s, char **restrict end);
long strtol(const char *restrict s, char **restrict end, int base);
unsigned long strtoul(const char *restrict s, char **restrict end, int base);
long long strtoll(const char *restrict s, char **restrict end, int base);
unsigned long long strtoull(const char *restrict s, char **restrict end, int base);

int rand(void);
void srand(unsigned seed);

void *malloc(size_t size);
void *calloc(size_t count, size_t size);
/* On failure returns null and leaves the old block allocated, so keep the old pointer until the
   result is checked. */
void *realloc(void *p, size_t size);
void free(void *p);

void abort(void) __noreturn_fn;
void exit(int status) __noreturn_fn;
void _Exit(int status) __noreturn_fn;
int atexit(void (*fn)(void));
char *getenv(const char *name);
int system(const char *command);
/* Replaces the trailing XXXXXX in place, so the pattern must be writable. */
int mkstemp(char *pattern);

/* The array must already be sorted in the order compare defines. */
void *bsearch(const void *key, const void *base, size_t n, size_t size,
              int (*compare)(const void *, const void *));
void qsort(void *base, size_t n, size_t size, int (*compare)(const void *, const void *));

int abs(int x);
/* The most negative value has no positive counterpart, so its result is undefined. */
long labs(long x);
div_t div(int a, int b);
ldiv_t ldiv(long a, long b);

#endif
