// Counts the heap a process holds, for benchmarks that compare the peak heap
// of two ways of doing one thing. The counter replaces the C library's
// allocation entry points in the program that links it (every library the
// program uses allocates through it, libcups too) and forwards to the C
// library's own. Counting is off until Start; built only without sanitizers,
// which replace the same entry points.
#pragma once

#include <cstdint>

namespace bench {

// Whether this program counts at all (false in sanitizer builds).
bool HeapCounting();
// Counting from now on, from zero held.
void StartHeapCount();
// The most bytes held at once since StartHeapCount (usable sizes of the
// blocks, as the allocator hands them out).
std::int64_t PeakHeap();

}  // namespace bench
