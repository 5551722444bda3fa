// The layout of a VGM file and the lengths of its commands: as the format defines them (up to
// version 1.71, reserved ranges included) and as libgme 0.6.3 reads them. Every walk over a
// command stream steps it with CommandCursor or commandExtent, so the lengths, the version rule
// for 40-4E and the second-PSG rule live here alone. Nothing here allocates or throws.
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/ZoBytesRead.h"

namespace zogme::vgm {

constexpr size_t kHeaderSize = 0x40;
constexpr size_t kEofField = 0x04;
constexpr size_t kVersionField = 0x08;
constexpr size_t kPsgClockField = 0x0C;
constexpr size_t kYm2413ClockField = 0x10;
constexpr size_t kGd3Field = 0x14;
constexpr size_t kLoopField = 0x1C;
constexpr size_t kYm2612ClockField = 0x2C;
constexpr size_t kDataField = 0x34;
constexpr uint32_t kSampleRate = 44100; // the time base of every wait
constexpr uint8_t kPcmBlockType = 0x00; // YM2612 PCM, the bank of seeks and DAC streams
constexpr uint8_t kDacRegister = 0x2A;  // the YM2612's DAC, port 0
// From this version on 40-4E take two argument bytes; before it, one.
constexpr uint32_t kLongReservedVersion = 0x161;

// The opcodes the walks treat by name.
namespace op {
constexpr uint8_t kSecondPsgWrite = 0x30;
constexpr uint8_t kSecondPsgStereo = 0x3F;
constexpr uint8_t kReservedFirst = 0x40; // 40-4E: their length depends on the version
constexpr uint8_t kReservedLast = 0x4E;
constexpr uint8_t kPsgStereo = 0x4F; // Game Gear
constexpr uint8_t kPsgWrite = 0x50;
constexpr uint8_t kYm2413Write = 0x51;
constexpr uint8_t kYm2612Port0 = 0x52;
constexpr uint8_t kYm2612Port1 = 0x53;
constexpr uint8_t kYm2151Write = 0x54;
constexpr uint8_t kWait = 0x61; // a 16-bit count of samples
constexpr uint8_t kWaitNtscFrame = 0x62;
constexpr uint8_t kWaitPalFrame = 0x63;
constexpr uint8_t kLengthOverride = 0x64; // of 62 and 63: announced, never used
constexpr uint8_t kEnd = 0x66;
constexpr uint8_t kDataBlock = 0x67; // 67 66 type size32, then size bytes
constexpr uint8_t kPcmRamWrite = 0x68;
constexpr uint8_t kShortWaitFirst = 0x70; // 7n: n + 1 samples
constexpr uint8_t kPcmWriteFirst = 0x80;  // 8n: a DAC write from the bank, then n samples
constexpr uint8_t kStreamSetup = 0x90;    // 90-95: DAC stream control
constexpr uint8_t kStreamData = 0x91;
constexpr uint8_t kStreamFrequency = 0x92;
constexpr uint8_t kStreamStart = 0x93;
constexpr uint8_t kStreamStop = 0x94;
constexpr uint8_t kStreamStartFast = 0x95;
constexpr uint8_t kSecondYm2612Port0 = 0xA2;
constexpr uint8_t kSecondYm2612Port1 = 0xA3;
constexpr uint8_t kPcmSeek = 0xE0;
} // namespace op

// The fixed part of a data block, before its data.
constexpr size_t kBlockHeadSize = 7;

// The header's data position: the data offset counts from version 1.50 on.
inline size_t dataStart(const uint8_t* d) {
    const uint32_t offset = le32(d + kDataField);
    if (le32(d + kVersionField) >= 0x150 && offset != 0)
        return kDataField + size_t{offset};
    return kHeaderSize;
}

// libgme sets its second PSG up only when the header's PSG clock has this bit, yet writes it
// for 30 and 3F; never ended frame by frame, it then asserts (Sms_Apu.cpp:236) a frame later.
// Without the bit those writes reach no output: they go.
inline bool secondPsg(const uint8_t* d) {
    return (le32(d + kPsgClockField) & 0x40000000) != 0;
}

// The loop position, or size for none.
inline size_t loopStart(const uint8_t* d, size_t size) {
    const uint32_t loop = le32(d + kLoopField);
    return loop != 0 ? kLoopField + size_t{loop} : size;
}

// How a command's bytes are treated when the stream is rewritten for libgme.
enum class Kind : uint8_t {
    Drop,       // a chip libgme does not emulate, or no command at all: removed
    Keep,       // a chip write libgme reads right: copied
    Wait,       // 61 62 63 7n
    End,        // 66
    Block,      // 67: its length follows in its arguments
    PcmWrite,   // 8n
    PcmSeek,    // E0
    Stream,     // 90-95, DAC stream control
    Reserved4x, // 40-4E: one argument before 1.61, two from then on
};

struct Command {
    uint8_t length; // in all, command byte included; a data block's fixed part
    Kind kind;
};

// The format's length and kind of every command byte (for 40-4E the length from 1.61 on).
constexpr Command commandOf(unsigned c) {
    if (c == op::kEnd)
        return {1, Kind::End};
    if (c == op::kDataBlock)
        return {kBlockHeadSize, Kind::Block};
    if (c == op::kWait)
        return {3, Kind::Wait};
    if (c == op::kWaitNtscFrame || c == op::kWaitPalFrame || (c >= 0x70 && c <= 0x7F))
        return {1, Kind::Wait};
    if (c >= 0x80 && c <= 0x8F)
        return {1, Kind::PcmWrite};
    if (c == op::kPcmSeek)
        return {5, Kind::PcmSeek};
    // PSG, its Game Gear stereo and the second PSG; YM2413, YM2612 and their second chips.
    if (c == op::kSecondPsgWrite || c == op::kSecondPsgStereo || c == op::kPsgStereo ||
        c == op::kPsgWrite)
        return {2, Kind::Keep};
    if ((c >= op::kYm2413Write && c <= op::kYm2612Port1) || (c >= 0xA1 && c <= 0xA3))
        return {3, Kind::Keep};
    if (c >= op::kReservedFirst && c <= op::kReservedLast)
        return {3, Kind::Reserved4x};
    if (c == op::kStreamSetup || c == op::kStreamData || c == op::kStreamStartFast)
        return {5, Kind::Stream};
    if (c == op::kStreamFrequency)
        return {6, Kind::Stream};
    if (c == op::kStreamStart)
        return {11, Kind::Stream};
    if (c == op::kStreamStop)
        return {2, Kind::Stream};
    if (c == op::kLengthOverride)
        return {4, Kind::Drop};
    if (c == op::kPcmRamWrite)
        return {12, Kind::Drop};
    if (c >= 0x30 && c <= 0x3F)
        return {2, Kind::Drop};
    if (c >= 0x54 && c <= 0x5F)
        return {3, Kind::Drop};
    if (c >= 0xA0 && c <= 0xBF)
        return {3, Kind::Drop};
    if (c >= 0xC0 && c <= 0xDF)
        return {4, Kind::Drop};
    if (c >= 0xE1)
        return {5, Kind::Drop};
    return {1, Kind::Drop}; // 00-2F, 60, 65, 69-6F, 96-9F: no command
}

extern const Command kCommands[256];

// The format's length of command c in a stream of this version, command byte included; a data
// block's fixed part.
inline size_t formatLength(uint8_t c, uint32_t version) {
    const Command cmd = kCommands[c];
    return cmd.kind == Kind::Reserved4x && version < kLongReservedVersion ? 2 : cmd.length;
}

// The length libgme's command loop gives c, command byte included; a data block's fixed part.
// libgme knows no command past 1.50 and gives each it does not know its range's length.
constexpr size_t libgmeLength(uint8_t c) {
    switch (c) {
    case op::kWaitNtscFrame:
    case op::kWaitPalFrame:
    case op::kEnd:
        return 1;
    case op::kPsgWrite:
    case op::kLengthOverride:
        return 2;
    case op::kDataBlock:
        return kBlockHeadSize;
    default:
        break;
    }
    switch (c >> 4) {
    case 0x3:
    case 0x4:
        return 2;
    case 0x5:
    case 0xA:
    case 0xB:
        return 3;
    case 0x6: // 61 only: the others of the row are handled above or unknown
        return c == op::kWait ? 3 : 1;
    case 0xC:
    case 0xD:
        return 4;
    case 0xE:
    case 0xF:
        return 5;
    default:
        return 1;
    }
}

// libgme reads c with another length than the format gives it: its arguments are then read as
// commands, and the stream must be rewritten before libgme may play it.
inline bool libgmeMisreads(uint8_t c, uint32_t version) {
    return c != op::kDataBlock && formatLength(c, version) != libgmeLength(c);
}

// A write to the second PSG, which libgme sets up only when the header declares it.
constexpr bool isSecondPsgWrite(uint8_t c) {
    return c == op::kSecondPsgWrite || c == op::kSecondPsgStereo;
}

constexpr bool isYm2612Write(uint8_t c) {
    return c == op::kYm2612Port0 || c == op::kYm2612Port1 || c == op::kSecondYm2612Port0 ||
           c == op::kSecondYm2612Port1;
}

// A YM2612 write (isYm2612Write) that sets a register other than the DAC's.
constexpr bool writesYm2612Register(uint8_t c, uint8_t reg) {
    return (c & 1) != 0 || reg != kDacRegister;
}

// The samples a wait (61 62 63 7n) or a PCM write (8n) waits; 0 for any other command. args
// holds the command's arguments.
inline uint32_t waitSamples(uint8_t c, const uint8_t* args) {
    switch (c) {
    case op::kWait:
        return uint32_t{args[0]} | uint32_t{args[1]} << 8;
    case op::kWaitNtscFrame:
        return 735;
    case op::kWaitPalFrame:
        return 882;
    default:
        break;
    }
    if ((c & 0xF0) == op::kShortWaitFirst)
        return (c & 0x0Fu) + 1;
    if ((c & 0xF0) == op::kPcmWriteFirst)
        return c & 0x0Fu;
    return 0;
}

// Whose command lengths a walk uses.
enum class Lengths : uint8_t {
    Format, // the format's, by the stream's version: what the commands are
    Libgme, // libgme's: what libgme will do with them
};

// Where a command stands against the end of the bytes.
enum class Fit : uint8_t {
    Whole,       // the command lies inside
    Cut,         // its fixed part runs past the end
    DataPastEnd, // a data block whose data runs past the end
};

struct Extent {
    Fit fit;
    uint64_t length; // in all, a data block's data included; for a cut command its fixed part
};

// The command at p, with left bytes (at least one) from p on.
inline Extent commandExtent(const uint8_t* p, size_t left, uint32_t version, Lengths lengths) {
    const uint8_t c = *p;
    const size_t fixed = lengths == Lengths::Format ? formatLength(c, version) : libgmeLength(c);
    if (fixed > left)
        return {Fit::Cut, fixed};
    if (c != op::kDataBlock)
        return {Fit::Whole, fixed};
    const uint64_t whole = kBlockHeadSize + uint64_t{le32(p + 3)};
    return {whole > left ? Fit::DataPastEnd : Fit::Whole, whole};
}

// A position in the command stream of a whole VGM file in memory.
class CommandCursor {
public:
    CommandCursor(const uint8_t* d, size_t size, size_t at, Lengths lengths = Lengths::Format)
        : d_(d), size_(size), at_(at), version_(le32(d + kVersionField)), secondPsg_(secondPsg(d)),
          lengths_(lengths) {}

    bool more() const { return at_ < size_; }
    size_t at() const { return at_; }
    // The command's bytes, its opcode first; only while more().
    const uint8_t* bytes() const { return d_ + at_; }
    uint8_t op() const { return d_[at_]; }
    size_t left() const { return size_ - at_; }
    uint32_t version() const { return version_; }
    Extent extent() const { return commandExtent(bytes(), left(), version_, lengths_); }
    // On to the command after this one, of extent e.
    void next(const Extent& e) { at_ += static_cast<size_t>(e.length); }
    void jump(size_t at) { at_ = at; }
    // A write to a second PSG the header does not declare.
    bool undeclaredPsg() const { return isSecondPsgWrite(op()) && !secondPsg_; }

private:
    const uint8_t* d_;
    size_t size_;
    size_t at_;
    uint32_t version_;
    bool secondPsg_;
    Lengths lengths_;
};

} // namespace zogme::vgm
