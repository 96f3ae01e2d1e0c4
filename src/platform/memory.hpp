#pragma once
// Memory straight from the system, for buffers that must go back to it when they are done, and
// the allocator's tuning for blocks of that size.

#include <cstddef>

namespace memory {

// Zeroed anonymous memory of `size` bytes, private to this process; nullptr when it cannot be
// had. With `lazily` no swap is reserved for it: pages are taken as they are first written.
void* map(std::size_t size, bool lazily = false);
void unmap(void* p, std::size_t size);
// How many of the bytes of a mapped range are in memory now (all of it when it cannot be asked).
std::size_t resident(const void* p, std::size_t size);
// Blocks of at least `bytes` are mapped and unmapped by themselves rather than kept in an arena.
void map_blocks_from(std::size_t bytes);
// Gives what the arenas hold free back to the system.
void trim();

} // namespace memory
