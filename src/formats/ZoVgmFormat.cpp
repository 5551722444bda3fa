/*
 * Fills the command table with commandOf's answer for each byte value as constant initialisation,
 * so formatLength finds a command by index.
 */
#include "formats/ZoVgmFormat.h"

namespace zogme::vgm {

// Sixteen entries from opcode b on: ZO_ROW(0x60) covers 60 to 6F.
#define ZO_ROW(b)                                                                                  \
    commandOf(b + 0), commandOf(b + 1), commandOf(b + 2), commandOf(b + 3), commandOf(b + 4),      \
        commandOf(b + 5), commandOf(b + 6), commandOf(b + 7), commandOf(b + 8), commandOf(b + 9),  \
        commandOf(b + 10), commandOf(b + 11), commandOf(b + 12), commandOf(b + 13),                \
        commandOf(b + 14), commandOf(b + 15)
// The index is the opcode, so the rows must stay complete and ascending.
const Command kCommands[256] = {
    ZO_ROW(0x00), ZO_ROW(0x10), ZO_ROW(0x20), ZO_ROW(0x30), ZO_ROW(0x40), ZO_ROW(0x50),
    ZO_ROW(0x60), ZO_ROW(0x70), ZO_ROW(0x80), ZO_ROW(0x90), ZO_ROW(0xA0), ZO_ROW(0xB0),
    ZO_ROW(0xC0), ZO_ROW(0xD0), ZO_ROW(0xE0), ZO_ROW(0xF0),
};
#undef ZO_ROW

} // namespace zogme::vgm
