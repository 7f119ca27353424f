/* Attribute shorthands of the standard headers. */
#ifndef _SYS_CDEFS_H
#define _SYS_CDEFS_H

#define __noreturn_fn __attribute__((__noreturn__))
#define __printf_like(f, a) __attribute__((__format__(__printf__, f, a)))
#define __pure_fn __attribute__((__pure__))

#endif
