// How the program gives freed memory back to the system. glibc keeps what a
// thread frees in that thread's arena, and each time a large block is freed
// it raises the size from which it maps blocks of their own, so one large
// answer built on each worker would stay resident in every arena for good.
#pragma once

#include <cstddef>

namespace norvo {

// From this size an answer counts as large: its job ends by giving the freed
// heap back.
inline constexpr std::size_t kLargeAnswerBytes = std::size_t{1} << 20;

// Called once at start, before any thread: large blocks are always mapped on
// their own, so freeing one unmaps it.
void configure_allocator();

// Gives the free pages of every arena back to the system.
void release_freed_memory();

}  // namespace norvo
