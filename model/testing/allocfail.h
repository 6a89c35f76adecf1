// Memory that runs out on demand. A program linked with this replaces the
// allocation operators: once the calling thread has used up the allocations a
// test allows it, each further one fails (std::bad_alloc, or null for the
// nothrow forms). Other threads allocate as usual. Each thread's bytes are
// counted.
#pragma once

namespace model::testing {

// Allocations the calling thread may still make; negative: no limit.
void SetAllocationAllowance(long allowed);

// The bytes the calling thread has been given by the allocation operators,
// in all (nothing is taken off when they are freed).
unsigned long long AllocatedBytes();

// Limits the calling thread's allocations for its lifetime.
class AllocationAllowance {
  public:
    explicit AllocationAllowance(long allowed) { SetAllocationAllowance(allowed); }
    ~AllocationAllowance() { SetAllocationAllowance(-1); }
    AllocationAllowance(const AllocationAllowance&) = delete;
    AllocationAllowance& operator=(const AllocationAllowance&) = delete;
};

}  // namespace model::testing
