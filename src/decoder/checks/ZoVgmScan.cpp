#include "decoder/checks/ZoVgmScan.h"

#include <cstring>

#include "formats/ZoVgmFormat.h"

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
    const size_t start = dataStart(d);
    const size_t loop = loopStart(d, size);
    const bool looped = loop < size;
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
    bool ym = false;      // a YM2612 register other than the DAC is written
    size_t pcmData = kHeaderSize;
    uint64_t pcmPos = kHeaderSize;
    int pcmBlocks = 0;
    // The commands that make up nearly every stream, their lengths constants from the table.
    constexpr size_t kPsgLength = commandOf(op::kPsgWrite).length;
    constexpr size_t kYmLength = commandOf(op::kYm2612Port0).length;
    constexpr size_t kWaitLength = commandOf(op::kWait).length;
    static_assert(kPsgLength == 2 && kYmLength == 3 && kWaitLength == 3, "the tight loop's reads");
    CommandCursor cursor(d, size, start);
    for (;;) {
        const uint8_t* const limit = inLoop || loopAt > hotEnd ? hotEnd : loopAt;
        // So the next command's position never waits on a table.
        while (p < limit) {
            // Two PSG writes, each followed by a short wait: the commonest run of all, taken
            // six bytes at a time.
            if (limit - p >= 6) { // limit lies at least 3 bytes before the end
                uint64_t w;
                std::memcpy(&w, p, 8);
                if ((le64(w) & 0x0000F000FFF000FFu) == 0x0000700050700050u) {
                    lastWait = p + 5;
                    p += 2 * (kPsgLength + 1);
                    continue;
                }
            }
            const uint8_t c = *p;
            if (c == op::kPsgWrite) {
                // A PSG write, and often a short wait after it: both in one step.
                if ((p[2] & 0xF0) == op::kShortWaitFirst && limit - p >= 3) {
                    lastWait = p + 2;
                    p += kPsgLength + 1;
                } else {
                    p += kPsgLength;
                }
            } else if ((c & 0xF0) == op::kShortWaitFirst || c == op::kWaitNtscFrame ||
                       c == op::kWaitPalFrame) {
                lastWait = p;
                p += 1;
            } else if (c == op::kYm2612Port0 || c == op::kYm2612Port1) {
                ym |= writesYm2612Register(c, p[1]);
                p += kYmLength;
            } else if (c == op::kWait) {
                if ((p[1] | p[2]) != 0)
                    lastWait = p;
                p += kWaitLength;
            } else if ((c & 0xF0) == op::kPcmWriteFirst) {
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
        cursor.jump(static_cast<size_t>(p - d));
        const uint8_t c = cursor.op();
        const Extent e = cursor.extent();
        if (e.fit == Fit::Cut) {
            s.cutCommand = true;
            // A cut 40-4E of 1.61 is misread all the same; the other commands cut go as padding.
            if (kCommands[c].kind == Kind::Reserved4x && libgmeMisreads(c, cursor.version()))
                s.rewrite = true;
            // Its missing bytes are the zeros appended for libgme.
            if (isYm2612Write(c))
                ym |= writesYm2612Register(c, cursor.left() > 1 ? p[1] : 0);
            break;
        }
        if (c == op::kDataBlock) {
            if (p[2] == kPcmBlockType) {
                if (++pcmBlocks > 1)
                    s.rewrite = true;
                pcmData = static_cast<size_t>(p - d) + kBlockHeadSize;
                s.walkLaps |= inLoop;
            }
            if (e.fit == Fit::DataPastEnd)
                break; // libgme ends the track here
            p += e.length;
            continue;
        }
        if (libgmeMisreads(c, cursor.version()) || cursor.undeclaredPsg())
            s.rewrite = true;
        const Kind kind = kCommands[c].kind;
        if (kind == Kind::End) {
            if (looped && !inLoop)
                s.walkLaps = true; // the loop lies after the end
            break;
        }
        // 52 and 53 come here in the last bytes, where the fast loop above stops.
        if (isYm2612Write(c))
            ym |= writesYm2612Register(c, p[1]);
        if (waitSamples(c, p + 1) != 0)
            lastWait = p;
        if (kind == Kind::PcmWrite) {
            if (pcmPos >= size)
                s.pcmOutside = true;
            ++pcmPos;
            loopPcm |= inLoop;
        } else if (kind == Kind::PcmSeek) {
            pcmPos = pcmData + uint64_t{le32(p + 1)};
            loopPcm |= inLoop;
        }
        p += e.length;
    }
    s.ym2612Writes = ym;
    s.walkLaps |= loopPcm && !pcmSameEachLap;
    s.loopWithoutTime = looped && !s.walkLaps && (lastWait == nullptr || lastWait < loopAt);
    return s;
}

} // namespace zogme::vgm
