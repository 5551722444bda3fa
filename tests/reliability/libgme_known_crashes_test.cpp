// Crashes inside libgme that depend on what the emulated program does, so the plug-in cannot
// foresee them from the file's bytes. Each case calls libgme directly on a small file crafted
// to take one such path. The system's libgme (0.6.3) crashes on the program counter and AY
// latch cases, and the tests keep those reproductions true; the source build's patches
// (cmake/libgme-patches) close them, and there the same files must play. The LibgmeKnownFault
// tests read or write past libgme's own objects without killing the process: run them under
// valgrind to see the fault.
#include <gme/gme.h>

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "GmeFixtures.h"
#include "GmeReference.h"
#include "LibgmeFate.h"
#include "LoadedPlugin.h"

namespace fx = zogme::fixtures;
using Bytes = std::vector<uint8_t>;
using zogme::test::GmeReference;

namespace {

constexpr int kRate = 44100;

unsigned le16(const Bytes& b, size_t at) {
    return b[at] | b[at + 1] << 8;
}

void setLe16(Bytes& b, size_t at, unsigned v) {
    b[at] = static_cast<uint8_t>(v & 0xFF);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

size_t find(const Bytes& b, const Bytes& pattern) {
    const auto at = std::search(b.begin(), b.end(), pattern.begin(), pattern.end());
    EXPECT_NE(at, b.end()) << "the fixture no longer holds the code this test patches";
    return at == b.end() ? 0 : static_cast<size_t>(at - b.begin());
}

// Song 1 for a second straight through libgme: it starts, sounds and has not ended.
bool playsTone(const Bytes& bytes) {
    GmeReference ref(bytes, kRate, 0);
    if (!ref.ok())
        return false;
    const double level = zogme::test::rms(ref.render(kRate));
    return gme_track_ended(ref.emu()) == 0 && level > 0;
}

// Song 1 starts and a second of it renders; for files whose damage leaves no tone.
bool startsAndRenders(const Bytes& bytes) {
    GmeReference ref(bytes, kRate, 0);
    return ref.ok() && !ref.render(kRate).empty();
}

// The fixture's init sets up its tone, then jumps to $FF80: high RAM is zero (NOPs) up to
// $FFFF, and the stack is moved down into $A000-$DFFF so the return address does not sit in
// the slide. With stopAtEnd a RET written to $FFFF ends the slide on the last address.
Bytes gbsHighRamSlide(bool stopAtEnd) {
    Bytes g = fx::gbs();
    Bytes jump;
    if (stopAtEnd)
        jump = {0x3E, 0xC9, 0xE0, 0xFF};         // LD A,$C9 (RET); LDH ($FFFF),A
    jump.insert(jump.end(), {0xC3, 0x80, 0xFF}); // JP $FF80
    const size_t initRet = g.size() - 2;         // init's RET, then the play routine's
    g.erase(g.begin() + static_cast<long>(initRet));
    g.insert(g.begin() + static_cast<long>(initRet), jump.begin(), jump.end());
    setLe16(g, 0x0A, le16(g, 0x0A) + static_cast<unsigned>(jump.size()) - 1);
    setLe16(g, 0x0C, 0xE000);
    return g;
}

// The fixture's init ends by writing CALL loop to $FFFD-$FFFF, moving the stack onto the wave RAM
// registers and jumping there; the CALL pushes its return address, $10000 unwrapped, and its
// high byte goes to a sound register. loop is an endless JR, so the tone plays on.
Bytes gbsCallAtTheTop() {
    Bytes g = fx::gbs();
    const size_t initRet = g.size() - 2;
    constexpr size_t kCode = 0x70; // the load address's byte in the file
    const unsigned loop = le16(g, 0x06) + static_cast<unsigned>(initRet - kCode) + 18;
    const Bytes tail = {0x3E, 0xCD,
                        0xE0, 0xFD, // $FFFD: CALL
                        0x3E, static_cast<uint8_t>(loop & 0xFF),
                        0xE0, 0xFE, // loop's low
                        0x3E, static_cast<uint8_t>(loop >> 8),
                        0xE0, 0xFF, // and high byte
                        0x31, 0x32,
                        0xFF, // LD SP,$FF32
                        0xC3, 0xFD,
                        0xFF,        // JP $FFFD
                        0x18, 0xFE}; // loop: JR loop
    g.erase(g.begin() + static_cast<long>(initRet));
    g.insert(g.begin() + static_cast<long>(initRet), tail.begin(), tail.end());
    setLe16(g, 0x0C, le16(g, 0x0C) + static_cast<unsigned>(tail.size()) - 1);
    return g;
}

// ROM bank 0 (at $E000 through MPR7) grows to its full 8 KiB: the fixture's init sets up its
// tone and falls into NOPs that run to $FFFF. With stopAtEnd the last byte is an RTS.
Bytes hesNopSlide(bool stopAtEnd) {
    Bytes h = fx::hes();
    h.back() = 0xEA; // init's RTS becomes a NOP
    h.resize(0x20 + 0x2000, 0xEA);
    h.back() = stopAtEnd ? 0x60 : 0xEA;
    setLe16(h, 0x14, 0x2000); // DATA size
    return h;
}

// Channel A takes its volume from the envelope (R8 = $10) and R13 gets `shape`, in place of
// the fixture's R8 = 15 and R1 = 0 writes (R1 is 0 after reset anyway).
Bytes ayWithEnvelope(uint8_t shape) {
    Bytes a = fx::ay();
    a[find(a, {0x3E, 0x08, 0xED, 0x79, 0x06, 0xBF, 0x3E, 0x0F}) + 7] = 0x10;
    const size_t r1 = find(a, {0x3E, 0x01, 0xED, 0x79, 0x06, 0xBF, 0x3E, 0x00});
    a[r1 + 1] = 13;
    a[r1 + 7] = shape;
    return a;
}

Bytes kssWithEnvelope(uint8_t shape) {
    Bytes k = fx::kss();
    k[find(k, {0x3E, 0x08, 0xD3, 0xA0, 0x3E, 0x0F}) + 5] = 0x10;
    const size_t r1 = find(k, {0x3E, 0x01, 0xD3, 0xA0, 0x3E, 0x00});
    k[r1 + 1] = 13;
    k[r1 + 5] = shape;
    return k;
}

// Init's first act writes a value to the AY (port $BFFD) before any register is selected, then
// sets up the fixture's tone. libgme never initialises the register latch that write goes to.
Bytes ayWriteBeforeSelect() {
    return fx::ay({0x01, 0xFD, 0xBF, // LD BC,$BFFD
                   0x3E, 0x00,       // LD A,0
                   0xED, 0x79});     // OUT (C),A
}

// The fixture's one data block (the code, after the stack and the init and interrupt
// addresses) keeps its address and length, but its pointer is 0: libgme finds no data for it.
Bytes ayBlockWithoutData() {
    Bytes a = fx::ay();
    const size_t points = find(a, {0xC0, 0x00, 0x80, 0x00}); // stack $C000, init $8000
    const size_t pointer = points + 6 + 4;                   // the block's address and length
    a[pointer] = 0;
    a[pointer + 1] = 0;
    return a;
}

// The header declares 256 songs, the track table holds one: the information of a track past
// it is read from pointer fields past the end of the file.
bool infoPastTheTrackTable(const Bytes& bytes) {
    Bytes many = bytes;
    many[16] = 0xFF; // songs - 1
    GmeReference ref(many, kRate, 0);
    gme_info_t* info = nullptr;
    const bool ok = ref.ok() && gme_track_info(ref.emu(), &info, 200) == nullptr;
    gme_free_info(info);
    return ok;
}

// The NSFE fixture's DATA chunk renamed, so its chunks reach NEND without one: libgme opens
// it with its NSF emulator never set up, and starting a song aborts (0.6.3) or runs without end
// (0.6.5 unpatched; the alarm ends that). Holds when the file fails to open or plays.
bool refusedOrPlays(const Bytes& bytes) {
    alarm(20);
    Music_Emu* emu = nullptr;
    if (gme_open_data(bytes.data(), static_cast<long>(bytes.size()), &emu, kRate) != nullptr) {
        gme_delete(emu);
        return true;
    }
    gme_delete(emu);
    return playsTone(bytes);
}

Bytes nsfeWithoutData() {
    Bytes n = fx::nsfe();
    n[find(n, {'D', 'A', 'T', 'A'}) + 3] = 'B';
    return n;
}

// The header declares ROM banks (bankMode as at 0x0D) and init first selects bank 0 by a write
// to `select` ($9000 or $B000), then stores HL as one 16-bit write at `store`, then sets up
// the fixture's tone.
Bytes kssBankedWordStore(uint8_t bankMode, unsigned select, unsigned store) {
    Bytes k = fx::kss();
    const Bytes prefix = {0x3E,
                          0x00, // LD A,0
                          0x32,
                          static_cast<uint8_t>(select & 0xFF),
                          static_cast<uint8_t>(select >> 8), // LD (select),A
                          0x21,
                          0x34,
                          0x12, // LD HL,$1234
                          0x22,
                          static_cast<uint8_t>(store & 0xFF),
                          static_cast<uint8_t>(store >> 8)}; // LD (store),HL
    k.insert(k.begin() + 0x10, prefix.begin(), prefix.end());
    setLe16(k, 0x06, le16(k, 0x06) + static_cast<unsigned>(prefix.size())); // load size
    setLe16(k, 0x0A, le16(k, 0x0A) + static_cast<unsigned>(prefix.size())); // play address
    k[0x0D] = bankMode;
    const size_t bankSize = (bankMode & 0x80) != 0 ? 0x2000 : 0x4000;
    k.insert(k.end(), bankSize * (bankMode & 0x7F), 0x55);
    return k;
}

using LibgmeKnownCrashDeathTest = zogme::test::ThreadsafeDeathTest;

} // namespace

// The program counters of the Game Boy and HuC6280 CPUs are wider than 16 bits: once execution
// passes $FFFF, libgme indexes its code page table out of bounds and follows a wild pointer
// inside gme_start_track, and a Game Boy CALL at the top pushes a return address whose high
// byte fails an assertion of the sound chip's (with assertions on, as in the system's
// libgme). An AY program that writes before it selects a register hands libgme's
// AY the heap's leftover as a register number (an assertion, or a write far out of bounds); the
// heap is filled with a pattern first so that leftover is never a lucky zero. An AY data block
// whose pointer leads nowhere is copied from the null pointer, and the pointer fields of a track
// past the end of the track table are read past the file (an assertion in the system's
// libgme). Each file plays in a child
// process. The same slides stopped on the last address play on either libgme.
TEST_F(LibgmeKnownCrashDeathTest, ProgramCounterPastFfffAndAyLatch) {
    struct Case {
        const char* name;
        Bytes bytes;
        bool crashClass; // dies on the system's libgme, plays on the source build
        bool (*plays)(const Bytes&) = playsTone;
    };
    const Case cases[] = {
        {"GBS: NOPs in high RAM run past $FFFF", gbsHighRamSlide(false), true},
        {"GBS: the same slide ends with a RET at $FFFF", gbsHighRamSlide(true), false},
        {"GBS: a CALL at $FFFD pushes $10000", gbsCallAtTheTop(), true},
        {"HES: NOPs in ROM bank 0 run past $FFFF", hesNopSlide(false), true},
        {"HES: the same slide ends with an RTS at $FFFF", hesNopSlide(true), false},
        {"AY: a register written before one is selected", ayWriteBeforeSelect(), true},
        {"AY: a data block whose pointer is 0", ayBlockWithoutData(), true, startsAndRenders},
        {"AY: a track past the end of the track table", fx::ay(), true, infoPastTheTrackTable},
        {"NSFE: NEND before any DATA chunk", nsfeWithoutData(), true, refusedOrPlays},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.crashClass && !zogme::test::kLibgmeFromSource) {
            // A signal, or AddressSanitizer's report of it in the sanitizer build.
            EXPECT_DEATH(
                {
                    mallopt(M_PERTURB, 0x5A);
                    c.plays(c.bytes);
                    std::exit(0);
                },
                "");
        } else {
            EXPECT_EXIT(
                {
                    mallopt(M_PERTURB, 0x5A);
                    std::exit(c.plays(c.bytes) ? 0 : 1);
                },
                ::testing::ExitedWithCode(0), "");
        }
    }
}

// Reads past libgme's own data that only AddressSanitizer sees, so they fail only in a
// sanitizer build of the source build without its patches: an NSF declaring all six expansion
// chips has 29 voices and libgme's table of voice types 16 (read past while loading); a GYM at
// a low rate goes on parsing past its data's end in the call that reached it; an AY's last text
// without a terminator is read past the file's end, and so are a HES's text fields when the
// file ends before them; an SPC's sample directory at $FF00 with a high source number has its
// entry past the emulated RAM. Each runs in a child process.
TEST_F(LibgmeKnownCrashDeathTest, ReadsPastTheFile) {
    Bytes chips = fx::nsf();
    chips[0x7B] = 0x3F; // VRC6, VRC7, FDS, MMC5, Namco 163, Sunsoft 5B
    // The misc text's pointer (a big-endian offset from the field at 14) moves to a copy of the
    // text without its terminator, at the end of the file.
    Bytes ayText = fx::ay();
    const unsigned offset = static_cast<unsigned>(ayText.size()) - 14;
    ayText[14] = static_cast<uint8_t>(offset >> 8);
    ayText[15] = static_cast<uint8_t>(offset & 0xFF);
    ayText.insert(ayText.end(), fx::kAyMisc, fx::kAyMisc + std::strlen(fx::kAyMisc));
    // The file ends before its text fields, 24 bytes into the ROM image, which starts 32 bytes
    // below a page boundary, so libgme's copy of it ends 8 bytes after the page.
    Bytes hesCut = fx::hes();
    hesCut.resize(0x38);
    setLe16(hesCut, 0x18, 0x1FE0);
    // The fixture's program writes the DSP's registers one MOV pair each (value at +4 of six
    // bytes from $0200): the directory (the sixth write) to $FF00, voice 0's source (the
    // eleventh) to $FF, whose entry is 0x1FC bytes past the 64 KiB.
    Bytes spcDirectory = fx::spc();
    spcDirectory[0x100 + 0x200 + 5 * 6 + 4] = 0xFF;
    spcDirectory[0x100 + 0x200 + 10 * 6 + 4] = 0xFF;
    struct Case {
        const char* name;
        bool (*holds)(const Bytes&, int rate);
        Bytes bytes;
        int rate;
    };
    auto tone = [](const Bytes& b, int) { return playsTone(b); };
    auto plays = [](const Bytes& b, int rate) {
        GmeReference ref(b, rate, 0);
        return ref.ok() && !ref.render(static_cast<uint32_t>(rate)).empty();
    };
    auto gymEnds = [](const Bytes& b, int rate) {
        GmeReference ref(b, rate, 0);
        return ref.ok() && zogme::test::rms(ref.render(static_cast<uint32_t>(rate) * 3)) > 0 &&
               gme_track_ended(ref.emu());
    };
    auto ayComment = [](const Bytes& b, int) {
        GmeReference ref(b, kRate, 0);
        gme_info_t* info = nullptr;
        const bool same = ref.ok() && gme_track_info(ref.emu(), &info, 0) == nullptr &&
                          std::string(info->comment) == fx::kAyMisc;
        gme_free_info(info);
        return same;
    };
    auto hesInfo = [](const Bytes& b, int) {
        Music_Emu* emu = nullptr;
        if (gme_open_data(b.data(), static_cast<long>(b.size()), &emu, kRate) != nullptr)
            return false;
        gme_info_t* info = nullptr;
        const bool none = gme_track_info(emu, &info, 0) == nullptr && info->game[0] == 0;
        gme_free_info(info);
        gme_delete(emu);
        return none;
    };
    const Case cases[] = {
        {"NSF with every expansion chip", tone, chips, kRate},
        {"GYM at 8000 Hz", gymEnds, fx::gym(), 8000},
        {"GYM at 11025 Hz", gymEnds, fx::gym(), 11025},
        {"AY text without a terminator at the end", ayComment, ayText, kRate},
        {"HES that ends before its text fields", hesInfo, hesCut, kRate},
        {"SPC sample directory entry past the RAM", plays, spcDirectory, kRate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(std::exit(c.holds(c.bytes, c.rate) ? 0 : 1), ::testing::ExitedWithCode(0), "");
    }
}

// A GBS found by fuzzing and reduced by libFuzzer (its stack lies over the timer registers and
// its init runs through unmapped memory into its own bytes), played and then sought forward as
// the decoder does at 32000 Hz: the Game Boy APU is handed a time before the one it has reached
// and, unpatched, runs its oscillators backwards, writing outside its Blip_Buffer (SIGSEGV).
TEST_F(LibgmeKnownCrashDeathTest, GbsApuTimeGoesBack) {
    const Bytes gbs = {
        0x47, 0x42, 0x53, 0x01, 0x01, 0x01, 0x00, 0x30, 0x00, 0x35, 0x90, 0x32, 0x09, 0xFF, 0x00,
        0x00, 0x4E, 0x69, 0x67, 0x68, 0x74, 0x6D, 0x6F, 0x9E, 0x65, 0x00, 0x00, 0x00, 0x00, 0x41,
        0x59, 0xEA, 0x9F, 0xD9, 0xCB, 0x6B, 0x28, 0x0C, 0x2A, 0xEA, 0x30, 0x30, 0x30, 0x30, 0x30,
        0x30, 0x30, 0x30, 0x30, 0x30, 0x00, 0x30, 0x00, 0x30, 0x0B, 0x01, 0x03, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x90, 0x32, 0xF4, 0xFF, 0x00, 0x65, 0x00,
        0x00, 0x00, 0x3C, 0x25, 0x3F, 0x3E, 0x00, 0x00, 0xFA, 0x62, 0x4F, 0xFA, 0xA3, 0xD9, 0xEA,
        0xA6, 0x80, 0xD9, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30,
        0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x47, 0x42, 0x30, 0x00, 0x30, 0x0B, 0x00, 0x90, 0x32,
        0xF4, 0xFF, 0x00, 0x00, 0x4E, 0x69, 0x67, 0x68, 0x74, 0x6D, 0x6F, 0x64, 0x65, 0x00, 0x00,
        0x00, 0x3C, 0x25, 0x3F, 0x3E, 0x00, 0xD9, 0xEA, 0xA6, 0x80, 0xD9, 0xEA, 0x00, 0x3C, 0x25,
        0x3F, 0x00, 0xD9, 0xEA, 0xA6, 0x80, 0xD9, 0xEA, 0x3F, 0x3E, 0x00, 0xD9, 0xEA, 0xA6, 0x80,
        0xD9, 0xEA, 0x80, 0xD9, 0xEA};
    auto play = [&gbs] {
        GmeReference ref(gbs, 32000, 0);
        if (!ref.ok())
            return false;
        ref.render(4096);
        ref.seekFrames(gme_tell_samples(ref.emu()) / 2 + 8000);
        ref.render(1024);
        return true;
    };
    // The system's libgme (0.6.3, assertions on) dies on it too.
    if (zogme::test::kLibgmeFromSource)
        EXPECT_EXIT(std::exit(play() ? 0 : 1), ::testing::ExitedWithCode(0), "");
    else
        EXPECT_DEATH(
            {
                play();
                std::exit(0);
            },
            "");
}

// Envelope shapes above 15 with bit 3 set index libgme's 8-row shape table far out of range,
// so the envelope volume comes from whatever memory lies up to 12 KiB past the table, past
// the emulator object (valgrind: invalid reads in gme_start_track). The volume is
// garbage and may be silence, so only the legal shape's tone is checked.
TEST(LibgmeKnownFault, EnvelopeShapeAboveFifteen) {
    struct Case {
        const char* name;
        Bytes (*make)(uint8_t shape);
    };
    const Case cases[] = {{"AY", ayWithEnvelope}, {"KSS (AY chip)", kssWithEnvelope}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(playsTone(c.make(0x0E)));
        EXPECT_TRUE(GmeReference(c.make(0xFF), kRate, 0).ok());
    }
}

// With a ROM bank at $8000-$BFFF, writes there go to a one-page scratch buffer at the end of
// the KSS emulator object; a 16-bit store at a page's last address writes its high byte one
// past the buffer, past the object (valgrind: invalid write of size 2 at the block's last
// byte). Nothing else shows it: the tone plays on.
TEST(LibgmeKnownFault, KssWordStoreAtTheEndOfABank) {
    struct Case {
        const char* name;
        uint8_t bankMode;
        unsigned select;
        unsigned store;
    };
    const Case cases[] = {
        {"one 16 KiB bank, store at $9FFF", 0x01, 0x9000, 0x9FFF},
        {"one 16 KiB bank, store at $BFFF", 0x01, 0x9000, 0xBFFF},
        {"two 8 KiB banks, the second at $A000, store at $BFFF", 0x82, 0xB000, 0xBFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(playsTone(kssBankedWordStore(c.bankMode, c.select, c.store)));
    }
}
