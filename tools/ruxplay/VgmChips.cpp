#include "VgmChips.h"

#include <cstring>
#include <fstream>

#include "Sniff.h"
#include "decoder/checks/ZoVgmFormat.h"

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

// Bytes of a command, opcode included, by the format's command table; 0 for the end or a data
// block whose header runs past the data.
size_t commandLength(const uint8_t* p, const uint8_t* end) {
    const zogme::vgm::Command command = zogme::vgm::kCommands[*p];
    if (command.kind == zogme::vgm::Kind::End)
        return 0;
    if (command.kind == zogme::vgm::Kind::Block) // 67 66 tt, a 32-bit size, the bytes
        return end - p >= 7 ? 7 + size_t{le32(p + 3)} : 0;
    return command.length;
}

struct Commands {
    bool psg = false;
    uint8_t firstFm = 0; // 51 (YM2413), 52/53 (YM2612) or 54 (YM2151); 0 when none
};

Commands scan(const uint8_t* p, const uint8_t* end) {
    Commands seen;
    while (p < end) {
        const uint8_t op = *p;
        if (op == 0x50)
            seen.psg = true;
        if (seen.firstFm == 0 && op >= 0x51 && op <= 0x54)
            seen.firstFm = op == 0x53 ? 0x52 : op;
        if (seen.psg && seen.firstFm != 0)
            break;
        const size_t length = commandLength(p, end);
        if (length == 0 || length > static_cast<size_t>(end - p))
            break;
        p += length;
    }
    return seen;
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
    if (size <= kHeaderSize || std::memcmp(data, "Vgm ", 4) != 0)
        return std::nullopt;
    const uint32_t version = le32(data + zogme::vgm::kVersionField);
    // The header ends where the commands begin; a field there is a command, not a clock.
    const size_t headerEnd = std::min(size, zogme::vgm::dataStart(data));
    auto clock = [&](size_t offset, uint32_t since) -> uint32_t {
        if (version < since || offset + 4 > headerEnd)
            return 0;
        return le32(data + offset) & kClockMask;
    };

    VgmChips chips;
    const uint8_t* end = data + size;
    const Commands commands = scan(data + headerEnd, end);
    const bool sn76489 = (le32(data + zogme::vgm::kPsgClockField) & 0x0FFFFFFF) != 0;
    bool ym2612 = clock(zogme::vgm::kYm2612ClockField, 0x110) != 0;
    bool ym2413 = clock(zogme::vgm::kYm2413ClockField, 0) != 0;
    bool ym2151 = clock(0x30, 0x110) != 0;
    if (version < 0x110 && ym2413) {
        // Before 1.10 one clock served every FM chip; libgme, as here, takes the chip of the
        // first FM command after the old header's end.
        const uint8_t fm = scan(data + kHeaderSize, end).firstFm;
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

std::optional<VgmChips> vgmChipsOfFile(const std::string& path) {
    // The type from the first bytes, so that no other file is read whole or unwrapped.
    if (sniffType(path).compare(0, 3, "VGM") != 0)
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    char magic[2] = {};
    in.read(magic, sizeof magic);
    const bool gzip = in.gcount() == 2 && static_cast<uint8_t>(magic[0]) == 0x1F &&
                      static_cast<uint8_t>(magic[1]) == 0x8B;
    in.seekg(0);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    if (gzip) {
        auto inner = unwrapGzip(bytes.data(), bytes.size());
        if (!inner)
            return std::nullopt;
        bytes = std::move(*inner);
    }
    return vgmChips(bytes.data(), bytes.size());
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
