#include "decoder/checks/ZoFormatChecks.h"
#include "formats/ZoBytesRead.h"

namespace zogme {

namespace {

constexpr size_t kGymHeaderSize = 428;
constexpr size_t kGymLoopStartOffset = 420;

// libgme reads each 1/60 s frame up to its 00 without looking at the end of the data, and after
// a frame with DAC samples it scans the next frame too, also at the end of the data.
bool gymFramesRunPastEnd(const uint8_t* d, size_t size) {
    if (size < kGymHeaderSize + 1 || le32(d + kGymHeaderSize - 4) != 0)
        return false; // libgme refuses it
    uint32_t loopRemain = le32(d + kGymLoopStartOffset);
    bool looped = false;
    bool dacEnabled = false;
    size_t p = kGymHeaderSize;
    while (p < size) {
        if (loopRemain != 0 && --loopRemain == 0)
            looped = true;
        int dacCount = 0;
        for (;;) {
            if (p >= size)
                return true;
            const uint8_t cmd = d[p++];
            if (cmd == 0)
                break;
            if (p >= size)
                return true;
            const uint8_t reg = d[p++];
            if (cmd == 1 || cmd == 2) {
                if (p >= size)
                    return true;
                const uint8_t value = d[p++];
                if (cmd == 1 && reg == 0x2B)
                    dacEnabled = (value & 0x80) != 0;
                else if (cmd == 1 && reg == 0x2A && dacEnabled)
                    ++dacCount;
            } else if (cmd != 3) {
                --p; // an unknown command takes one byte
            }
        }
        if (p >= size && dacCount != 0 && !looped)
            return true;
    }
    return false;
}
} // namespace

ZoCheckVerdict checkGym(const uint8_t* data, size_t size, uint32_t) {
    // Up to two arguments, the frame's 00 and the next frame libgme looks at.
    if (gymFramesRunPastEnd(data, size))
        return ZoCheckVerdict::padded(data, size, 4);
    return ZoCheckVerdict::play();
}

} // namespace zogme
