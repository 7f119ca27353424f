/*
 * Signal numbers, handler type and the calls to install and raise.
 */
#ifndef _SIGNAL_H
#define _SIGNAL_H

typedef int sig_atomic_t;
typedef void (*sighandler_t)(int);

/* Special values cast to handler pointers, not callable functions. */
#define SIG_ERR ((sighandler_t)-1)
#define SIG_DFL ((sighandler_t)0)
#define SIG_IGN ((sighandler_t)1)

#define SIGINT 2
#define SIGILL 4
#define SIGABRT 6
#define SIGFPE 8
#define SIGSEGV 11
#define SIGTERM 15

sighandler_t signal(int sig, sighandler_t handler);
int raise(int sig);

#endif
