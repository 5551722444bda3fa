// The library's single export.
#include "boundary/RuxInterfaces.h"
#include "decoder/ZoGmeDecoderModule.h"
#include "decoder/ZoRuxNullConfig.h"

namespace {

// The host's store for this module, or null when the host offers none.
rux::IRuxConfig* hostStore(rux::IUnknown* host) {
    if (host == nullptr)
        return nullptr;
    rux::IRuxConfigFactory* factory = nullptr;
    if (host->QueryInterface(&rux::kIID_IRuxConfigFactory, reinterpret_cast<void**>(&factory)) !=
            rux::kOk ||
        factory == nullptr)
        return nullptr;
    rux::IRuxConfig* store = nullptr;
    factory->CreateConfig(&rux::kIID_IRuxConfig, &rux::kModuleId, nullptr, nullptr, nullptr,
                          &store);
    factory->Release();
    return store;
}

} // namespace

extern "C" RUX_EXPORT rux::Result RUX_CALL rux_CreateInstance(const rux::Guid* iid, void** out,
                                                              rux::IUnknown* host) {
    if (out == nullptr)
        return rux::kInvalidArg;
    *out = nullptr;
    if (iid == nullptr || *iid != rux::kIID_IRuxDecoderModule)
        return rux::kNoInterface;

    rux::IRuxConfig* store = hostStore(host);
    if (store == nullptr)
        store = zogme::ZoRuxNullConfig::create();
    if (store == nullptr)
        return rux::kNoInterface;

    zogme::ZoGmeDecoderModule* module = zogme::ZoGmeDecoderModule::create(store);
    store->Release();
    if (module == nullptr)
        return rux::kNoInterface;
    *out = static_cast<rux::IRuxDecoderModule*>(module);
    return rux::kOk;
}
