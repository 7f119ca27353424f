/*
 * Declares buffered streams, formatted input and output, positioning and pipes. Streams are passed
 * around as pointers to a struct that is left incomplete, so callers cannot look inside or copy
 * one. What fopen returns goes back through fclose, what popen returns through pclose.
 */
#ifndef _STDIO_H
#define _STDIO_H

#include <bits/alltypes.h>
#include <sys/cdefs.h>

typedef struct _FILE FILE;
typedef long fpos_t;

/* Negative, so it differs from every byte value; keep the result of fgetc in an int, or byte 0xff
   may look like the end. */
#define EOF (-1)
#define BUFSIZ 1024
#define FILENAME_MAX 4096
#define FOPEN_MAX 1000
#define L_tmpnam 20
#define TMP_MAX 10000
#define _IOFBF 0
#define _IOLBF 1
#define _IONBF 2
#define SEEK_SET 0
#define SEEK_CUR 1
#define SEEK_END 2

extern FILE *const stdin;
extern FILE *const stdout;
extern FILE *const stderr;
/* Each macro expands to its own name, which is not expanded again, so #ifdef stdin works and the
   variable is still reached. */
#define stdin (stdin)
#define stdout (stdout)
#define stderr (stderr)

FILE *fopen(const char *restrict path, const char *restrict mode);
FILE *freopen(const char *restrict path, const char *restrict mode, FILE *restrict f);
FILE *tmpfile(void);
char *tmpnam(char *buf);
int fclose(FILE *f);
int fflush(FILE *f);
/* Must come after opening and before any other operation on the stream; a caller's buffer has to
   outlive its use. */
int setvbuf(FILE *restrict f, char *restrict buf, int mode, size_t size);
void setbuf(FILE *restrict f, char *restrict buf);
int remove(const char *path);
int rename(const char *from, const char *to);

/* Returns whole items, not bytes: 10 bytes read with size 4 count as 2. */
size_t fread(void *restrict p, size_t size, size_t n, FILE *restrict f);
size_t fwrite(const void *restrict p, size_t size, size_t n, FILE *restrict f);
int fgetc(FILE *f);
int getc(FILE *f);
int getchar(void);
int ungetc(int c, FILE *f);
/* Stores at most n - 1 characters and a terminating zero, keeping the newline if it was reached. */
char *fgets(char *restrict s, int n, FILE *restrict f);
int fputc(int c, FILE *f);
int putc(int c, FILE *f);
int putchar(int c);
int fputs(const char *restrict s, FILE *restrict f);
int puts(const char *s);

int printf(const char *restrict format, ...) __printf_like(1, 2);
int fprintf(FILE *restrict f, const char *restrict format, ...) __printf_like(2, 3);
int sprintf(char *restrict s, const char *restrict format, ...) __printf_like(2, 3);
/* Returns the length the full text would have, so a result of n or more means it was cut. */
int snprintf(char *restrict s, size_t n, const char *restrict format, ...) __printf_like(3, 4);
/* The v forms consume ap; use va_copy first if the arguments are needed again. */
int vprintf(const char *restrict format, __va_list ap);
int vfprintf(FILE *restrict f, const char *restrict format, __va_list ap);
int vsprintf(char *restrict s, const char *restrict format, __va_list ap);
int vsnprintf(char *restrict s, size_t n, const char *restrict format, __va_list ap);
int scanf(const char *restrict format, ...);
int fscanf(FILE *restrict f, const char *restrict format, ...);
int sscanf(const char *restrict s, const char *restrict format, ...);

int fseek(FILE *f, long offset, int whence);
long ftell(FILE *f);
int fseeko(FILE *f, off_t offset, int whence);
off_t ftello(FILE *f);
void rewind(FILE *f);
int fgetpos(FILE *restrict f, fpos_t *restrict pos);
int fsetpos(FILE *f, const fpos_t *pos);

void clearerr(FILE *f);
int feof(FILE *f);
int ferror(FILE *f);
void perror(const char *s);

FILE *popen(const char *command, const char *mode);
int pclose(FILE *f);
int fileno(FILE *f);

#endif
