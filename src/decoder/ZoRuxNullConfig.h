// The store used when the host offers none: every read answers the caller's default and every
// write is ignored.
#pragma once

#include "boundary/ZoRuxUnknownImpl.h"

namespace zogme {

class ZoRuxNullConfig final : public rux::ZoRuxUnknownImpl<rux::IRuxConfig> {
public:
    // Returns a new store with one reference, or null when out of memory.
    static ZoRuxNullConfig* create();

    void RUX_CALL SetInt(const rux::WideChar*, const rux::WideChar*, int64_t) override {}
    int64_t RUX_CALL GetInt(const rux::WideChar*, const rux::WideChar*, int64_t def) override {
        return def;
    }
    void RUX_CALL SetFloat(const rux::WideChar*, const rux::WideChar*, double) override {}
    double RUX_CALL GetFloat(const rux::WideChar*, const rux::WideChar*, double def) override {
        return def;
    }
    void RUX_CALL SetStr(const rux::WideChar*, const rux::WideChar*,
                         const rux::WideChar*) override {}
    // Copies def into buffer, truncated to bytes / 2 characters including the terminator, and
    // returns the bytes the whole default needs.
    rux::HostInt RUX_CALL GetStr(const rux::WideChar* section, const rux::WideChar* key,
                                 rux::WideChar* buffer, uint32_t bytes,
                                 const rux::WideChar* def) override;
    void RUX_CALL SetBin(const rux::WideChar*, const rux::WideChar*, const void*,
                         uint32_t) override {}
    // Zero-fills the whole buffer and returns 0.
    rux::HostInt RUX_CALL GetBin(const rux::WideChar* section, const rux::WideChar* key,
                                 void* buffer, uint32_t size) override;

private:
    ZoRuxNullConfig() = default;
    ~ZoRuxNullConfig() override = default;
};

} // namespace zogme
