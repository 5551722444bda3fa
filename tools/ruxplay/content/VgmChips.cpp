#include "content/VgmChips.h"

#include <algorithm>
#include <cstring>

#include "content/ContentStream.h"
#include "content/Sniff.h"
#include "formats/ZoVgmFormat.h"

namespace ruxplay {

namespace {

using zogme::le32;
using zogme::vgm::kHeaderSize;

constexpr uint32_t kClockMask = 0x3FFFFFFF; // bit 30 asks for two chips, bit 31 a variant

struct ChipField {
    uint32_t offset;
    uint32_t version; // the first header version that has the field
    const char* name;
};

// The clocks of chips libgme has no emulator for.
constexpr ChipField kUnemulated[] = {
    {0x30, 0x110, "YM2151"},     {0x38, 0x151, "SegaPCM"},      {0x40, 0x151, "RF5C68"},
    {0x44, 0x151, "YM2203"},     {0x48, 0x151, "YM2608"},       {0x4C, 0x151, "YM2610"},
    {0x50, 0x151, "YM3812"},     {0x54, 0x151, "YM3526"},       {0x58, 0x151, "Y8950"},
    {0x5C, 0x151, "YMF262"},     {0x60, 0x151, "YMF278B"},      {0x64, 0x151, "YMF271"},
    {0x68, 0x151, "YMZ280B"},    {0x6C, 0x151, "RF5C164"},      {0x70, 0x151, "PWM"},
    {0x74, 0x151, "AY8910"},     {0x80, 0x161, "Game Boy DMG"}, {0x84, 0x161, "NES APU"},
    {0x88, 0x161, "MultiPCM"},   {0x8C, 0x161, "uPD7759"},      {0x90, 0x161, "OKIM6258"},
    {0x98, 0x161, "OKIM6295"},   {0x9C, 0x161, "K051649"},      {0xA0, 0x161, "K054539"},
    {0xA4, 0x161, "HuC6280"},    {0xA8, 0x161, "C140"},         {0xAC, 0x161, "K053260"},
    {0xB0, 0x161, "Pokey"},      {0xB4, 0x161, "QSound"},       {0xB8, 0x171, "SCSP"},
    {0xC0, 0x171, "WonderSwan"}, {0xC4, 0x171, "VSU"},          {0xC8, 0x171, "SAA1099"},
    {0xCC, 0x171, "ES5503"},     {0xD0, 0x171, "ES5506"},       {0xD8, 0x171, "X1-010"},
    {0xDC, 0x171, "C352"},       {0xE0, 0x171, "GA20"},
};

// The longest command of fixed length (68: a PCM RAM write), opcode included.
constexpr size_t kLongestCommand = 12;
// The header up to its last chip clock (0xE0) and beyond.
constexpr size_t kHeaderRead = 0x100;

struct Commands {
    bool psg = false;
    uint8_t firstFm = 0; // 51 (YM2413), 52/53 (YM2612) or 54 (YM2151); 0 when none
};

// Walks the commands, by the format's lengths for the stream's version, from where in stands
// until both answers are known, the end command, or a command that runs past the content.
// Commands are walked in place in the stream's window, which moves only when one may not fit
// in it.
Commands scan(ContentStream& in, uint32_t version) {
    namespace op = zogme::vgm::op;
    constexpr size_t kBatch = 4096;
    Commands seen;
    size_t available = 0;
    while (const uint8_t* p = in.peek(kBatch, &available)) {
        const bool last = available < kBatch; // the content ends in this window
        size_t at = 0;
        while (at < available && (last || available - at >= kLongestCommand)) {
            const uint8_t c = p[at];
            if (c == op::kPsgWrite)
                seen.psg = true;
            if (seen.firstFm == 0 && c >= op::kYm2413Write && c <= op::kYm2151Write)
                seen.firstFm = c == op::kYm2612Port1 ? op::kYm2612Port0 : c;
            if ((seen.psg && seen.firstFm != 0) || c == op::kEnd)
                return seen;
            const zogme::vgm::Extent e = zogme::vgm::commandExtent(p + at, available - at, version,
                                                                   zogme::vgm::Lengths::Format);
            if (e.fit == zogme::vgm::Fit::Cut && c == op::kDataBlock)
                return seen;
            if (e.fit != zogme::vgm::Fit::Whole) {
                // Beyond the window (a data block, or past the content's end).
                if (!in.skip(at + e.length))
                    return seen;
                at = 0;
                available = 0;
                break;
            }
            at += e.length;
        }
        if (at != 0 && !in.skip(at))
            return seen;
    }
    return seen;
}

// The chips of the VGM that in holds, read from its start.
std::optional<VgmChips> chipsOf(ContentStream& in) {
    size_t available = 0;
    const uint8_t* head = in.peek(kHeaderRead, &available);
    // Fewer than kHeaderRead only when that is the whole content.
    const size_t size = std::min(available, kHeaderRead);
    if (head == nullptr || size <= kHeaderSize || std::memcmp(head, "Vgm ", 4) != 0)
        return std::nullopt;
    uint8_t data[kHeaderRead] = {};
    std::memcpy(data, head, size);
    const uint32_t version = le32(data + zogme::vgm::kVersionField);
    // The header ends where the commands begin; a field there is a command, not a clock.
    const size_t dataStart = zogme::vgm::dataStart(data);
    const size_t headerEnd = std::min(size, dataStart);
    auto clock = [&](size_t offset, uint32_t since) -> uint32_t {
        if (version < since || offset + 4 > headerEnd)
            return 0;
        return le32(data + offset) & kClockMask;
    };

    VgmChips chips;
    // Before 1.50 the commands start at the old header's end, where libgme looks for the
    // first FM command too.
    const Commands commands = in.skip(dataStart) ? scan(in, version) : Commands();
    const bool sn76489 = (le32(data + zogme::vgm::kPsgClockField) & 0x0FFFFFFF) != 0;
    bool ym2612 = clock(zogme::vgm::kYm2612ClockField, 0x110) != 0;
    bool ym2413 = clock(zogme::vgm::kYm2413ClockField, 0) != 0;
    bool ym2151 = clock(0x30, 0x110) != 0;
    if (version < 0x110 && ym2413) {
        // Before 1.10 one clock served every FM chip; libgme, as here, takes the chip of the
        // first FM command after the old header's end.
        const uint8_t fm = commands.firstFm;
        ym2612 = fm == 0x52;
        ym2151 = fm == 0x54;
        ym2413 = !ym2612 && !ym2151;
    }
    if (ym2413)
        chips.unemulated.push_back("YM2413");
    if (ym2151 && version < 0x110)
        chips.unemulated.push_back("YM2151");
    for (const ChipField& field : kUnemulated)
        if (clock(field.offset, field.version) != 0)
            chips.unemulated.push_back(field.name);
    chips.refused = ym2413 && !ym2612;
    chips.emulated = sn76489 || ym2612 || commands.psg;
    return chips;
}

std::string joinNames(const std::vector<std::string>& names) {
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            text += i + 1 == names.size() ? " and " : ", ";
        text += names[i];
    }
    return text;
}

} // namespace

std::optional<VgmChips> vgmChips(const uint8_t* data, size_t size) {
    ContentStream in;
    in.openMemory(data, size);
    return chipsOf(in);
}

std::optional<VgmChips> vgmChipsOfFile(const std::string& path) {
    // The type from the first bytes, so that no other file is read further.
    if (sniffType(path).compare(0, 3, "VGM") != 0)
        return std::nullopt;
    ContentStream in;
    if (!in.open(path))
        return std::nullopt;
    return chipsOf(in);
}

std::string chipNote(const VgmChips& chips) {
    if (chips.unemulated.empty())
        return "";
    const std::string names = joinNames(chips.unemulated);
    const bool one = chips.unemulated.size() == 1;
    const std::string which = ", which libgme does not emulate";
    if (chips.refused)
        return "uses " + names + which + ": libgme refuses to play the file";
    if (!chips.emulated)
        return "uses only " + names + which + ": it plays as silence";
    return "uses " + names + which + (one ? ": that part is silent" : ": those parts are silent");
}

} // namespace ruxplay
