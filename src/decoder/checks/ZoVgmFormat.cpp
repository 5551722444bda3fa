/*
 * Gives two lengths for each VGM command byte. kCommands holds the format's length, command byte
 * included, with the treatment a rewrite applies; libgmeArgumentBytes returns what libgme reads,
 * command byte excluded. The two must stay apart: for 68 the table has 12 bytes in all, while
 * libgme takes no argument and goes on to read the next 11 bytes as commands.
 */
#include "decoder/checks/ZoVgmFormat.h"

namespace zogme::vgm {

namespace {

// The first match wins, so single bytes and narrow ranges must stand before the wide range that
// contains them. A1 to A3 are kept as chip writes here; tested after A0 to BF they would be
// dropped.
constexpr Command commandOf(unsigned c) {
    if (c == 0x66)
        return {1, Kind::End};
    if (c == 0x67)
        return {0, Kind::Block};
    if (c == 0x61)
        return {3, Kind::Wait};
    if (c == 0x62 || c == 0x63 || (c >= 0x70 && c <= 0x7F))
        return {1, Kind::Wait};
    if (c >= 0x80 && c <= 0x8F)
        return {1, Kind::PcmWrite};
    if (c == 0xE0)
        return {5, Kind::PcmSeek};
    // PSG, its Game Gear stereo and the second PSG; YM2413, YM2612 and their second chips.
    if (c == 0x30 || c == 0x3F || c == 0x4F || c == 0x50)
        return {2, Kind::Keep};
    if ((c >= 0x51 && c <= 0x53) || (c >= 0xA1 && c <= 0xA3))
        return {3, Kind::Keep};
    if (c >= 0x40 && c <= 0x4E)
        return {3, Kind::Reserved4x};
    if (c == 0x90 || c == 0x91 || c == 0x95)
        return {5, Kind::Stream};
    if (c == 0x92)
        return {6, Kind::Stream};
    if (c == 0x93)
        return {11, Kind::Stream};
    if (c == 0x94)
        return {2, Kind::Stream};
    if (c == 0x64) // a length override of 62 and 63 the format announced and never used
        return {4, Kind::Drop};
    if (c == 0x68) // PCM RAM write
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

constexpr Command at(unsigned c) {
    return commandOf(c);
}

} // namespace

#define ZO_ROW(b)                                                                                  \
    at(b + 0), at(b + 1), at(b + 2), at(b + 3), at(b + 4), at(b + 5), at(b + 6), at(b + 7),        \
        at(b + 8), at(b + 9), at(b + 10), at(b + 11), at(b + 12), at(b + 13), at(b + 14),          \
        at(b + 15)
const Command kCommands[256] = {
    ZO_ROW(0x00), ZO_ROW(0x10), ZO_ROW(0x20), ZO_ROW(0x30), ZO_ROW(0x40), ZO_ROW(0x50),
    ZO_ROW(0x60), ZO_ROW(0x70), ZO_ROW(0x80), ZO_ROW(0x90), ZO_ROW(0xA0), ZO_ROW(0xB0),
    ZO_ROW(0xC0), ZO_ROW(0xD0), ZO_ROW(0xE0), ZO_ROW(0xF0),
};
#undef ZO_ROW

int libgmeArgumentBytes(uint8_t cmd) {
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
    // The high nibble decides for the bytes not listed above: 54 gives 2 arguments, and 95 gives 0
    // although the format gives it 4.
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

} // namespace zogme::vgm
