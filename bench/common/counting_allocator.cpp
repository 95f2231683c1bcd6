/*
 * Puts counting versions of the C allocation functions, and of global new and delete, in front of
 * glibc's allocator. Each request raises a process-wide atomic total and a per-thread one, then
 * goes on to glibc; operator new is counted once, inside malloc. Requests count even when they
 * fail and frees do not count, so a caller compares readings taken before and after the work.
 */
#include "counting_allocator.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

extern "C" {
// glibc's own entry points: calling malloc from its replacement below would recurse without end.
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* pointer);
}

namespace {

std::atomic<std::uint64_t> g_allocations{0};
// A plain thread-local of the executable: the C library keeps it in static TLS, so reaching it
// never allocates.
thread_local std::uint64_t t_allocations = 0;

void CountAllocation() {
    // Relaxed order is enough, as the total orders no other memory access.
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    ++t_allocations;
}

}  // namespace

extern "C" {
void* malloc(std::size_t size) noexcept {
    CountAllocation();
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) noexcept {
    CountAllocation();
    return __libc_calloc(count, size);
}
void* realloc(void* pointer, std::size_t size) noexcept {
    // One allocation is counted even when the block is resized in place.
    CountAllocation();
    return __libc_realloc(pointer, size);
}
void* memalign(std::size_t alignment, std::size_t size) noexcept {
    CountAllocation();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
    CountAllocation();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept {
    CountAllocation();
    void* pointer = __libc_memalign(alignment, size);
    if (pointer == nullptr) {
        // The error is the return value; *out stays untouched.
        return ENOMEM;
    }
    *out = pointer;
    return 0;
}
void free(void* pointer) noexcept {
    __libc_free(pointer);
}
}

void* operator new(std::size_t size) {
    // malloc(0) may return null, which would look like a failure here, so 0 asks for one byte.
    if (void* pointer = std::malloc(size == 0 ? 1 : size)) {
        return pointer;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void operator delete(void* pointer) noexcept {
    std::free(pointer);
}
void operator delete[](void* pointer) noexcept {
    std::free(pointer);
}
void operator delete(void* pointer, std::size_t) noexcept {
    std::free(pointer);
}
void operator delete[](void* pointer, std::size_t) noexcept {
    std::free(pointer);
}

namespace varnok::bench {

std::uint64_t AllocationsInAll() {
    return g_allocations.load();
}

std::uint64_t AllocationsOnThisThread() {
    return t_allocations;
}

bool AllocationCounterCounts() {
    const std::uint64_t all_before = AllocationsInAll();
    const std::uint64_t mine_before = AllocationsOnThisThread();
    // The volatile pointers keep the compiler from removing allocations whose results go unused.
    void* volatile from_malloc = std::malloc(24);
    std::free(from_malloc);
    int* volatile from_new = new int[6];
    delete[] from_new;
    char* volatile from_libc = strdup("VARNOK");
    std::free(from_libc);
    // At least 3, not exactly 3: other threads may add to the total meanwhile.
    return AllocationsInAll() - all_before >= 3 && AllocationsOnThisThread() - mine_before >= 3;
}

}  // namespace varnok::bench
