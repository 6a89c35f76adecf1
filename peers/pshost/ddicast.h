// DDI functions travel in DRVFN tables as one pointer type; each is cast
// there and back through void (*)(), the one function type a cast between
// function types may pass through unremarked.
#pragma once

#include "platform/print/ddi.h"

namespace peers {

template <class F>
PFN ToPfn(F f) {
    return reinterpret_cast<PFN>(reinterpret_cast<void (*)()>(f));
}

template <class F>
F FromPfn(PFN f) {
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(f));
}

}  // namespace peers
