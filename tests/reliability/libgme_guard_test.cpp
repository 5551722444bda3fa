// Inputs that crash libgme 0.6.3 (Debian's build, whose assertions abort) when it is called
// directly, and what the plug-in makes of them: each case first shows in a child process what
// the linked libgme does (0.6.5 mends some of these, hangs on others), then shows the plug-in
// failing cleanly or playing on either, and that the nearest input libgme does play still
// plays. The guards stay on with 0.6.5: they cost nothing on real files.
#include <gme/gme.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "GmeFixtures.h"
#include "GmeReference.h"
#include "GzArchives.h"
#include "HostObjects.h"
#include "LibgmeFate.h"
#include "LoadedPlugin.h"
#include "decoder/GmeHandles.h"
#include "decoder/ZoGmeContentCheck.h"

namespace fx = zogme::fixtures;
using Bytes = std::vector<uint8_t>;
using zogme::test::closedByPatch;
using zogme::test::GmeReference;
using zogme::test::Host;
using zogme::test::LibgmeFate;
using zogme::test::onLinkedLibgme;
using zogme::test::render;
using zogme::test::underLibgmeAsan;
using zogme::test::underLibgmeUbsan;

namespace {

void setLe32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// The decoder's libgme calls for song 1 without the plug-in: open, start, the playback
// settings, then three seconds of play.
void playWithLibgme(const Bytes& bytes, long rate) {
    GmeReference ref(bytes, static_cast<int>(rate), 0);
    if (ref.ok()) // a file libgme refuses has nothing to play
        ref.render(static_cast<uint32_t>(rate * 3));
}

// What the decoder's tag report asks libgme for a track, without the plug-in.
void trackInfoWithLibgme(const Bytes& bytes, int track) {
    const zogme::GmeEmu emu = zogme::gmeOpen(bytes.data(), static_cast<long>(bytes.size()), 44100);
    if (emu)
        zogme::gmeTrackInfo(emu.get(), track);
}

// Opens through the plug-in; returns the songs, and with song 1 selected renders half a second.
uint32_t openAndPlay(const Bytes& bytes, uint32_t rate) {
    Host h;
    auto o = h.open(bytes, rate);
    if (o.decoder) {
        rux::RuxMediaInfo* info = nullptr;
        if (o.decoder->Select(1, &info, nullptr, 0) == 1)
            render(o.decoder.get(), rate / 2);
    }
    o.decoder.reset();
    EXPECT_EQ(o.file->refCount(), 1);
    return o.songs;
}

Bytes vgmWithClocks(uint32_t psg, uint32_t ym2612) {
    Bytes v = fx::vgm();
    setLe32(v, 0x0C, psg);
    setLe32(v, 0x2C, ym2612);
    return v;
}

uint32_t le32At(const Bytes& b, size_t at) {
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
           uint32_t{b[at + 3]} << 24;
}

uint16_t be16(const Bytes& b, size_t at) {
    return static_cast<uint16_t>(b[at] << 8 | b[at + 1]);
}

// The field holding the first data block's pointer of an AY's first track.
size_t ayFirstBlockPointer(const Bytes& ay) {
    const size_t tracks = 18 + static_cast<int16_t>(be16(ay, 18));
    const size_t data = tracks + 2 + static_cast<int16_t>(be16(ay, tracks + 2));
    const size_t blocks = data + 12 + static_cast<int16_t>(be16(ay, data + 12));
    return blocks + 4;
}

Bytes withZeros(Bytes b, size_t n) {
    b.insert(b.end(), n, 0);
    return b;
}

// The VGM fixture's tone and one second, then a loop over body.
Bytes vgmLoopingOn(const Bytes& body) {
    Bytes v = fx::vgm(1);
    setLe32(v, 0x14, 0); // no GD3 tag
    v.resize(0x40 + 9);
    const size_t loop = v.size();
    v.insert(v.end(), body.begin(), body.end());
    v.push_back(0x66);
    setLe32(v, 0x1C, static_cast<uint32_t>(loop - 0x1C));
    setLe32(v, 0x20, 16);
    setLe32(v, 0x04, static_cast<uint32_t>(v.size() - 4));
    return v;
}

using LibgmeGuardDeathTest = zogme::test::ThreadsafeDeathTest;

} // namespace

// The rates each type plays at were measured with fuzz/rate_scan.cpp (docs/reliability.md);
// just outside them libgme aborts for some file of the type.
TEST_F(LibgmeGuardDeathTest, RatesLibgmeCannotRunFailToOpen) {
    // 0.6.5 no longer asserts on the high rates, and runs in place at 1 Hz.
    EXPECT_LIBGME_FATE(onLinkedLibgme(LibgmeFate::Dies, LibgmeFate::Hangs),
                       playWithLibgme(fx::nsf(), 1));
    EXPECT_LIBGME_FATE(onLinkedLibgme(LibgmeFate::Dies, LibgmeFate::Returns),
                       playWithLibgme(fx::nsf(), 10000000));
    EXPECT_LIBGME_FATE(onLinkedLibgme(LibgmeFate::Dies, LibgmeFate::Returns),
                       playWithLibgme(fx::gym(), 976896));
    EXPECT_LIBGME_FATE(LibgmeFate::Dies, playWithLibgme(fx::spc(), 1));
    EXPECT_EQ(openAndPlay(fx::spc(), 1), 0u);

    struct Case {
        fx::Type type;
        uint32_t lowest;
        uint32_t highest;
    };
    const Case cases[] = {
        {fx::Type::AY, 1981, 1283372},   {fx::Type::GBS, 2275, 1283372},
        {fx::Type::GYM, 942, 976895},    {fx::Type::HES, 3118, 1283372},
        {fx::Type::KSS, 1942, 1283372},  {fx::Type::NSF, 1491, 1283372},
        {fx::Type::NSFE, 1491, 1283372}, {fx::Type::SAP, 1530, 1283372},
        {fx::Type::SPC, 1332, 1055999},  {fx::Type::VGM, 1942, 1283372},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fx::extension(c.type));
        const Bytes bytes = fx::make(c.type);
        EXPECT_EQ(openAndPlay(bytes, c.lowest - 1), 0u);
        EXPECT_GT(openAndPlay(bytes, c.lowest), 0u);
        EXPECT_GT(openAndPlay(bytes, c.highest), 0u);
        EXPECT_EQ(openAndPlay(bytes, c.highest + 1), 0u);
    }
}

// Chip clocks libgme cannot run: it aborts on PSG clocks above about 10 MHz, on a PSG clock of
// 0 under the chip flags, on a PSG slower than the rate beside an FM chip, divides by zero on a
// YM2612 clock of 0 under the dual-chip bits, and plays far slower than real time from a YM2612
// clock of about 100 MHz on (at low rates forever). None is a real chip's.
TEST_F(LibgmeGuardDeathTest, VgmClocksLibgmeCannotRunFailToOpen) {
    struct Case {
        const char* name;
        uint32_t psg;
        uint32_t ym2612;
        uint32_t rate;
        LibgmeFate on065; // 0.6.5 limits the PSG clock; the YM2612's divides by zero still
    };
    const Case dying[] = {
        {"PSG 12 MHz", 12000000, 0, 44100, LibgmeFate::Returns},
        {"PSG 20 MHz", 20000000, 0, 44100, LibgmeFate::Returns},
        {"PSG 1 MHz beside a YM2612 at 1283372 Hz", 1000000, 7670453, 1283372, LibgmeFate::Returns},
        {"PSG clock of 0 under the chip flags", 0x10000000, 0, 44100, LibgmeFate::Returns},
        {"PSG clock of 1 Hz", 1, 0, 44100, LibgmeFate::Hangs},
        {"YM2612 clock 0x40000000", 3579545, 0x40000000, 44100, LibgmeFate::Dies},
        {"YM2612 clock 0x80000000", 3579545, 0x80000000, 44100, LibgmeFate::Dies},
        {"YM2612 clock 0xC0000000", 3579545, 0xC0000000, 44100, LibgmeFate::Dies},
    };
    for (const Case& c : dying) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = vgmWithClocks(c.psg, c.ym2612);
        EXPECT_LIBGME_FATE(onLinkedLibgme(LibgmeFate::Dies, c.on065),
                           playWithLibgme(bytes, c.rate));
        EXPECT_EQ(openAndPlay(bytes, c.rate), 0u);
    }
    // Found by fuzzing or with the demo tune, inside other streams; this tone survives them.
    for (uint32_t psg : {53u, 40601u, 16000000u, 70000000u, 137000000u})
        EXPECT_EQ(openAndPlay(vgmWithClocks(psg, 7670453), 44100), 0u) << psg;
    // A YM2612 clock above 147456 times the rate makes libgme's chip step 0 and it loops forever
    // as the song starts.
    EXPECT_EXIT(
        {
            alarm(1);
            playWithLibgme(vgmWithClocks(3579545, 147456 * 1942 + 1), 1942);
            std::exit(0);
        },
        ::testing::KilledBySignal(SIGALRM), "");
    EXPECT_EQ(openAndPlay(vgmWithClocks(3579545, 147456 * 1942 + 1), 1942), 0u);
}

// The clock windows (PSG 500 kHz to 8 MHz, YM2612 3 to 16 MHz, flag bits masked): each edge
// plays at the lowest, a middle and the highest rate, one hertz beyond it fails to open.
// libgme calls an NSF's play routine once per play period of its header: a fuzzed file whose
// routine costs libgme about half a millisecond a call emulated 4.6 times slower than real time
// at 100 us and never delivered at 7 us (its bytes come from a collection's file and are not
// kept here; this fixture's short routine stays fast). Periods below 1000 us fail to open; the
// field libgme reads (PAL's only for a PAL-only file) is the one judged.
TEST(LibgmeGuard, NsfPlayPeriodsLibgmeCannotRunFailToOpen) {
    auto withPeriods = [](unsigned ntsc, unsigned pal, uint8_t flags) {
        Bytes nsf = fx::nsf();
        nsf[0x6E] = static_cast<uint8_t>(ntsc);
        nsf[0x6F] = static_cast<uint8_t>(ntsc >> 8);
        nsf[0x78] = static_cast<uint8_t>(pal);
        nsf[0x79] = static_cast<uint8_t>(pal >> 8);
        nsf[0x7A] = flags;
        nsf[0x7B] = 0x0E; // VRC7, FDS and MMC5, as the fuzzed file had
        return nsf;
    };
    struct Case {
        unsigned ntsc, pal;
        uint8_t flags;
        bool opens;
    };
    const Case cases[] = {
        {7, 20000, 0, false}, {999, 20000, 0, false},  {1000, 20000, 0, true}, {0, 20000, 0, true},
        {16639, 7, 0, true},  {16639, 7, 1, false},    {16639, 999, 1, false}, {7, 20000, 1, true},
        {7, 20000, 2, false}, {16639, 19997, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "NTSC " << c.ntsc << " us, PAL " << c.pal << " us, flags " << int{c.flags});
        EXPECT_EQ(openAndPlay(withPeriods(c.ntsc, c.pal, c.flags), 44100) > 0, c.opens);
    }
}

TEST(LibgmeGuard, VgmClockWindowEdges) {
    constexpr uint32_t kTwoChips = 0x40000000;
    constexpr uint32_t kT6w28 = 0x80000000;
    struct Case {
        const char* name;
        uint32_t psg;
        uint32_t ym2612;
        bool plays;
    };
    const Case cases[] = {
        {"PSG lowest", 500000, 0, true},
        {"PSG below", 499999, 0, false},
        {"PSG highest", 8000000, 0, true},
        {"PSG above", 8000001, 0, false},
        {"PSG highest, two chips", kTwoChips | 8000000, 0, true},
        {"PSG lowest, T6W28", kT6w28 | 500000, 0, true},
        {"PSG above, two chips", kTwoChips | 8000001, 0, false},
        {"PSG 0: the default clock", 0, 0, true},
        {"PSG highest beside the YM2612", 8000000, 7670453, true},
        {"PSG as fast as the highest rate beside the YM2612", 1283372, 7670453, true},
        {"YM2612 lowest", 3579545, 3000000, true},
        {"YM2612 below", 3579545, 2999999, false},
        {"YM2612 highest", 3579545, 16000000, true},
        {"YM2612 above", 3579545, 16000001, false},
        {"YM2612 highest, two chips", 3579545, kTwoChips | 16000000, true},
        {"YM2612 above, two chips", 3579545, kTwoChips | 16000001, false},
    };
    for (const Case& c : cases)
        for (uint32_t rate : {1942u, 44100u, 1283372u}) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(rate));
            EXPECT_EQ(openAndPlay(vgmWithClocks(c.psg, c.ym2612), rate), c.plays ? 1u : 0u);
        }
    // Beside an FM chip the PSG runs at least at the rate.
    EXPECT_EQ(openAndPlay(vgmWithClocks(500000, 7670453), 500000), 1u);
    EXPECT_EQ(openAndPlay(vgmWithClocks(500000, 7670453), 500001), 0u);
}

// Before version 1.10 the one FM clock at 0x10 goes to the YM2612 when its commands come first.
TEST_F(LibgmeGuardDeathTest, OldVgmFmClockFollowsTheCommands) {
    Bytes v = fx::vgm();
    setLe32(v, 0x08, 0x101);
    setLe32(v, 0x10, 0x80000000);
    Bytes ym = v;
    ym.insert(ym.begin() + 0x40, {0x52, 0x22, 0x00}); // a YM2612 write first
    setLe32(ym, 0x04, static_cast<uint32_t>(ym.size() - 4));
    setLe32(ym, 0x14, static_cast<uint32_t>(v[0x14] | v[0x15] << 8) + 3);
    EXPECT_LIBGME_FATE(LibgmeFate::Dies, playWithLibgme(ym, 44100));
    EXPECT_EQ(openAndPlay(ym, 44100), 0u);
    // Without one the clock is the YM2413's, which this libgme refuses by itself.
    EXPECT_EQ(openAndPlay(v, 44100), 0u);
}

// Commands libgme follows blindly: a PCM position set outside the file is read wherever it
// points, and a YM2612 write in a file without a YM2612 clock runs an emulator libgme never
// set up, on whatever memory it got (zero-filled memory hides it; AddressSanitizer's filled
// allocations and valgrind show it).
TEST_F(LibgmeGuardDeathTest, VgmCommandsLibgmeCannotFollowFailToOpen) {
    auto withCommands = [](std::vector<uint8_t> commands, uint32_t ym2612) {
        Bytes v = fx::vgm();
        v.insert(v.begin() + 0x40 + 9, commands.begin(), commands.end()); // after a wait
        setLe32(v, 0x04, static_cast<uint32_t>(v.size() - 4));
        setLe32(v, 0x14, le32At(v, 0x14) + static_cast<uint32_t>(commands.size()));
        setLe32(v, 0x2C, ym2612);
        return v;
    };
    const Bytes farPcm = withCommands({0xE0, 0x00, 0x00, 0x00, 0x40, 0x80}, 0);
    EXPECT_LIBGME_FATE(LibgmeFate::Dies, playWithLibgme(farPcm, 44100));
    EXPECT_EQ(openAndPlay(farPcm, 44100), 0u);
    EXPECT_EQ(openAndPlay(withCommands({0xE0, 0x00, 0x00, 0x00, 0x00, 0x80}, 0), 44100), 1u);

    struct Case {
        const char* name;
        std::vector<uint8_t> command;
        bool plays;
    };
    const Case cases[] = {
        {"YM2612 register write", {0x52, 0x22, 0x00}, false},
        {"YM2612 port 1 write", {0x53, 0x22, 0x00}, false},
        {"second YM2612 write", {0xA3, 0x22, 0x00}, false},
        {"YM2612 DAC sample", {0x52, 0x2A, 0x80}, true},
        {"YM2413 write", {0x51, 0x22, 0x00}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(openAndPlay(withCommands(c.command, 0), 44100), c.plays ? 1u : 0u);
        EXPECT_EQ(openAndPlay(withCommands(c.command, 7670453), 44100), 1u) << "with the chip";
    }
}

// Writes to a second PSG (30, 3F) in a file whose header declares one: libgme writes its second
// PSG anyway, never ends that chip's frames, and asserts (Sms_Apu.cpp:236) once a write comes
// earlier in a frame than the last one did (found by fuzzing). Those writes reach no output;
// the plug-in removes them, and keeps them where the header declares two PSGs.
TEST_F(LibgmeGuardDeathTest, VgmSecondPsgWritesWithoutASecondPsgAreRemoved) {
    auto file = [](uint32_t psg, bool secondPsgWrites) {
        Bytes stream = {0x50, 0x8E, 0x50, 0x0F, 0x50, 0x90}; // the fixture's tone
        for (int i = 0; i < 3; ++i) {
            stream.insert(stream.end(), {0x61, 0xE8, 0x03});
            if (secondPsgWrites)
                stream.insert(stream.end(), {0x30, 0x9F, 0x3F, 0xFF});
            stream.insert(stream.end(), {0x61, 0x40, 0x9C});
        }
        Bytes v = fx::vgm(1);
        setLe32(v, 0x14, 0); // no GD3 tag
        v.resize(0x40);
        v.insert(v.end(), stream.begin(), stream.end());
        v.push_back(0x66);
        setLe32(v, 0x04, static_cast<uint32_t>(v.size() - 4));
        setLe32(v, 0x0C, psg);
        return v;
    };
    auto played = [](const Bytes& b) {
        Host h;
        auto o = h.open(b, 44100);
        return zogme::test::selectAndRender(o.decoder.get(), 1, 44100 * 3);
    };
    const Bytes one = file(3579545, true);
    // 0.6.5 plays them.
    EXPECT_LIBGME_FATE(onLinkedLibgme(LibgmeFate::Dies, LibgmeFate::Returns),
                       playWithLibgme(one, 44100));
    const auto expected = GmeReference(file(3579545, false), 44100, 0).render(44100 * 3);
    ASSERT_GT(expected.size(), 44100u * 2);
    EXPECT_TRUE(played(one) == expected);

    const Bytes two = file(0x40000000 | 3579545, true);
    zogme::ZoGmeContentCheck check;
    ASSERT_TRUE(check.examine(two.data(), two.size(), 44100));
    EXPECT_EQ(check.data(), two.data()) << "kept for a second PSG";
    EXPECT_TRUE(played(two) == GmeReference(two, 44100, 0).render(44100 * 3));
}

// Found by fuzzing: a YM2612 write at the end of a file without a YM2612 clock, whole or cut
// (the zeros appended for libgme complete it); and, before version 1.10, the FM chip libgme picks
// by the first FM command, which the rewrite of the stream must keep (here a YM2151 write: no FM).
TEST(LibgmeGuard, VgmCutFmWritesAndOldFmClocks) {
    auto withStream = [](Bytes stream, uint32_t version, uint32_t fmClock) {
        Bytes v = fx::vgm(1);
        setLe32(v, 0x14, 0); // no GD3 tag
        v.resize(0x40 + 9);  // the tone and a second of it
        v.insert(v.end(), stream.begin(), stream.end());
        setLe32(v, 0x04, static_cast<uint32_t>(v.size() - 4));
        setLe32(v, 0x08, version);
        setLe32(v, 0x10, fmClock);
        return v;
    };
    EXPECT_EQ(openAndPlay(withStream({0x53, 0x41}, 0x150, 0), 44100), 0u);
    EXPECT_EQ(openAndPlay(withStream({0x52}, 0x150, 0), 44100), 0u);
    EXPECT_EQ(openAndPlay(withStream({0x52, 0x2A}, 0x150, 0), 44100), 1u) << "a DAC write";
    // Whole writes as the file's last bytes, with no end command after them.
    EXPECT_EQ(openAndPlay(withStream({0x53, 0x4D, 0x00}, 0x150, 0), 44100), 0u);
    EXPECT_EQ(openAndPlay(withStream({0x52, 0x22, 0x00}, 0x150, 0), 44100), 0u);
    EXPECT_EQ(openAndPlay(withStream({0x52, 0x2A, 0x80}, 0x150, 0), 44100), 1u) << "a DAC write";

    const Bytes tail = {0x61, 0x44, 0xAC, 0x66};
    Bytes plain = {0x54, 0x08, 0x00}; // the first FM command: a YM2151 write
    plain.insert(plain.end(), tail.begin(), tail.end());
    Bytes rewritten = {0x54, 0x08, 0x00, 0x68, 0x66, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    rewritten.insert(rewritten.end(), tail.begin(), tail.end());
    const auto expected =
        GmeReference(withStream(plain, 0x101, 3579545), 44100, 0).render(44100 * 2);
    ASSERT_GT(expected.size(), 44100u * 3);
    Host h;
    auto o = h.open(withStream(rewritten, 0x101, 3579545), 44100);
    EXPECT_TRUE(zogme::test::selectAndRender(o.decoder.get(), 1, 44100 * 2) == expected);
}

// An AY data block whose pointer is 0 or leaves the file: libgme copies from a null pointer
// (the source build's patch skips such a block).
TEST_F(LibgmeGuardDeathTest, AySongWithoutBlockDataIsRefused) {
    const Bytes good = fx::ay();
    for (uint16_t pointer : {0x0000, 0x7FF0, 0xFF00}) {
        SCOPED_TRACE(pointer);
        Bytes bad = good;
        const size_t at = ayFirstBlockPointer(bad);
        bad[at] = static_cast<uint8_t>(pointer >> 8);
        bad[at + 1] = static_cast<uint8_t>(pointer);
        EXPECT_LIBGME_FATE(onLinkedLibgme(LibgmeFate::Dies, closedByPatch(LibgmeFate::Dies)),
                           playWithLibgme(bad, 44100));

        Host h;
        auto o = h.open(bad);
        ASSERT_EQ(o.songs, 1u) << "libgme opens the file; only its song cannot start";
        rux::RuxMediaInfo* info = nullptr;
        EXPECT_EQ(o.decoder->Select(1, &info, nullptr, 0), 0u);
        EXPECT_EQ(info, nullptr);
        auto sink = ruxhost::RecordingTagSink::create();
        EXPECT_EQ(o.decoder->Select(1, nullptr, sink.get(), 0), 1u);
        EXPECT_EQ(sink->beginCalls, 1);
        EXPECT_TRUE(sink->values.empty());
    }
    EXPECT_GT(openAndPlay(good, 44100), 0u);
}

// A song count larger than the track table the file holds: libgme 0.6.3 asserts on the
// pointers of the songs past the table as soon as their information is asked for; 0.6.5 reads
// them from past its copy of the file (AddressSanitizer in libgme shows it) unless patched.
TEST_F(LibgmeGuardDeathTest, AySongsPastTheTrackTableAreRefused) {
    Bytes ay = fx::ay();
    ay[16] = 255; // 256 songs
    EXPECT_LIBGME_FATE(
        onLinkedLibgme(LibgmeFate::Dies, closedByPatch(underLibgmeAsan(LibgmeFate::Returns))),
        trackInfoWithLibgme(ay, 255));

    Host h;
    auto o = h.open(ay);
    ASSERT_EQ(o.songs, 256u);
    auto sink = ruxhost::RecordingTagSink::create();
    EXPECT_EQ(o.decoder->Select(256, nullptr, sink.get(), 0), 256u);
    EXPECT_TRUE(sink->values.empty());
    rux::RuxMediaInfo* info = nullptr;
    EXPECT_EQ(o.decoder->Select(256, &info, nullptr, 0), 0u);
    // The first song's entry lies inside the file and still plays.
    EXPECT_EQ(o.decoder->Select(1, &info, nullptr, 0), 1u);
    EXPECT_GT(zogme::test::rms(render(o.decoder.get(), 4410)), 1000.0);
}

// Found by fuzzing: a track table pointer that lands before the file's start, which libgme's
// wrapping size check lets through when the table would be larger than the file. Every song's
// information then asserts; 0.6.5 returns, having read from before its copy of the file (the
// pointer it forms there is what UBSan in libgme reports; AddressSanitizer reports the read
// only when it lands on memory it watches). The input as the fuzzer left it.
TEST_F(LibgmeGuardDeathTest, AyTrackTableBeforeTheFileIsRefused) {
    const Bytes ay = {0x5a, 0x58, 0x41, 0x59, 0x45, 0x4d, 0x55, 0x4c, 0x00, 0x00, 0x73,
                      0x63, 0x00, 0x54, 0x65, 0x73, 0x92, 0x69, 0xdd, 0x89, 0x23, 0x7f,
                      0x01, 0x00, 0x01, 0x00, 0x59, 0x53, 0x41, 0x20, 0x6f, 0x6e, 0x67,
                      0x43, 0x01, 0xfd, 0xff, 0x3e, 0x07, 0xff, 0xff, 0xff, 0xff, 0xff,
                      0xff, 0xff, 0xff, 0x01, 0x12, 0x79, 0x14, 0xbf, 0x3e, 0xfc};
#if !defined(ZOGME_LIBGME_ASAN) // there it depends on what lies before libgme's copy
    EXPECT_LIBGME_FATE(onLinkedLibgme(LibgmeFate::Dies, underLibgmeUbsan(LibgmeFate::Returns)),
                       trackInfoWithLibgme(ay, 0));
#endif
    Host h;
    auto o = h.open(ay);
    ASSERT_EQ(o.songs, 147u);
    auto sink = ruxhost::RecordingTagSink::create();
    rux::RuxMediaInfo* info = nullptr;
    for (uint32_t song : {1u, 147u}) {
        EXPECT_EQ(o.decoder->Select(song, nullptr, sink.get(), 0), song);
        EXPECT_EQ(o.decoder->Select(song, &info, nullptr, 0), 0u);
    }
    EXPECT_TRUE(sink->values.empty());
}

// A loop that reads PCM samples without seeking first reads on past the file a little more
// each time round, through the heap until it meets unmapped memory (found by fuzzing; valgrind
// shows the reads past the file at once, a crash needs the heap to end). The same loop with a
// seek at its start plays.
TEST(LibgmeGuard, VgmLoopCreepingPastItsPcmIsRefused) {
    Bytes creeping;
    for (int i = 0; i < 16; ++i)
        creeping.push_back(0x81); // a sample from the PCM position, then a wait of 1
    EXPECT_EQ(openAndPlay(vgmLoopingOn(creeping), 44100), 0u);
    Bytes seeking = {0xE0, 0, 0, 0, 0};
    seeking.insert(seeking.end(), creeping.begin(), creeping.end());
    EXPECT_EQ(openAndPlay(vgmLoopingOn(seeking), 44100), 1u);
}

// A loop that waits for no sample: libgme goes round it forever without time passing, as the
// song starts (found by fuzzing). A wait of a single sample in it is enough to play.
TEST_F(LibgmeGuardDeathTest, VgmLoopWithoutWaitsFailsToOpen) {
    const Bytes psgWrite = {0x50, 0x9F};
    const Bytes zeroWait = {0x50, 0x9F, 0x61, 0x00, 0x00};
    for (const Bytes* body : {&psgWrite, &zeroWait})
        EXPECT_EXIT(
            {
                alarm(1);
                playWithLibgme(vgmLoopingOn(*body), 44100);
                std::exit(0);
            },
            ::testing::KilledBySignal(SIGALRM), "");
    EXPECT_EQ(openAndPlay(vgmLoopingOn(psgWrite), 44100), 0u);
    EXPECT_EQ(openAndPlay(vgmLoopingOn(zeroWait), 44100), 0u);
    EXPECT_EQ(openAndPlay(vgmLoopingOn({0x50, 0x9F, 0x70}), 44100), 1u);
}

// Content that is still gzip once unwrapped: this libgme would inflate it without a limit and
// open what it finds, past every check of the plug-in. Such content fails to open.
TEST(LibgmeGuard, GzipInsideGzipFailsToOpen) {
    const Bytes once = zogme::gztest::gzip(fx::vgm());
    EXPECT_EQ(openAndPlay(once, 44100), 1u);
    EXPECT_EQ(openAndPlay(zogme::gztest::gzip(once), 44100), 0u);
}

// libgme parses GYM frames and VGM commands without looking at the end of its copy of the
// file, so cut files read past it (valgrind shows it). Zero bytes appended end them instead:
// the plug-in plays such a file exactly as libgme plays it with those zeros.
TEST(LibgmeGuard, CutStreamsPlayAsLibgmePlaysThemEndedWithZeros) {
    Bytes gymCut = fx::gym();
    gymCut.resize(428 + 5); // inside the first frame's last PSG write
    Bytes gymDac = fx::gym();
    gymDac.insert(gymDac.end() - 1, {0x01, 0x2B, 0x80, 0x01, 0x2A, 0x40});
    Bytes vgmCut = fx::vgm(1);
    setLe32(vgmCut, 0x14, 0); // no GD3 tag
    vgmCut.resize(0x48);      // inside the wait after the tone
    setLe32(vgmCut, 0x04, static_cast<uint32_t>(vgmCut.size() - 4));
    struct Case {
        const char* name;
        Bytes bytes;
        size_t zeros;
    };
    const Case cases[] = {
        {"GYM cut inside a command", gymCut, 4},
        {"GYM whose last frame has a DAC sample", gymDac, 4},
        {"VGM cut inside a command", vgmCut, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Host h;
        auto o = h.open(c.bytes);
        ASSERT_TRUE(o.decoder);
        rux::RuxMediaInfo* info = nullptr;
        ASSERT_EQ(o.decoder->Select(1, &info, nullptr, 0), 1u);
        GmeReference ref(withZeros(c.bytes, c.zeros), 44100, 0);
        ASSERT_TRUE(ref.ok());
        const auto expected = ref.render(3 * 44100);
        EXPECT_TRUE(render(o.decoder.get(), 3 * 44100) == expected);
    }
    // Whole files are left alone: they play exactly as libgme plays them.
    for (const Bytes& whole : {fx::gym(), fx::vgm()}) {
        Host h;
        auto o = h.open(whole);
        rux::RuxMediaInfo* info = nullptr;
        ASSERT_EQ(o.decoder->Select(1, &info, nullptr, 0), 1u);
        EXPECT_TRUE(render(o.decoder.get(), 3 * 44100) ==
                    GmeReference(whole, 44100, 0).render(3 * 44100));
    }
}

// libgme's SPC resampler aborts a skip when fewer input samples than its width are buffered,
// which after exactly 2200 frames at 44100 Hz they are. The plug-in seeks such an SPC by
// playing forward, so the song sounds after a seek as if played from the start.
TEST_F(LibgmeGuardDeathTest, SpcSeeksAwayFromTheChipRateSurvive) {
    const Bytes spc = fx::spc(3);
    // Mended in 0.6.5.
    EXPECT_LIBGME_FATE(onLinkedLibgme(LibgmeFate::Dies, LibgmeFate::Returns), {
        GmeReference ref(spc, 44100, 0);
        ref.render(2200, 2200);
        ref.seekFrames(44100);
    });

    Host h;
    auto o = h.open(spc, 44100);
    rux::RuxMediaInfo* info = nullptr;
    ASSERT_EQ(o.decoder->Select(1, &info, nullptr, 0), 1u);
    rux::IRuxDecoder* d = o.decoder.get();
    GmeReference ref(spc, 44100, 0);
    EXPECT_TRUE(render(d, 2200, 2200) == ref.render(2200, 2200));
    // Forward, then back (a restart and a replay).
    for (uint32_t target : {44100u, 11025u}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(d->Seek(target, 0), static_cast<int64_t>(target));
        GmeReference through(spc, 44100, 0);
        through.render(target, target);
        EXPECT_TRUE(render(d, 4410) == through.render(4410));
    }
    // Past the tagged end the song ends on the way and the seek still lands on its target.
    EXPECT_EQ(d->Seek(10 * 44100, 0), 10 * 44100);
    EXPECT_EQ(render(d, 1024).size(), 0u);
    EXPECT_EQ(d->Seek(44100, 0), 44100);
    EXPECT_GT(render(d, 1024).size(), 0u);
}

// libgme sets up its NSF emulator from an NSFE's DATA chunk only, yet opens a file whose
// chunks end without one, and then aborts as a song starts (found by fuzzing). Such a file
// fails to open; one whose DATA comes after NEND, where libgme stops reading, too.
TEST_F(LibgmeGuardDeathTest, NsfeWithoutDataFailsToOpen) {
    const Bytes nsfe = fx::nsfe();
    // The chunks after the signature, each as its size, its name and its bytes.
    std::vector<Bytes> chunks;
    for (size_t p = 4; p + 8 <= nsfe.size(); p += 8 + le32At(nsfe, p))
        chunks.emplace_back(nsfe.begin() + static_cast<long>(p),
                            nsfe.begin() + static_cast<long>(p + 8 + le32At(nsfe, p)));
    auto named = [](const Bytes& c, const char* name) {
        return std::equal(c.begin() + 4, c.begin() + 8, name);
    };
    Bytes withoutData(nsfe.begin(), nsfe.begin() + 4);
    Bytes dataAfterEnd = withoutData;
    Bytes data;
    for (const Bytes& c : chunks) {
        if (named(c, "DATA")) {
            data = c;
            continue;
        }
        withoutData.insert(withoutData.end(), c.begin(), c.end());
        dataAfterEnd.insert(dataAfterEnd.end(), c.begin(), c.end());
    }
    ASSERT_FALSE(data.empty());
    dataAfterEnd.insert(dataAfterEnd.end(), data.begin(), data.end());
    // libgme reads a time chunk of 13 bytes as three times and finds NEND right after them,
    // one byte before a walk over the whole chunk would look (found by fuzzing).
    Bytes endInTimes(nsfe.begin(), nsfe.begin() + 4);
    for (const Bytes& c : chunks)
        if (!named(c, "DATA") && !named(c, "NEND"))
            endInTimes.insert(endInTimes.end(), c.begin(), c.end());
    const uint8_t times[] = {13, 0, 0,    0,    't', 'i', 'm',  'e',  0x60, 0xEA,
                             0,  0, 0x60, 0xEA, 0,   0,   0x60, 0xEA, 0,    0,
                             0,  0, 0,    0,    'N', 'E', 'N',  'D'};
    endInTimes.insert(endInTimes.end(), std::begin(times), std::end(times));
    endInTimes.insert(endInTimes.end(), data.begin(), data.end());
    endInTimes.insert(endInTimes.end(), chunks.back().begin(), chunks.back().end());
    ASSERT_TRUE(named(chunks.back(), "NEND"));

    // 0.6.5 no longer aborts: it runs without end in the song's first frame.
    // It reads a flag it never set (UBSan in libgme reports that), and with it past the end of
    // a table (AddressSanitizer does).
    // The source build's patches set the flag and refuse the file.
    const LibgmeFate fate = onLinkedLibgme(
        LibgmeFate::Dies, closedByPatch(underLibgmeAsan(underLibgmeUbsan(LibgmeFate::Hangs))));
    EXPECT_LIBGME_FATE(fate, playWithLibgme(withoutData, 44100));
    EXPECT_LIBGME_FATE(fate, playWithLibgme(dataAfterEnd, 44100));
    EXPECT_LIBGME_FATE(fate, playWithLibgme(endInTimes, 44100));
    EXPECT_EQ(openAndPlay(withoutData, 44100), 0u);
    EXPECT_EQ(openAndPlay(dataAfterEnd, 44100), 0u);
    EXPECT_EQ(openAndPlay(endInTimes, 44100), 0u);
    EXPECT_GT(openAndPlay(nsfe, 44100), 0u);
}

// An AY text that runs to the end of the file unterminated: libgme copies it on past its copy
// of the file, up to 255 bytes (valgrind shows it). One zero byte appended ends it; the song
// plays as libgme plays the file with that zero. The decoder only pads where the zero changes
// nothing else libgme reads (a pointer it would now accept, a cut block it would copy further).
TEST(LibgmeGuard, AyTextRunningOffTheEndIsEndedWithAZero) {
    Bytes ay = fx::ay();
    const size_t comment = 14; // the header's pointer to the comment
    const size_t at = ay.size();
    for (char c : {'A', 'B', 'C'})
        ay.push_back(static_cast<uint8_t>(c));
    ay[comment] = static_cast<uint8_t>((at - comment) >> 8);
    ay[comment + 1] = static_cast<uint8_t>(at - comment);

    Host h;
    auto o = h.open(ay, 44100);
    ASSERT_EQ(o.songs, 1u);
    auto sink = ruxhost::RecordingTagSink::create();
    rux::RuxMediaInfo* info = nullptr;
    ASSERT_EQ(o.decoder->Select(1, &info, sink.get(), 0), 1u);
    EXPECT_EQ(sink->valueOf(u"comment"), "ABC");
    EXPECT_EQ(sink->valueOf(u"author"), fx::kAyAuthor);
    GmeReference ref(withZeros(ay, 1), 44100, 0);
    const auto pcm = render(o.decoder.get(), 22050);
    EXPECT_EQ(pcm.size(), 44100u);
    EXPECT_TRUE(pcm == ref.render(22050));
}

// libgme counts a track's samples in an int: past 2^31 its position turns negative. The
// plug-in ends the track at the last sample that counter holds.
TEST(LibgmeGuard, TrackEndsBeforeTheSampleCounterWraps) {
    constexpr uint32_t kRate = 1000000; // reaches the end of the counter in 18 minutes of song
    constexpr int64_t kLastFrame = 0x3FFFFFFF;
    Host h;
    auto o = h.open(fx::nsf(), kRate);
    rux::RuxMediaInfo* info = nullptr;
    ASSERT_EQ(o.decoder->Select(1, &info, nullptr, 0), 1u);
    rux::IRuxDecoder* d = o.decoder.get();
    std::vector<int16_t> pcm(2 * 4096);
    EXPECT_EQ(d->Seek(kLastFrame - 1000, 0), kLastFrame - 1000);
    EXPECT_EQ(d->Render(pcm.data(), 4096), 1000u);
    EXPECT_EQ(d->Render(pcm.data(), 4096), 0u);
    // A seek beyond stops at the same place.
    EXPECT_EQ(d->Seek(UINT64_MAX, 0), kLastFrame);
    EXPECT_EQ(d->Render(pcm.data(), 4096), 0u);
}
