#include <cstring>

#include "decoder/checks/ZoFormatChecks.h"
#include "formats/ZoBytesRead.h"

namespace zogme {

namespace {

// libgme sets its NSF emulator up only from the DATA chunk, yet opens a file whose chunks reach
// NEND without one; starting any of its songs then runs the emulator unset and aborts. Walks
// the chunks as libgme reads them; a walk that leaves the file is left to libgme to refuse.
bool nsfeEndsWithoutData(const uint8_t* d, size_t size) {
    size_t p = 4;
    while (size - p >= 8) {
        const uint32_t length = le32(d + p);
        if (std::memcmp(d + p + 4, "NEND", 4) == 0)
            return true;
        if (std::memcmp(d + p + 4, "DATA", 4) == 0)
            return false;
        if (length > size - p - 8)
            return false;
        // libgme reads a time chunk as whole four-byte times and goes on where they end.
        const bool times = std::memcmp(d + p + 4, "time", 4) == 0;
        p += 8 + size_t{times ? length & ~3u : length};
    }
    return false;
}
} // namespace

ZoCheckVerdict checkNsfe(const uint8_t* data, size_t size, uint32_t) {
    return nsfeEndsWithoutData(data, size) ? ZoCheckVerdict::refuse(ZoRefusal::NsfeWithoutData)
                                           : ZoCheckVerdict::play();
}

} // namespace zogme
