// The base of the plug-in's own file objects: the operations such a file cannot support answer
// with nothing, so a derived file only supplies Read, Seek and GetSize.
#pragma once

#include "boundary/ZoRuxUnknownImpl.h"

namespace zogme {

class ZoRuxFileImpl : public rux::ZoRuxUnknownImpl<rux::IRuxFile> {
public:
    rux::HostInt RUX_CALL Reserved6(uintptr_t* out) override { return storeZero(out); }
    // An empty name.
    rux::HostInt RUX_CALL GetName(rux::WideChar* buffer, uint32_t size) override {
        if (buffer != nullptr && size != 0)
            buffer[0] = 0;
        return 0;
    }
    rux::HostInt RUX_CALL Reserved8(uintptr_t* out) override { return storeZero(out); }
    rux::HostInt RUX_CALL Reserved9(uintptr_t* out) override { return storeZero(out); }
    // Never available as one block: the content exists only as it is produced.
    uint32_t RUX_CALL GetBuffer(const uint8_t** data, uint64_t* size) override {
        if (data != nullptr)
            *data = nullptr;
        if (size != nullptr)
            *size = 0;
        return 0;
    }
    rux::HostInt RUX_CALL Reserved11() override { return 0; }

protected:
    ZoRuxFileImpl() = default;

private:
    static rux::HostInt storeZero(uintptr_t* out) {
        if (out != nullptr)
            *out = 0;
        return 0;
    }
};

} // namespace zogme
