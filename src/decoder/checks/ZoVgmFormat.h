// The layout of a VGM file and the lengths of its commands: as the format defines them (up to
// version 1.71, reserved ranges included) and as libgme 0.6.3 reads them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decoder/checks/ZoBytesRead.h"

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
    uint8_t length; // in all, command byte included; 0 for a data block
    Kind kind;
};

// The format's length of every command byte (for 40-4E the length from 1.61 on).
extern const Command kCommands[256];

// The bytes a command's arguments take, as libgme's command loop reads them; -1 for a data
// block, whose length follows in its arguments.
int libgmeArgumentBytes(uint8_t cmd);

} // namespace zogme::vgm
