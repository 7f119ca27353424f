/*
 * Declares raw memory operations, which take a length, and string operations, most of which rely
 * on a terminating zero.
 */
#ifndef _STRING_H
#define _STRING_H

#include <bits/alltypes.h>

void *memcpy(void *restrict dst, const void *restrict src, size_t n);
/* Allows overlapping ranges, which memcpy does not. */
void *memmove(void *dst, const void *src, size_t n);
void *memset(void *dst, int c, size_t n);
int memcmp(const void *a, const void *b, size_t n);
void *memchr(const void *s, int c, size_t n);

char *strcpy(char *restrict dst, const char *restrict src);
/* Writes no terminator when src has n or more characters, and pads with zeros when it is shorter. */
char *strncpy(char *restrict dst, const char *restrict src, size_t n);
char *strcat(char *restrict dst, const char *restrict src);
char *strncat(char *restrict dst, const char *restrict src, size_t n);
int strcmp(const char *a, const char *b);
int strncmp(const char *a, const char *b, size_t n);
int strcoll(const char *a, const char *b);
size_t strxfrm(char *restrict dst, const char *restrict src, size_t n);
char *strchr(const char *s, int c);
char *strrchr(const char *s, int c);
size_t strcspn(const char *s, const char *reject);
size_t strspn(const char *s, const char *accept);
char *strpbrk(const char *s, const char *accept);
char *strstr(const char *haystack, const char *needle);
/* Writes zeros into s and remembers its place between calls; pass null to continue. */
char *strtok(char *restrict s, const char *restrict delim);
size_t strlen(const char *s);
char *strerror(int errnum);

#endif
