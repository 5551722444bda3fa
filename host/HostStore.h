// A settings store that keeps text per section and key, and answers GetInt and GetFloat with
// the number the text spells, as the player's store does.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "RuxPtr.h"
#include "boundary/ZoRuxUnknownImpl.h"

namespace ruxhost {

class HostStore final : public rux::ZoRuxUnknownImpl<rux::IRuxConfig> {
public:
    using Key = std::pair<std::u16string, std::u16string>;

    static RuxPtr<HostStore> create() { return RuxPtr<HostStore>(new HostStore()); }

    void RUX_CALL SetInt(const rux::WideChar* section, const rux::WideChar* key,
                         int64_t value) override;
    int64_t RUX_CALL GetInt(const rux::WideChar* section, const rux::WideChar* key,
                            int64_t def) override;
    void RUX_CALL SetFloat(const rux::WideChar* section, const rux::WideChar* key,
                           double value) override;
    double RUX_CALL GetFloat(const rux::WideChar* section, const rux::WideChar* key,
                             double def) override;
    void RUX_CALL SetStr(const rux::WideChar* section, const rux::WideChar* key,
                         const rux::WideChar* value) override;
    rux::HostInt RUX_CALL GetStr(const rux::WideChar* section, const rux::WideChar* key,
                                 rux::WideChar* buffer, uint32_t bytes,
                                 const rux::WideChar* def) override;
    void RUX_CALL SetBin(const rux::WideChar* section, const rux::WideChar* key, const void* data,
                         uint32_t size) override;
    rux::HostInt RUX_CALL GetBin(const rux::WideChar* section, const rux::WideChar* key,
                                 void* buffer, uint32_t size) override;

    // Direct access for the host itself.
    void set(const std::u16string& section, const std::u16string& key, std::u16string text);
    std::optional<std::u16string> text(const std::u16string& section,
                                       const std::u16string& key) const;
    // Forgets the value kept under section and key, so that reads get their default again;
    // false when none was kept. Not a write: no listener is told.
    bool erase(const std::u16string& section, const std::u16string& key) {
        return values_.erase({section, key}) != 0;
    }
    const std::map<Key, std::u16string>& entries() const { return values_; }
    // Every SetStr/SetInt/SetFloat from the plug-in, in order.
    const std::vector<std::pair<Key, std::u16string>>& writes() const { return writes_; }
    // Called after every write through the interface (e.g. to persist the store).
    void onChange(std::function<void()> listener) { listener_ = std::move(listener); }

private:
    HostStore() = default;
    ~HostStore() override = default;
    void write(const rux::WideChar* section, const rux::WideChar* key, std::u16string text);

    std::map<Key, std::u16string> values_;
    std::map<Key, std::vector<uint8_t>> binaries_;
    std::vector<std::pair<Key, std::u16string>> writes_;
    std::function<void()> listener_;
};

// The number a setting's text spells: leading blanks, an optional sign, digits, an optional
// fraction. Nullopt when the text starts with no number.
std::optional<double> parseNumber(const std::u16string& text);

} // namespace ruxhost
