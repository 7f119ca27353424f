/*
 * Hands back its argument unchanged, using the lua_Integer that lua.h supplies.
 */
#include "lua.h"

lua_Integer lapi_identity(lua_Integer value) { return value; }
