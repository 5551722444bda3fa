// The VGM command lengths every walk over a stream steps by: the format's (which change for
// 40-4E at version 1.61) and libgme's, commands cut at the end, and the cursor over a stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "formats/ZoVgmFormat.h"

namespace vgm = zogme::vgm;

namespace {

// Rows hold the first and last opcode of a range where its length changes, such as 40 and 4E, so a
// range check that is off by one fails here. A new opcode class needs its edges added to the
// table.
TEST(VgmCommands, LengthOfEveryOpcodeClassBeforeAndFromVersion161AndAsLibgmeReadsIt) {
    struct Row {
        uint8_t op;
        size_t before161;
        size_t from161;
        size_t libgme;
    };
    // The format's lengths, command byte included; libgme 0.6.3 knows nothing past 1.50.
    const Row rows[] = {
        {0x00, 1, 1, 1}, {0x2F, 1, 1, 1},                  // no command
        {0x30, 2, 2, 2}, {0x3F, 2, 2, 2}, {0x31, 2, 2, 2}, // second PSG, reserved
        {0x40, 2, 3, 2}, {0x4E, 2, 3, 2},                  // the 1.61 rule
        {0x4F, 2, 2, 2}, {0x50, 2, 2, 2},                  // PSG stereo, PSG
        {0x51, 3, 3, 3}, {0x52, 3, 3, 3}, {0x53, 3, 3, 3}, {0x54, 3, 3, 3},   {0x5F, 3, 3, 3},
        {0x60, 1, 1, 1}, {0x61, 3, 3, 3}, {0x62, 1, 1, 1}, {0x63, 1, 1, 1},   {0x64, 4, 4, 2},
        {0x65, 1, 1, 1}, {0x66, 1, 1, 1}, {0x67, 7, 7, 7}, {0x68, 12, 12, 1}, {0x69, 1, 1, 1},
        {0x6F, 1, 1, 1}, {0x70, 1, 1, 1}, {0x7F, 1, 1, 1}, {0x80, 1, 1, 1},   {0x8F, 1, 1, 1},
        {0x90, 5, 5, 1}, {0x91, 5, 5, 1}, {0x92, 6, 6, 1}, {0x93, 11, 11, 1}, {0x94, 2, 2, 1},
        {0x95, 5, 5, 1}, {0x96, 1, 1, 1}, {0x9F, 1, 1, 1}, // DAC streams
        {0xA0, 3, 3, 3}, {0xA2, 3, 3, 3}, {0xA3, 3, 3, 3}, {0xBF, 3, 3, 3},   {0xC0, 4, 4, 4},
        {0xDF, 4, 4, 4}, {0xE0, 5, 5, 5}, {0xE1, 5, 5, 5}, {0xFF, 5, 5, 5},
    };
    for (const Row& r : rows) {
        // The opcode is widened to unsigned because a uint8_t would be streamed as a character
        // rather than a number.
        SCOPED_TRACE(testing::Message() << "opcode 0x" << std::hex << unsigned{r.op});
        // 0x160 and 0x161 are the two sides of the version rule, and 0x171 shows that the later
        // length holds beyond its first version.
        EXPECT_EQ(vgm::formatLength(r.op, 0x160), r.before161);
        EXPECT_EQ(vgm::formatLength(r.op, 0x161), r.from161);
        EXPECT_EQ(vgm::formatLength(r.op, 0x171), r.from161);
        // For 67 the table gives only the fixed head of 7 bytes: command, 66, type and a four-byte
        // size.
        EXPECT_EQ(vgm::libgmeLength(r.op), r.libgme);
        // A data block's length is in its arguments, whoever reads it.
        if (r.op != 0x67) {
            // A misread is exactly a difference between the two lengths: 40 is 2 against 2 at
            // 0x160, so false, but 3 against 2 at 0x161, so true. 64 is 4 against 2 and misread at
            // both.
            EXPECT_EQ(vgm::libgmeMisreads(r.op, 0x160), r.before161 != r.libgme);
            EXPECT_EQ(vgm::libgmeMisreads(r.op, 0x161), r.from161 != r.libgme);
        }
    }
    EXPECT_FALSE(vgm::libgmeMisreads(0x67, 0x171));
}

// The length reported is what the command needs, not what is left: 52 28 is Cut with length 3
// although two bytes are there.
TEST(VgmCommands, ExtentAtTheEndOfTheBytes) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        uint32_t version;
        vgm::Lengths lengths;
        // Cut means the fixed part does not fit; DataPastEnd means a block's head fits but its
        // declared data does not, as with 7 + 3 = 10 in a buffer of 9.
        vgm::Fit fit;
        // 64 bits wide, since 7 + 0xFFFFFFFF is 4294967302 and would wrap to 6 in 32 bits.
        uint64_t length;
    };
    const auto F = vgm::Lengths::Format;
    const auto L = vgm::Lengths::Libgme;
    const Case cases[] = {
        {"YM2612 write whole", {0x52, 0x28, 0xF0}, 0x150, F, vgm::Fit::Whole, 3},
        {"YM2612 write cut", {0x52, 0x28}, 0x150, F, vgm::Fit::Cut, 3},
        {"40 before 1.61 whole in 2", {0x40, 0x01}, 0x160, F, vgm::Fit::Whole, 2},
        {"40 from 1.61 cut in 2", {0x40, 0x01}, 0x161, F, vgm::Fit::Cut, 3},
        {"40 from 1.61 as libgme", {0x40, 0x01}, 0x161, L, vgm::Fit::Whole, 2},
        {"DAC stream start cut", {0x93, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0x160, F, vgm::Fit::Cut, 11},
        {"DAC stream start as libgme", {0x93, 0}, 0x160, L, vgm::Fit::Whole, 1},
        {"data block head cut", {0x67, 0x66, 0x00, 2, 0, 0}, 0x150, F, vgm::Fit::Cut, 7},
        {"data block whole",
         {0x67, 0x66, 0x00, 2, 0, 0, 0, 0xAA, 0xBB},
         0x150,
         F,
         vgm::Fit::Whole,
         9},
        {"data block past the end",
         {0x67, 0x66, 0x00, 3, 0, 0, 0, 0xAA, 0xBB},
         0x150,
         L,
         vgm::Fit::DataPastEnd,
         10},
        // A size near 4 GiB must not wrap the length.
        {"data block of 4 GiB",
         {0x67, 0x66, 0x00, 0xFF, 0xFF, 0xFF, 0xFF},
         0x150,
         F,
         vgm::Fit::DataPastEnd,
         7 + uint64_t{0xFFFFFFFF}},
        {"end command", {0x66}, 0x150, F, vgm::Fit::Whole, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const vgm::Extent e =
            vgm::commandExtent(c.bytes.data(), c.bytes.size(), c.version, c.lengths);
        EXPECT_EQ(e.fit, c.fit);
        EXPECT_EQ(e.length, c.length);
    }
}

// The same two argument bytes go to every call, so the fixed waits must ignore them; only 61 reads
// them, low byte first.
TEST(VgmCommands, WaitsCountSamplesAsLibgmeDoes) {
    const uint8_t args[2] = {0x34, 0x12};
    EXPECT_EQ(vgm::waitSamples(0x61, args), 0x1234u);
    EXPECT_EQ(vgm::waitSamples(0x62, args), 735u);
    EXPECT_EQ(vgm::waitSamples(0x63, args), 882u);
    EXPECT_EQ(vgm::waitSamples(0x70, args), 1u);
    // 70-7F wait the low nibble plus one, 80-8F the low nibble itself, hence 16 here and 15 for
    // 8F.
    EXPECT_EQ(vgm::waitSamples(0x7F, args), 16u);
    EXPECT_EQ(vgm::waitSamples(0x80, args), 0u);
    EXPECT_EQ(vgm::waitSamples(0x8F, args), 15u);
    // A command that is no wait counts as zero samples.
    EXPECT_EQ(vgm::waitSamples(0x52, args), 0u);
}

// A stream of one of each: the cursor steps it by the version's lengths and knows whether a
// second PSG is declared.
TEST(VgmCommands, CursorStepsAStreamByItsVersion) {
    for (const uint32_t version : {0x150u, 0x161u}) {
        for (const bool declared : {false, true}) {
            SCOPED_TRACE(testing::Message() << std::hex << version << (declared ? " dual" : ""));
            std::vector<uint8_t> d(vgm::kHeaderSize, 0);
            d[vgm::kVersionField] = static_cast<uint8_t>(version);
            d[vgm::kVersionField + 1] = static_cast<uint8_t>(version >> 8);
            // The clock is little-endian, so 0x40 in its top byte sets bit 30, the flag for a
            // second chip.
            d[vgm::kPsgClockField + 3] = declared ? 0x40 : 0x00;
            // Commands start at 0, 2, 5 and 13 from 1.61; the data block takes 7 + 1 bytes. There
            // is no end command, so more() must stop at the buffer's end.
            const std::vector<uint8_t> commands = {0x30, 0x9F, 0x41, 0x01, 0x02, 0x67, 0x66, 0x00,
                                                   1,    0,    0,    0,    0xAA, 0x61, 0x10, 0x00};
            d.insert(d.end(), commands.begin(), commands.end());
            std::vector<size_t> at;
            std::vector<bool> undeclared;
            for (vgm::CommandCursor c(d.data(), d.size(), vgm::kHeaderSize); c.more();) {
                at.push_back(c.at() - vgm::kHeaderSize);
                undeclared.push_back(c.undeclaredPsg());
                const vgm::Extent e = c.extent();
                // This stops the test before an extent that does not fit is used to step.
                ASSERT_EQ(e.fit, vgm::Fit::Whole);
                // The loop header has no increment, so the cursor moves only here, after position
                // and flag are recorded.
                c.next(e);
            }
            // Before 1.61 the 41's second argument byte is a command of its own (02).
            const std::vector<size_t> expected = version >= 0x161
                                                     ? std::vector<size_t>{0, 2, 5, 13}
                                                     : std::vector<size_t>{0, 2, 4, 5, 13};
            EXPECT_EQ(at, expected);
            // Without this, indexing the first entry of an empty vector would be undefined.
            ASSERT_FALSE(undeclared.empty());
            EXPECT_EQ(undeclared[0], !declared);
            // Only the leading 30 may be flagged, in both versions.
            EXPECT_EQ(std::count(undeclared.begin(), undeclared.end(), true), declared ? 0 : 1);
        }
    }
}

} // namespace
