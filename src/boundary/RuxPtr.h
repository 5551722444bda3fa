// The owning pointer to an interface reference, for the plug-in and the host layer alike.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

#include "boundary/RuxInterfaces.h"

namespace rux {

// Holds one reference and releases it exactly once.
template <class T> class RuxPtr {
public:
    RuxPtr() = default;
    // Adopts a reference the caller already owns (a new object's first, an out-pointer's).
    explicit RuxPtr(T* p) : p_(p) {}
    RuxPtr(const RuxPtr& other) : p_(other.p_) {
        if (p_ != nullptr)
            p_->AddRef();
    }
    RuxPtr(RuxPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    RuxPtr& operator=(RuxPtr other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    ~RuxPtr() {
        // Only Release may destroy a counted object.
        static_assert(!std::is_destructible<T>::value, "counted objects keep destructors private");
        reset();
    }

    // Takes a new reference to p.
    static RuxPtr share(T* p) {
        if (p != nullptr)
            p->AddRef();
        return RuxPtr(p);
    }

    void reset() {
        if (T* p = std::exchange(p_, nullptr))
            p->Release();
    }
    // Releases the current reference and hands out the slot for an out-parameter.
    T** put() {
        reset();
        return &p_;
    }
    void** putVoid() { return reinterpret_cast<void**>(put()); }
    // Hands the reference over to the caller, who must release it.
    T* detach() { return std::exchange(p_, nullptr); }
    // Stores a new reference through out (not null; null is stored when empty), as an
    // out-pointer hands one over.
    template <class U> void copyTo(U** out) const {
        if (p_ != nullptr)
            p_->AddRef();
        *out = p_;
    }

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    bool operator==(std::nullptr_t) const { return p_ == nullptr; }
    bool operator!=(std::nullptr_t) const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

} // namespace rux
