// Owning pointer to an interface reference: releases exactly once.
#pragma once

#include <utility>

#include "boundary/RuxInterfaces.h"

namespace ruxhost {

template <class T> class RuxPtr {
public:
    RuxPtr() = default;
    // Adopts a reference the caller already owns.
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
    ~RuxPtr() { reset(); }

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
    T* detach() { return std::exchange(p_, nullptr); }

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

template <class T> RuxPtr<T> adopt(T* p) {
    return RuxPtr<T>(p);
}

} // namespace ruxhost
