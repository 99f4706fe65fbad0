#include "core/memory.h"

#include <malloc.h>

namespace norvo {

namespace {
// Blocks from this size are mapped on their own. Setting it fixes it: glibc
// no longer raises it after a large block is freed.
constexpr int kMapOnTheirOwnBytes = 256 * 1024;
}  // namespace

void configure_allocator() { mallopt(M_MMAP_THRESHOLD, kMapOnTheirOwnBytes); }

void release_freed_memory() { malloc_trim(0); }

}  // namespace norvo
