// The library's single export.
#include "boundary/RuxPtr.h"
#include "decoder/ZoGmeDecoderModule.h"
#include "decoder/ZoRuxNullConfig.h"

namespace {

// The host's store for this module, or null when the host offers none.
rux::RuxPtr<rux::IRuxConfig> hostStore(rux::IUnknown* host) {
    rux::RuxPtr<rux::IRuxConfig> store;
    if (host == nullptr)
        return store;
    rux::RuxPtr<rux::IRuxConfigFactory> factory;
    if (host->QueryInterface(&rux::kIID_IRuxConfigFactory, factory.putVoid()) != rux::kOk ||
        !factory)
        return store;
    // The result code is not looked at: put() hands out an empty slot, and the caller judges
    // success by whether store is still null.
    factory->CreateConfig(&rux::kIID_IRuxConfig, &rux::kModuleId, nullptr, nullptr, nullptr,
                          store.put());
    return store;
}

} // namespace

extern "C" RUX_EXPORT rux::Result RUX_CALL rux_CreateInstance(const rux::Guid* iid, void** out,
                                                              rux::IUnknown* host) {
    if (out == nullptr)
        return rux::kInvalidArg;
    *out = nullptr;
    // Only the module's own identifier is accepted, so even kIID_IUnknown is refused; *out is
    // already null by then.
    if (iid == nullptr || *iid != rux::kIID_IRuxDecoderModule)
        return rux::kNoInterface;

    rux::RuxPtr<rux::IRuxConfig> store = hostStore(host);
    // A missing host, factory or store all arrive here as null and get the same substitute.
    if (!store)
        store = rux::RuxPtr<rux::IRuxConfig>(zogme::ZoRuxNullConfig::create());
    if (!store)
        return rux::kNoInterface;

    // Adopts the new object's first reference: an early return releases it, while detach() below
    // passes it to the caller uncounted.
    rux::RuxPtr<zogme::ZoGmeDecoderModule> module(zogme::ZoGmeDecoderModule::create(store.get()));
    if (!module)
        return rux::kNoInterface;
    *out = static_cast<rux::IRuxDecoderModule*>(module.detach());
    return rux::kOk;
}
