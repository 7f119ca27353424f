/* Compiled through remapped buffers only: every include below exists
   nowhere on disk while the test compiles it. */
#include <stddef.h>
#include <sys/config.h>
#include "lua.h"

static lua_Integer sum(const lua_Integer* values, size_t count) {
  lua_Integer total = 0;
  for (size_t i = 0; i < count; ++i) total += values[i];
  return total;
}

int main(void) {
  static const lua_Integer values[] = {1, 2, 3, LUAI_MAXINT};
  return (int)(sum(values, sizeof values / sizeof values[0]) & 0x7f) + SYS_CONFIG_BITS;
}
