/*
 * Asks for a host file by absolute path, which must fail.
 */
#include </usr/include/stdc-predef.h>

/* The macro comes from that header, so reaching it would compile. */
long host_read(void) { return __STDC_ISO_10646__; }
