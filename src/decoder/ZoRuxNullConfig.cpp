/*
 * Answers text and binary reads for a store that holds nothing, filling the caller's buffer from
 * the default or with zeros.
 */
#include "decoder/ZoRuxNullConfig.h"

#include <cstring>
#include <new>

#include "boundary/WideString.h"

namespace zogme {

ZoRuxNullConfig* ZoRuxNullConfig::create() {
    return new (std::nothrow) ZoRuxNullConfig();
}

rux::HostInt RUX_CALL ZoRuxNullConfig::GetStr(const rux::WideChar*, const rux::WideChar*,
                                              rux::WideChar* buffer, uint32_t bytes,
                                              const rux::WideChar* def) {
    if (def == nullptr)
        def = u"";
    const size_t length = wideLength(def);
    const size_t room = bytes / 2; // characters, terminator included
    // Without a buffer, or with room for no character, nothing is written, but the needed size is
    // still returned.
    if (buffer != nullptr && room >= 1) {
        // With 8 bytes room is 4, so a six-character default is cut to three plus the terminator,
        // and 14 is returned.
        const size_t copied = length < room - 1 ? length : room - 1;
        std::memcpy(buffer, def, copied * sizeof(rux::WideChar));
        buffer[copied] = 0;
    }
    return static_cast<rux::HostInt>((length + 1) * 2);
}

rux::HostInt RUX_CALL ZoRuxNullConfig::GetBin(const rux::WideChar*, const rux::WideChar*,
                                              void* buffer, uint32_t size) {
    if (buffer != nullptr)
        std::memset(buffer, 0, size);
    return 0;
}

} // namespace zogme
