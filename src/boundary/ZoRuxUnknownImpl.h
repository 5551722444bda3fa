// The reference-counting base of every counted object on both sides of the boundary: the
// plug-in's and the host layer's.
#pragma once

#include <atomic>

#include "boundary/RuxInterfaces.h"

namespace rux {

// Implements IUnknown for exactly one interface T. Fields: T's operation table, then a 32-bit
// count. Slots: T's, then the virtual destructor. Objects start with a count of 1, which
// belongs to whoever receives the object first, and are destroyed only by the Release that
// brings the count to 0: derived classes keep their destructors private.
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

    // The current count, for leak checks; it may change at once on another thread.
    int32_t refCount() const { return count_.load(std::memory_order_relaxed); }

    ZoRuxUnknownImpl(const ZoRuxUnknownImpl&) = delete;
    ZoRuxUnknownImpl& operator=(const ZoRuxUnknownImpl&) = delete;

protected:
    ZoRuxUnknownImpl() = default;
    virtual ~ZoRuxUnknownImpl() = default;

private:
    // The identifier QueryInterface answers besides IUnknown's.
    static const Guid& interfaceId();

    std::atomic<int32_t> count_{1};
};

#define ZORUX_INTERFACE_ID(T, iid)                                                                 \
    template <> inline const Guid& ZoRuxUnknownImpl<T>::interfaceId() {                            \
        return iid;                                                                                \
    }
ZORUX_INTERFACE_ID(IUnknown, kIID_IUnknown)
ZORUX_INTERFACE_ID(IRuxDecoderModule, kIID_IRuxDecoderModule)
ZORUX_INTERFACE_ID(IRuxDecoder, kIID_IRuxDecoder)
ZORUX_INTERFACE_ID(IRuxFile, kIID_IRuxFile)
ZORUX_INTERFACE_ID(IRuxConfig, kIID_IRuxConfig)
ZORUX_INTERFACE_ID(IRuxConfigFactory, kIID_IRuxConfigFactory)
// These two are handed over directly and have no identifier: they answer only IUnknown.
ZORUX_INTERFACE_ID(IRuxConfigRegistrar, kIID_IUnknown)
ZORUX_INTERFACE_ID(IRuxTagSink, kIID_IUnknown)
#undef ZORUX_INTERFACE_ID

} // namespace rux
