// The edge of the system's own code. Whatever the work behind an entry point
// throws (memory or a thread that cannot be had, mostly) ends here, as the
// failure result that entry point answers with: its caller, be it the driver,
// the window manager, the RPC runtime or an outside library, never sees an
// exception.
#pragma once

#include <type_traits>
#include <utility>

namespace model {

template <class Result, class Body>
Result GuardEntry(Result failure, Body&& body) noexcept {
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        return failure;
    }
}

template <class Body>
void GuardEntry(Body&& body) noexcept {
    try {
        std::forward<Body>(body)();
    } catch (...) {
    }
}

// A function of Fn's own signature for the tables of entry points handed to
// a caller: its failure is Failure when one is given, else the zero of its
// result (FALSE, 0, null).
template <auto Fn, auto... Failure>
struct Guarded;

template <class Result, class... Args, Result (*Fn)(Args...), auto... Failure>
struct Guarded<Fn, Failure...> {
    static Result Call(Args... args) noexcept {
        if constexpr (std::is_void_v<Result>) {
            GuardEntry([&] { Fn(args...); });
        } else {
            return GuardEntry(Result{Failure...}, [&] { return Fn(args...); });
        }
    }
};

template <auto Fn, auto... Failure>
inline constexpr auto kGuarded = &Guarded<Fn, Failure...>::Call;

}  // namespace model
