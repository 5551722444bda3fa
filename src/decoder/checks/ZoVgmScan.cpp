#include "decoder/checks/ZoVgmScan.h"

#include <cstring>

#include "decoder/checks/ZoVgmFormat.h"

namespace zogme::vgm {

namespace {

// The 8 bytes of w in file order, least significant first.
inline uint64_t le64(uint64_t w) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return __builtin_bswap64(w);
#else
    return w;
#endif
}

} // namespace

Scan scan(const uint8_t* d, size_t size, bool pcmSameEachLap) {
    Scan s;
    const uint32_t version = le32(d + kVersionField);
    const size_t start = dataStart(d);
    const size_t loop = loopStart(d, size);
    const bool looped = loop < size;
    const bool psgDual = secondPsg(d);
    if (looped && loop < start)
        s.walkLaps = true;
    const uint8_t* p = d + start;
    const uint8_t* const end = d + size;
    const uint8_t* const loopAt = d + (looped && loop >= start ? loop : size);
    // The commands of the tight loop take at most 3 bytes: before this they all lie inside.
    const uint8_t* const hotEnd = size > 3 ? end - 3 : d;
    const uint8_t* lastWait = nullptr; // the last command that waited
    bool inLoop = false;
    bool loopPcm = false; // PCM is read or sought in the loop
    unsigned ym = 0;      // non-zero once a YM2612 register other than the DAC is written
    size_t pcmData = kHeaderSize;
    uint64_t pcmPos = kHeaderSize;
    int pcmBlocks = 0;
    for (;;) {
        const uint8_t* const limit = inLoop || loopAt > hotEnd ? hotEnd : loopAt;
        // The commands that make up nearly every stream, with their lengths as constants, so the
        // next command's position never waits on a table.
        while (p < limit) {
            // Two PSG writes, each followed by a short wait: the commonest run of all, taken
            // six bytes at a time.
            if (limit - p >= 6) { // limit lies at least 3 bytes before the end
                uint64_t w;
                std::memcpy(&w, p, 8);
                if ((le64(w) & 0x0000F000FFF000FFu) == 0x0000700050700050u) {
                    lastWait = p + 5;
                    p += 6;
                    continue;
                }
            }
            const unsigned c = *p;
            if (c == 0x50) {
                // A PSG write, and often a short wait after it: both in one step.
                if ((p[2] & 0xF0) == 0x70 && limit - p >= 3) {
                    lastWait = p + 2;
                    p += 3;
                } else {
                    p += 2;
                }
            } else if ((c & 0xF0) == 0x70 || c == 0x62 || c == 0x63) {
                lastWait = p;
                p += 1;
            } else if (c == 0x52 || c == 0x53) {
                ym |= (c - 0x52) | (p[1] ^ kDacRegister);
                p += 3;
            } else if (c == 0x61) {
                if ((p[1] | p[2]) != 0)
                    lastWait = p;
                p += 3;
            } else if ((c & 0xF0) == 0x80) {
                s.pcmOutside |= pcmPos >= size;
                ++pcmPos;
                if ((c & 0x0F) != 0)
                    lastWait = p;
                loopPcm |= inLoop;
                p += 1;
            } else {
                break;
            }
        }
        if (!inLoop && p >= loopAt) {
            inLoop = true;
            if (p != loopAt)
                s.walkLaps = true; // the loop starts inside a command
            if (looped)
                continue;
        }
        if (p >= end)
            break;
        const unsigned c = *p;
        const Command cmd = kCommands[c];
        size_t length = cmd.length;
        const auto left = static_cast<size_t>(end - p);
        if (cmd.kind == Kind::Block) {
            if (left < 7) {
                s.cutCommand = true;
                break;
            }
            const uint32_t blockLength = le32(p + 3);
            if (p[2] == kPcmBlockType) {
                if (++pcmBlocks > 1)
                    s.rewrite = true;
                pcmData = static_cast<size_t>(p - d) + 7;
                s.walkLaps |= inLoop;
            }
            if (blockLength > left - 7)
                break; // libgme ends the track here
            p += 7 + size_t{blockLength};
            continue;
        }
        if (cmd.kind == Kind::Reserved4x) {
            if (version >= 0x161)
                s.rewrite = true;
            else
                length = 2;
        }
        if (length > left) {
            s.cutCommand = true;
            // Its missing bytes are the zeros appended for libgme.
            if (c == 0x52 || c == 0x53 || c == 0xA2 || c == 0xA3)
                ym |= (c & 1) | ((left > 1 ? p[1] : 0) ^ kDacRegister);
            break;
        }
        switch (cmd.kind) {
        case Kind::End:
            if (looped && !inLoop)
                s.walkLaps = true; // the loop lies after the end
            break;
        case Kind::Keep:
            // 52 and 53 come here in the last bytes, where the fast loop above stops.
            if (c == 0x52 || c == 0x53 || c == 0xA2 || c == 0xA3)
                ym |= (c & 1) | (p[1] ^ kDacRegister);
            if ((c == 0x30 || c == 0x3F) && !psgDual)
                s.rewrite = true;
            break;
        case Kind::Wait:
            if (c != 0x61 || (p[1] | p[2]) != 0)
                lastWait = p;
            break;
        case Kind::PcmWrite:
            if (pcmPos >= size)
                s.pcmOutside = true;
            ++pcmPos;
            if ((c & 0x0F) != 0)
                lastWait = p;
            loopPcm |= inLoop;
            break;
        case Kind::PcmSeek:
            pcmPos = pcmData + uint64_t{le32(p + 1)};
            loopPcm |= inLoop;
            break;
        case Kind::Stream:
            s.rewrite = true;
            break;
        case Kind::Drop:
            if (c == 0x64 || c == 0x68)
                s.rewrite = true;
            break;
        default:
            break;
        }
        if (cmd.kind == Kind::End)
            break;
        p += length;
    }
    s.ym2612Writes = ym != 0;
    s.walkLaps |= loopPcm && !pcmSameEachLap;
    s.loopWithoutTime = looped && !s.walkLaps && (lastWait == nullptr || lastWait < loopAt);
    return s;
}

} // namespace zogme::vgm
