// SQLite's memory routines, served by the program's allocator.
#pragma once

#include <sqlite3.h>

namespace console {

// The record handed to sqlite3_config(SQLITE_CONFIG_MALLOC): malloc, free,
// realloc and malloc_usable_size of the program's allocator, a round-up to
// at least 8 bytes, an init that succeeds and a shutdown that does nothing.
const sqlite3_mem_methods& sqlite_memory_methods();

}  // namespace console
