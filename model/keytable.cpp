/*
 * Finds a predefined key's row by subtracting the first id from the requested one; a compile-time
 * check that rows sit densely in id order makes that subtraction valid.
 */
#include "model/keytable.h"

namespace model {
namespace {

constexpr bool RowsAreDense() {
    for (int r = 0; r < kPredefinedKeyCount; ++r)
        if (kPredefinedKeyRows[r].id != kFirstPredefinedKey + r) return false;
    return true;
}
static_assert(RowsAreDense(), "row r carries id 5000 + r");

}  // namespace

const PredefinedKeyRow* FindPredefinedKey(std::int32_t id) {
    // Ids outside the table's range return null before any indexing.
    if (id < kFirstPredefinedKey || id > kLastPredefinedKey) return nullptr;
    const PredefinedKeyRow& row = kPredefinedKeyRows[id - kFirstPredefinedKey];
    return row.id == id ? &row : nullptr;
}

const PredefinedKeyRow* PredefinedKeyTable() {
    return kPredefinedKeyRows;
}

}  // namespace model
