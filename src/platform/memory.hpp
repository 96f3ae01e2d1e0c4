#pragma once
// Memory straight from the system, for buffers that must go back to it when they are done, and
// the allocator's tuning for blocks of that size.

#include <cstddef>
#include <new>

namespace memory {

// Zeroed anonymous memory of `size` bytes, private to this process; nullptr when it cannot be
// had. With `lazily` no swap is reserved for it: pages are taken as they are first written.
void* map(std::size_t size, bool lazily = false);
void unmap(void* p, std::size_t size);
// An allocator of memory from map, given back by unmap. A buffer of a long line's size from malloc
// would, once freed, stay in the thread's arena, so each pool thread that ever read a long line
// would go on holding as much.
template <class T> struct MappedAllocator {
    using value_type = T;
    MappedAllocator() = default;
    template <class U> MappedAllocator(const MappedAllocator<U>&) {}
    T* allocate(std::size_t n) {
        void* p = map(n * sizeof(T));
        if (!p)
            throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t n) { unmap(p, n * sizeof(T)); }
    template <class U> bool operator==(const MappedAllocator<U>&) const { return true; }
};
// How many of the bytes of a mapped range are in memory now (all of it when it cannot be asked).
std::size_t resident(const void* p, std::size_t size);
// Blocks of at least `bytes` are mapped and unmapped by themselves rather than kept in an arena.
void map_blocks_from(std::size_t bytes);
// Gives what the arenas hold free back to the system.
void trim();

} // namespace memory
