// Reference counting for the host's own objects, with the count visible so that tests can
// check that the plug-in neither leaks nor over-releases a reference.
#pragma once

#include <atomic>

#include "boundary/RuxInterfaces.h"

namespace ruxhost {

template <class T> class HostUnknown : public T {
public:
    explicit HostUnknown(const rux::Guid& iid) : iid_(iid) {}
    virtual ~HostUnknown() = default;
    HostUnknown(const HostUnknown&) = delete;
    HostUnknown& operator=(const HostUnknown&) = delete;

    rux::Result RUX_CALL QueryInterface(const rux::Guid* iid, void** out) override {
        if (out == nullptr)
            return rux::kInvalidArg;
        if (iid != nullptr && (*iid == iid_ || *iid == rux::kIID_IUnknown)) {
            *out = static_cast<T*>(this);
            AddRef();
            return rux::kOk;
        }
        *out = nullptr;
        return rux::kNoInterface;
    }
    uint32_t RUX_CALL AddRef() override {
        return static_cast<uint32_t>(count_.fetch_add(1, std::memory_order_relaxed) + 1);
    }
    uint32_t RUX_CALL Release() override {
        const int32_t left = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0)
            delete this;
        return static_cast<uint32_t>(left);
    }

    int32_t refCount() const { return count_.load(); }

private:
    rux::Guid iid_;
    std::atomic<int32_t> count_{1};
};

} // namespace ruxhost
