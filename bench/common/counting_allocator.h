// Heap allocations counted for the benchmarks that must show none. Linking counting_allocator.cpp
// replaces the C allocator for the whole process (malloc, calloc, realloc, the aligned variants;
// operator new goes through malloc), so every allocation is seen, whoever makes it.
#ifndef VARNOK_BENCH_COUNTING_ALLOCATOR_H
#define VARNOK_BENCH_COUNTING_ALLOCATOR_H

#include <cstdint>

namespace varnok::bench {

// Allocations by every thread of the process since it started.
std::uint64_t AllocationsInAll();
// Allocations by the calling thread since it started.
std::uint64_t AllocationsOnThisThread();
// Whether the counter sees a malloc, a new and a malloc inside the C library, on this thread
// and in all. A benchmark checks this before it trusts a count of 0.
bool AllocationCounterCounts();

}  // namespace varnok::bench

#endif
