#include "decoder/ZoGmeContentCheck.h"

#include <gme/gme.h>

#include <cstring>
#include <limits>

namespace zogme {

namespace {

uint32_t le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

unsigned be16(const uint8_t* p) {
    return unsigned{p[0]} << 8 | p[1];
}

// The rates at which libgme opens, starts, plays and seeks every file of a type we could try,
// measured on the Debian build (where its assertions abort) with fuzz/rate_scan.cpp; the
// figures are in docs/reliability.md. Below the lower bound some rates abort inside libgme (its
// sound buffers round to lengths it then rejects, or a frame no longer fits them); above the
// upper bound the buffer it needs exceeds its limit and it aborts while opening, or (SPC) its
// resampler freezes and plays only silence. NSFE runs NSF's emulator and takes its bound.
struct RateWindow {
    const char* type; // as gme_identify_header names it
    uint32_t lowest;
    uint32_t highest;
};
constexpr RateWindow kRateWindows[] = {
    {"AY", 1981, 1283372},  {"GBS", 2275, 1283372}, {"GYM", 942, 976895},    {"HES", 3118, 1283372},
    {"KSS", 1942, 1283372}, {"NSF", 1491, 1283372}, {"NSFE", 1491, 1283372}, {"SAP", 1530, 1283372},
    {"SPC", 1332, 1055999}, {"VGM", 1942, 1283372},
};

bool rateFits(const char* type, uint32_t rate) {
    for (const RateWindow& w : kRateWindows)
        if (std::strcmp(type, w.type) == 0)
            return rate >= w.lowest && rate <= w.highest;
    return true;
}

// ---- VGM

constexpr size_t kVgmHeaderSize = 0x40;
constexpr uint32_t kVgmDefaultPsgClock = 3579545;
// Above this SN76489 clock libgme's frame times overflow 32 bits and it aborts when a track
// starts; it runs the PSG in such short frames when an FM chip plays that they never do.
constexpr uint32_t kVgmMaxPsgClockWithoutFm = 10485760;
// libgme's YM2612 steps its chip by 144 * 1024 * rate / clock per output sample, truncated;
// with a clock above this many times the rate the step is 0 and it loops forever.
constexpr uint64_t kVgmMaxYm2612ClockPerHz = 147456;

// The bytes a command's arguments take, as libgme's command loop reads them; -1 for a data
// block, whose length follows in its arguments.
int vgmArgumentBytes(uint8_t cmd) {
    switch (cmd) {
    case 0x62:
    case 0x63:
    case 0x66:
        return 0;
    case 0x30:
    case 0x3F:
    case 0x4F:
    case 0x50:
    case 0x64:
        return 1;
    case 0x51:
    case 0x52:
    case 0x53:
    case 0x61:
    case 0xA1:
    case 0xA2:
    case 0xA3:
        return 2;
    case 0x67:
        return -1;
    case 0xE0:
        return 4;
    default:
        break;
    }
    switch (cmd >> 4) {
    case 0x7:
    case 0x8:
        return 0;
    case 0x3:
    case 0x4:
        return 1;
    case 0x5:
    case 0xA:
    case 0xB:
        return 2;
    case 0xC:
    case 0xD:
        return 3;
    case 0xE:
    case 0xF:
        return 4;
    default:
        return 0;
    }
}

struct VgmWalk {
    bool cutCommand = false;      // a command's arguments run past the end
    bool pcmOutside = false;      // a PCM sample is read from outside the file
    bool ym2612Writes = false;    // a YM2612 register is written (not its DAC)
    bool loopWithoutTime = false; // the loop waits for no sample: libgme spins in it forever
};

// The samples a command waits, as libgme counts them.
uint32_t vgmWaitSamples(uint8_t cmd, const uint8_t* args) {
    switch (cmd) {
    case 0x61:
        return uint32_t{args[0]} | uint32_t{args[1]} << 8;
    case 0x62:
        return 735;
    case 0x63:
        return 882;
    default:
        break;
    }
    if ((cmd & 0xF0) == 0x70)
        return (cmd & 0x0Fu) + 1;
    if ((cmd & 0xF0) == 0x80)
        return cmd & 0x0Fu;
    return 0;
}

// Plays the commands from `at` the way libgme does, without the timing: through the end
// command to the loop point and round the loop until its PCM state repeats. libgme checks only
// that a command's first byte lies inside the data, and reads PCM samples wherever its PCM
// position points; a loop that reads samples without first seeking moves that position on
// each time round, so played long enough it reads past the file.
VgmWalk walkVgmCommands(const uint8_t* d, size_t size, size_t at, size_t loopBegin) {
    VgmWalk walk;
    // The PCM bank starts at the end of the header until a data block of type 0 comes.
    size_t pcmData = kVgmHeaderSize;
    uint64_t pcmPos = kVgmHeaderSize;
    size_t lastData = 0;
    uint64_t lastPos = 0;
    int loops = 0;
    uint64_t roundWait = 0;
    size_t p = at;
    while (p < size) {
        const uint8_t cmd = d[p++];
        if (cmd == 0x66) {
            if (loopBegin >= size)
                break;
            // Every round waits as long as the first: none at all and libgme never gets out.
            if (loops > 0 && roundWait == 0) {
                walk.loopWithoutTime = true;
                break;
            }
            roundWait = 0;
            // The same state at the loop point as the time before: every later round is alike.
            if (loops > 0 && pcmData == lastData && pcmPos == lastPos)
                break;
            if (++loops > 2) {
                walk.pcmOutside = true;
                break;
            }
            lastData = pcmData;
            lastPos = pcmPos;
            p = loopBegin;
            continue;
        }
        const int args = vgmArgumentBytes(cmd);
        const size_t need = args < 0 ? 6 : static_cast<size_t>(args);
        if (size - p < need) {
            walk.cutCommand = true;
            break;
        }
        roundWait += vgmWaitSamples(cmd, d + p);
        if (cmd == 0x67) {
            // 0x67 0x66 type size32, then size bytes
            const uint8_t type = d[p + 1];
            const uint32_t length = le32(d + p + 2);
            p += 6;
            if (type == 0)
                pcmData = p;
            p += length;
        } else if (cmd == 0xE0) {
            pcmPos = pcmData + uint64_t{le32(d + p)};
            p += 4;
        } else {
            if (cmd == 0x53 || cmd == 0xA3 || ((cmd == 0x52 || cmd == 0xA2) && d[p] != 0x2A))
                walk.ym2612Writes = true;
            if ((cmd & 0xF0) == 0x80) {
                if (pcmPos >= size)
                    walk.pcmOutside = true;
                ++pcmPos;
            }
            p += need;
        }
    }
    return walk;
}

// Before version 1.10 the header has one FM clock, at 0x10; libgme gives it to the YM2413 or
// the YM2612 after looking for the first command of either chip.
void vgmOldFmClocks(const uint8_t* d, size_t size, uint32_t* ym2413, uint32_t* ym2612) {
    size_t p = kVgmHeaderSize;
    while (p < size) {
        switch (d[p]) {
        case 0x66:
            return;
        case 0x50:
        case 0x64:
            p += 2;
            break;
        case 0x61:
            p += 3;
            break;
        case 0x67:
            if (size - p < 7)
                return;
            p += 7 + size_t{le32(d + p + 3)};
            break;
        case 0x51:
            *ym2612 = 0;
            return;
        case 0x52:
        case 0x53:
            *ym2612 = *ym2413;
            *ym2413 = 0;
            return;
        case 0x54:
            *ym2413 = 0;
            *ym2612 = 0;
            return;
        default: {
            const int args = vgmArgumentBytes(d[p]);
            p += 1 + static_cast<size_t>(args < 0 ? 0 : args);
        }
        }
    }
}

// The YM2612 clock libgme runs with; 0 when it emulates no YM2612.
uint32_t vgmYm2612Clock(const uint8_t* d, size_t size, uint32_t* ym2413) {
    *ym2413 = le32(d + 0x10);
    uint32_t ym2612 = le32(d + 0x2C);
    if (*ym2413 != 0 && le32(d + 0x08) < 0x110)
        vgmOldFmClocks(d, size, ym2413, &ym2612);
    return ym2612;
}

// True when libgme would abort, divide by zero or hang on the header's clocks at this rate.
bool vgmClocksCrash(const uint8_t* d, size_t size, uint32_t rate) {
    uint32_t ym2413 = 0;
    const uint32_t ym2612 = vgmYm2612Clock(d, size, &ym2413);
    // The top two bits select a second chip; a clock of 0 below them divides by zero.
    if (ym2612 != 0 && (ym2612 & 0x3FFFFFFF) == 0)
        return true;
    if ((ym2612 & 0x3FFFFFFF) > kVgmMaxYm2612ClockPerHz * rate)
        return true;
    uint32_t psg = le32(d + 0x0C);
    if (psg == 0)
        psg = kVgmDefaultPsgClock;
    psg &= 0x0FFFFFFF;
    if (psg == 0)
        return true;
    // libgme's time factor, rate / clock in 16.16 fixed point, overflows its 32 bits and
    // asserts as the file opens: round(rate * 65536 / psg) > INT32_MAX.
    if (uint64_t{rate} * 131072 >= uint64_t{psg} * 0xFFFFFFFFu)
        return true;
    const bool fm = ym2612 != 0 || ym2413 != 0;
    return !fm && psg > kVgmMaxPsgClockWithoutFm;
}

VgmWalk walkVgm(const uint8_t* d, size_t size) {
    size_t start = kVgmHeaderSize;
    const uint32_t dataOffset = le32(d + 0x34);
    if (le32(d + 0x08) >= 0x150 && dataOffset != 0)
        start = 0x34 + size_t{dataOffset};
    const uint32_t loop = le32(d + 0x1C);
    return walkVgmCommands(d, size, start, loop != 0 ? 0x1C + size_t{loop} : size);
}

// ---- GYM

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

// ---- NSFE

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
        p += 8 + size_t{length};
    }
    return false;
}

// ---- AY

constexpr size_t kAyHeaderSize = 20;

// What libgme's pointer check yields for no data (it hands on a null pointer).
constexpr long kAyNull = std::numeric_limits<long>::min();

// libgme copies a text field up to its terminator or this many bytes.
constexpr long kAyMaxText = 255;

// What a walk of an AY's pointers found beyond the tracks that crash.
struct AyWalk {
    // A text runs to the end of the file without a terminator: libgme reads on past its copy.
    bool textRunsOff = false;
    // A zero byte appended would change something libgme does with the other fields: a pointer
    // check that it would pass, a block it would copy further, a block list it would go on in.
    bool endMatters = false;
};

// libgme's pointer fields: a signed big-endian offset from the field to data that must have at
// least minSize bytes before the end of the file. The check wraps when the file is smaller
// than minSize, and then lets through positions before the file's start too. Sets *aborts when
// libgme's own assertion on the field's position fails.
long ayTarget(size_t size, const uint8_t* d, long field, long minSize, bool* aborts, AyWalk* walk) {
    const long fileSize = static_cast<long>(size);
    if (static_cast<unsigned long>(field) > static_cast<unsigned long>(fileSize - 2)) {
        *aborts = true;
        return kAyNull;
    }
    const long offset = static_cast<int16_t>(be16(d + field));
    if (offset == 0)
        return kAyNull;
    const auto at = static_cast<unsigned long>(field + offset);
    if (at > static_cast<unsigned long>(fileSize - minSize)) {
        // One byte more and a text would point at an empty string, which libgme takes as none.
        if (at == static_cast<unsigned long>(fileSize + 1 - minSize) && minSize != 1)
            walk->endMatters = true;
        return kAyNull;
    }
    return field + offset;
}

void ayText(size_t size, const uint8_t* d, long field, bool* aborts, AyWalk* walk) {
    const long at = ayTarget(size, d, field, 1, aborts, walk);
    if (at == kAyNull || static_cast<long>(size) - at >= kAyMaxText)
        return;
    if (std::memchr(d + at, 0, size - static_cast<size_t>(at)) == nullptr)
        walk->textRunsOff = true;
}

bool inside(size_t size, long at, long bytes) {
    return at >= 0 && bytes >= 0 && static_cast<unsigned long>(at) <= size &&
           static_cast<unsigned long>(bytes) <= size - static_cast<unsigned long>(at);
}

// Whether reading track's information or starting it makes libgme crash: an assertion on a
// pointer field, a read outside the file, or a data block copied from a null pointer.
bool ayTrackCrashes(const uint8_t* d, size_t size, long tracks, int track, AyWalk* walk) {
    bool aborts = false;
    const long entry = tracks + 4L * track;
    ayText(size, d, entry, &aborts, walk);
    const long info = ayTarget(size, d, entry + 2, 6, &aborts, walk);
    if (aborts || (info != kAyNull && !inside(size, info, 6)))
        return true;

    const long data = ayTarget(size, d, entry + 2, 14, &aborts, walk);
    if (data == kAyNull)
        return false; // libgme reports missing data
    if (!inside(size, data, 14))
        return true;
    const long moreData = ayTarget(size, d, data + 10, 6, &aborts, walk);
    long blocks = ayTarget(size, d, data + 12, 8, &aborts, walk);
    if (aborts)
        return true;
    if (moreData == kAyNull || blocks == kAyNull)
        return false;
    if (!inside(size, moreData, 6) || !inside(size, blocks, 8))
        return true;
    unsigned addr = be16(d + blocks);
    if (addr == 0)
        return false;
    for (;;) {
        blocks += 2;
        if (!inside(size, blocks, 2))
            return true;
        unsigned len = be16(d + blocks);
        blocks += 2;
        if (addr + len > 0x10000)
            len = 0x10000 - addr;
        const long in = ayTarget(size, d, blocks, 0, &aborts, walk);
        if (aborts || (in == kAyNull && len != 0))
            return true;
        if (in != kAyNull && static_cast<long>(size) - in < static_cast<long>(len))
            walk->endMatters = true; // libgme copies what the file holds of a cut block
        blocks += 2;
        if (static_cast<long>(size) - blocks == 7)
            walk->endMatters = true;
        if (static_cast<long>(size) - blocks < 8)
            return false;
        addr = be16(d + blocks);
        if (addr == 0)
            return false;
    }
}

// Marks the tracks that crash libgme; true when a zero byte should end the file, which stops
// libgme's copy of a text at the end of the file without changing anything else it does.
bool ayWalk(const uint8_t* d, size_t size, std::bitset<ZoGmeContentCheck::kMaxTracks>* out) {
    if (size < kAyHeaderSize || std::memcmp(d, "ZXAYEMUL", 8) != 0)
        return false;
    const int count = d[16] + 1;
    AyWalk walk;
    bool aborts = false;
    const long tracks = ayTarget(size, d, 18, 4L * count, &aborts, &walk);
    if (tracks == kAyNull)
        return false;                    // libgme refuses the file
    ayText(size, d, 12, &aborts, &walk); // author
    ayText(size, d, 14, &aborts, &walk); // comment
    for (int t = 0; t < count; ++t)
        if (ayTrackCrashes(d, size, tracks, t, &walk))
            (*out)[static_cast<size_t>(t)] = true; // count <= kMaxTracks; set() could throw
    return walk.textRunsOff && !walk.endMatters;
}

} // namespace

bool ZoGmeContentCheck::pad(size_t zeros) {
    auto* copy = static_cast<uint8_t*>(std::malloc(size_ + zeros));
    if (copy == nullptr)
        return false;
    std::memcpy(copy, data_, size_);
    std::memset(copy + size_, 0, zeros);
    padded_.reset(copy);
    size_ += zeros;
    return true;
}

bool ZoGmeContentCheck::examine(const uint8_t* data, size_t size, uint32_t rate) {
    data_ = data;
    size_ = size;
    padded_.reset();
    unsafeTracks_.reset();
    if (data == nullptr || size < 4)
        return true;
    // Still gzip after our own unwrapping: this libgme would inflate it without any limit and
    // open whatever is inside, past every check here. Later releases leave gzip to the caller.
    if (data[0] == 0x1F && data[1] == 0x8B)
        return false;
    const char* type = gme_identify_header(data);
    if (type[0] == 0)
        return true;
    if (!rateFits(type, rate))
        return false;

    if (std::strcmp(type, "VGM") == 0 && size > kVgmHeaderSize) {
        if (vgmClocksCrash(data, size, rate))
            return false;
        const VgmWalk walk = walkVgm(data, size);
        // A PCM position outside the file is followed anywhere in memory; a loop that waits
        // for nothing never lets libgme return.
        if (walk.pcmOutside || walk.loopWithoutTime)
            return false;
        // Without a YM2612 clock libgme never sets its YM2612 up, yet runs it for a register
        // write, on whatever memory it was given.
        uint32_t ym2413 = 0;
        if (walk.ym2612Writes && vgmYm2612Clock(data, size, &ym2413) == 0)
            return false;
        // Zero bytes are commands of one byte that do nothing, so they end a cut command
        // harmlessly. The longest arguments are a data block's six.
        if (walk.cutCommand)
            return pad(8);
    } else if (std::strcmp(type, "GYM") == 0) {
        // Up to two arguments, the frame's 00 and the next frame libgme looks at.
        if (gymFramesRunPastEnd(data, size))
            return pad(4);
    } else if (std::strcmp(type, "NSFE") == 0) {
        if (nsfeEndsWithoutData(data, size))
            return false;
    } else if (std::strcmp(type, "AY") == 0) {
        if (ayWalk(data, size, &unsafeTracks_))
            return pad(1);
    }
    return true;
}

} // namespace zogme
