/*
 * Calendar and processor time; broken-down time travels in struct tm.
 */
#ifndef _TIME_H
#define _TIME_H

#include <bits/alltypes.h>

#define CLOCKS_PER_SEC 1000000L

struct tm {
  int tm_sec;
  int tm_min;
  int tm_hour;
  int tm_mday;
  /* Counts from 0, so January is 0. */
  int tm_mon;
  /* Years since 1900: 2000 is stored as 100. */
  int tm_year;
  int tm_wday;
  int tm_yday;
  int tm_isdst;
  long tm_gmtoff;
  const char *tm_zone;
};

clock_t clock(void);
time_t time(time_t *t);
double difftime(time_t end, time_t start);
/* Reads local time and normalises the fields in place. */
time_t mktime(struct tm *tm);
size_t strftime(char *restrict s, size_t n, const char *restrict format,
                const struct tm *restrict tm);
/* The result may be overwritten by later calls; the _r forms fill the caller's struct. */
struct tm *gmtime(const time_t *t);
struct tm *localtime(const time_t *t);
struct tm *gmtime_r(const time_t *restrict t, struct tm *restrict tm);
struct tm *localtime_r(const time_t *restrict t, struct tm *restrict tm);
char *asctime(const struct tm *tm);
char *ctime(const time_t *t);

#endif
