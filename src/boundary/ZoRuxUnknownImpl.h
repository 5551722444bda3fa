// The reference-counting base of every object of the plug-in.
#pragma once

#include <atomic>

#include "boundary/RuxInterfaces.h"

namespace rux {

// Implements IUnknown for exactly one interface T. Fields: T's operation table, then a 32-bit
// count. Slots: T's, then the virtual destructor. Objects start with a count of 1, which
// belongs to whoever receives the object first.
template <class T> class ZoRuxUnknownImpl : public T {
public:
    Result RUX_CALL QueryInterface(const Guid* iid, void** out) override {
        if (out == nullptr)
            return kInvalidArg;
        if (iid != nullptr && (*iid == interfaceId() || *iid == kIID_IUnknown)) {
            *out = static_cast<T*>(this);
            AddRef();
            return kOk;
        }
        *out = nullptr;
        return kNoInterface;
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

    virtual ~ZoRuxUnknownImpl() = default;

    ZoRuxUnknownImpl(const ZoRuxUnknownImpl&) = delete;
    ZoRuxUnknownImpl& operator=(const ZoRuxUnknownImpl&) = delete;

protected:
    ZoRuxUnknownImpl() = default;

private:
    static const Guid& interfaceId();

    std::atomic<int32_t> count_{1};
};

template <> inline const Guid& ZoRuxUnknownImpl<IRuxDecoderModule>::interfaceId() {
    return kIID_IRuxDecoderModule;
}
template <> inline const Guid& ZoRuxUnknownImpl<IRuxDecoder>::interfaceId() {
    return kIID_IRuxDecoder;
}
template <> inline const Guid& ZoRuxUnknownImpl<IRuxFile>::interfaceId() {
    return kIID_IRuxFile;
}
template <> inline const Guid& ZoRuxUnknownImpl<IRuxConfig>::interfaceId() {
    return kIID_IRuxConfig;
}

} // namespace rux
