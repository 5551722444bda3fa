// The decoder module: describes the plug-in to the host and opens decoders.
#pragma once

#include "boundary/RuxPtr.h"
#include "boundary/ZoRuxUnknownImpl.h"
#include "formats/ZoByteBuffer.h"

namespace zogme {

class ZoGmeDecoderModule final : public rux::ZoRuxUnknownImpl<rux::IRuxDecoderModule> {
public:
    // Takes its own reference to store (which must not be null) for the module's life.
    // Returns null when out of memory.
    static ZoGmeDecoderModule* create(rux::IRuxConfig* store);

    // Rebuilds the supported-extension list and the priority from the SupportExt settings.
    // The record keeps its address for the module's life.
    void RUX_CALL GetModuleInfo(rux::RuxModuleInfo** out) override;
    uint32_t RUX_CALL Open(const rux::RuxMediaInfo* request, rux::IRuxFile* file, void* reserved,
                           rux::IRuxDecoder** out) override;
    uint32_t RUX_CALL EnumConfig(rux::IRuxConfigRegistrar* registrar) override;
    uint32_t RUX_CALL ApplyConfig(const rux::WideChar* section, const rux::WideChar* key,
                                  int64_t intValue, double floatValue,
                                  const rux::WideChar* value) override;

private:
    explicit ZoGmeDecoderModule(rux::IRuxConfig* store);
    ~ZoGmeDecoderModule() override = default;

    rux::RuxModuleInfo info_;
    rux::RuxPtr<rux::IRuxConfig> store_;
    // The heap list info_.extensions points to, when it is not the static full list.
    ZoBytes extensions_;
};

} // namespace zogme
