// A process-wide holder built while memory runs out: one whose mutex could
// not be made is never kept, so the next call builds one that locks.
#include <gtest/gtest.h>

#include "model/locks.h"
#include "model/testing/allocfail.h"

namespace model {
namespace {

struct Counter {
    int uses = 0;
};

Syncher<Counter>* GetCounter() {
    static constinit HolderSite<Syncher<Counter>> site;
    return site.Get([] { return NewSyncher<Counter>(); });
}

TEST(HolderAlloc, AHolderBuiltShortOfMemoryIsBuiltAgainWhole) {
    bool whole = false;
    // Allowances from none at all to enough for the whole holder.
    for (long allowed = 0; !whole && allowed < 1000; ++allowed) {
        SCOPED_TRACE(allowed);
        {
            const testing::AllocationAllowance limit(allowed);
            whole = GetCounter() != nullptr;
        }
        Syncher<Counter>* holder = GetCounter();
        ASSERT_NE(holder, nullptr);
        Counter* counter = holder->Lock();
        EXPECT_NE(counter, nullptr);
        holder->Unlock(counter);
        DestroyProcessHolders();
    }
    EXPECT_TRUE(whole);
}

}  // namespace
}  // namespace model
