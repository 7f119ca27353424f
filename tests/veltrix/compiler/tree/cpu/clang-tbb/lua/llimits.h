/*
 * Supplies LUAI_MAXINT, which lua.h passes on and sub/lnested.c includes directly.
 */
#ifndef llimits_h
#define llimits_h
#define LUAI_MAXINT 2147483647
#endif
