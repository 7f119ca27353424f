/*
 * Returns LUAI_MAXINT; the include search must reach the parent directory.
 */
#include "llimits.h"

int lnested_limit(void) { return LUAI_MAXINT; }
