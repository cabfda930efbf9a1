// One owner for whatever a platform hands out and wants back exactly once: a handle, a reference,
// an allocation. Portable: each back end names its own resources by traits, e.g.
//
//   struct KernelHandleTraits {
//       using Type = HANDLE;
//       static Type Empty() noexcept { return nullptr; }
//       static void Release(Type handle) noexcept { ::CloseHandle(handle); }
//   };
//   using UniqueKernelHandle = tk::Unique<KernelHandleTraits>;
//
// The empty value is the traits' own (null for most, INVALID_HANDLE_VALUE or -1 for some), and
// an empty owner releases nothing.
#pragma once

#include <utility>

namespace tk {

// Traits for the usual case: a value of type T that is empty when T{} and given back with Free.
template <class T, auto Free>
struct ReleasedWith {
    using Type = T;
    static constexpr Type Empty() noexcept { return Type{}; }
    static void Release(Type value) noexcept { Free(value); }
};

// Owns one resource described by Traits (Type, Empty(), Release(Type)): released once, when the
// owner goes or is given another, never copied, moved with its resource.
template <class Traits>
class Unique {
public:
    using Type = typename Traits::Type;

    Unique() noexcept = default;
    explicit Unique(Type value) noexcept : value_(value) {}
    Unique(Unique&& other) noexcept : value_(other.release()) {}
    Unique& operator=(Unique&& other) noexcept
    {
        if (this != &other) reset(other.release());
        return *this;
    }
    Unique(const Unique&) = delete;
    Unique& operator=(const Unique&) = delete;
    ~Unique() { reset(); }

    Type get() const noexcept { return value_; }
    explicit operator bool() const noexcept { return value_ != Traits::Empty(); }

    // Releases what is owned (if anything) and owns `value` instead. Owning the same value again
    // keeps it: it is not released under its owner.
    void reset(Type value = Traits::Empty()) noexcept
    {
        const Type old = std::exchange(value_, value);
        if (old != Traits::Empty() && old != value) Traits::Release(old);
    }
    // Gives the resource up unreleased, for when something else takes it over.
    Type release() noexcept { return std::exchange(value_, Traits::Empty()); }

private:
    Type value_ = Traits::Empty();
};

}  // namespace tk
