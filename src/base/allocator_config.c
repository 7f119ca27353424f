/* jemalloc reads its options from this symbol at start-up. Large blocks
 * (workload buffers up to 96 MiB) stay in the regular arenas, and four
 * arenas bound the memory that idle threads keep. */
#ifndef VELTRIX_SYSTEM_ALLOCATOR
const char* malloc_conf = "oversize_threshold:100663296,narenas:4";
#endif
