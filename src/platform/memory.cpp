/*
 * Thin wrappers over Linux mappings and glibc's heap controls, which keep no state: the caller
 * must hand unmap and resident the size it gave map.
 */
#include "platform/memory.hpp"

#include <algorithm>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace memory {

void* map(std::size_t size, bool lazily) {
    int flags = MAP_PRIVATE | MAP_ANONYMOUS | (lazily ? MAP_NORESERVE : 0);
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, flags, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

void unmap(void* p, std::size_t size) {
    if (p)
        ::munmap(p, size);
}

std::size_t resident(const void* p, std::size_t size) {
    auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // One byte per page, rounded up: with 4096-byte pages, 5000 bytes need 2 entries.
    std::vector<unsigned char> pages((size + page - 1) / page);
    if (::mincore(const_cast<void*>(p), size, pages.data()) != 0)
        return size;
    auto count = static_cast<std::size_t>(
        std::count_if(pages.begin(), pages.end(), [](unsigned char c) { return c & 1; }));
    // The last page may reach past the range: 2 resident pages make 8192, cut to 5000.
    return std::min(size, count * page);
}

void map_blocks_from(std::size_t bytes) {
    ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(bytes));
}

void trim() {
    ::malloc_trim(0);
}

} // namespace memory
