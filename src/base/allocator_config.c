/* jemalloc reads its options from this symbol at start-up. Large blocks
 * (workload buffers up to 96 MiB) stay in the regular arenas, and four
 * arenas bound the memory that idle threads keep. Freed pages are never
 * returned by decay: a workload that frees and allocates its buffers every
 * iteration gets the same pages back instead of faulting fresh ones in, and
 * the harness's purge between workloads gives them all back. */
#ifndef VELTRIX_SYSTEM_ALLOCATOR
const char* malloc_conf = "oversize_threshold:100663296,narenas:4,dirty_decay_ms:-1,muzzy_decay_ms:-1";
#endif
