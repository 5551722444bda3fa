// VGM streams libgme 0.6.3 reads with the wrong command lengths or the wrong PCM bank: DAC
// streams, several PCM blocks, the commands of chips it does not emulate. The plug-in hands
// libgme a rewritten stream; a DAC stream must then sound exactly as the same writes made with
// libgme's own PCM commands, and a file that needs no rewrite reaches libgme as it is.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "GmeFixtures.h"
#include "LoadedPlugin.h"
#include "decoder/ZoGmeContentCheck.h"

namespace fx = zogme::fixtures;
namespace dac = zogme::fixtures::dac;
using Bytes = std::vector<uint8_t>;
using fx::DacWrite;
using zogme::test::Host;
using zogme::test::render;

namespace {

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A bank whose bytes all differ from their neighbours, so a write of the wrong byte sounds.
Bytes ramp(size_t n, uint8_t from = 0) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(from + i * 7);
    return b;
}

// Writes i = 0 .. count-1 of a stream started on sample t0 at hz: sample t0 + i * 44100 / hz
// rounded down, byte first + i * step.
std::vector<DacWrite> every(uint32_t t0, uint32_t first, uint32_t count, uint32_t hz,
                            uint32_t step = 1) {
    std::vector<DacWrite> w;
    for (uint32_t i = 0; i < count; ++i)
        w.push_back({t0 + static_cast<uint32_t>(uint64_t{i} * 44100 / hz), first + i * step});
    return w;
}

std::vector<DacWrite> join(std::vector<DacWrite> a, const std::vector<DacWrite>& b) {
    a.insert(a.end(), b.begin(), b.end());
    std::stable_sort(a.begin(), a.end(),
                     [](const DacWrite& x, const DacWrite& y) { return x.sample < y.sample; });
    return a;
}

constexpr uint32_t kEnd = 2000; // samples of every stream case

// The PCM of song 1 through the plug-in, or empty when it does not open.
std::vector<int16_t> playThroughPlugin(const Bytes& file, uint32_t frames, uint32_t rate = 44100) {
    Host h;
    auto o = h.open(file, rate);
    if (o.songs != 1)
        return {};
    rux::RuxMediaInfo* info = nullptr;
    if (o.decoder->Select(1, &info, nullptr, 0) != 1)
        return {};
    return render(o.decoder.get(), frames);
}

} // namespace

TEST(VgmDacStream, PlaysAsTheSameWritesWithPcmCommands) {
    const Bytes bank = ramp(600);
    const Bytes setup = cat({dac::setup(0), dac::data(0), dac::frequency(0, 11025)});
    struct Case {
        const char* name;
        std::vector<Bytes> blocks;
        Bytes commands; // before the wait to kEnd
        std::vector<DacWrite> writes;
    };
    const Case cases[] = {
        {"length in commands",
         {bank},
         cat({setup, dac::start(0, 10, 0x01, 100)}),
         every(0, 10, 100, 11025)},
        {"length in milliseconds, 8000 Hz",
         {bank},
         cat({dac::setup(0), dac::data(0), dac::frequency(0, 8000), dac::start(0, 0, 0x02, 20)}),
         every(0, 0, 160, 8000)},
        {"to the end of the bank",
         {bank},
         cat({setup, dac::start(0, 450, 0x03, 0)}),
         every(0, 450, 150, 11025)},
        {"reverse",
         {bank},
         cat({setup, dac::start(0, 100, 0x11, 50)}),
         [] {
             std::vector<DacWrite> w = every(0, 0, 50, 11025);
             for (size_t i = 0; i < w.size(); ++i)
                 w[i].bankPos = static_cast<uint32_t>(149 - i);
             return w;
         }()},
        {"looping until stopped",
         {bank},
         cat({setup, dac::start(0, 0, 0x81, 30), dac::wait(400), dac::stop(0)}),
         [] {
             std::vector<DacWrite> w = every(0, 0, 100, 11025);
             for (DacWrite& x : w)
                 x.bankPos %= 30;
             return w;
         }()},
        {"started late, stopped, started again elsewhere",
         {bank},
         cat({setup, dac::wait(5), dac::start(0, 0, 0x01, 500), dac::wait(40), dac::stop(0),
              dac::wait(55), dac::start(0, 300, 0x01, 20)}),
         join(every(5, 0, 10, 11025), every(100, 300, 20, 11025))},
        {"frequency raised while playing",
         {bank},
         cat({setup, dac::start(0, 0, 0x01, 60), dac::wait(41), dac::frequency(0, 22050)}),
         join(every(0, 0, 11, 11025), every(41, 11, 49, 22050))},
        {"faster than the time base: the last write of each sample",
         {bank},
         cat({dac::setup(0), dac::data(0), dac::frequency(0, 88200), dac::start(0, 0, 0x01, 200)}),
         every(0, 1, 100, 44100, 2)},
        {"step 2 from base 1",
         {bank},
         cat({dac::setup(0), dac::data(0, 0, 2, 1), dac::frequency(0, 11025),
              dac::start(0, 20, 0x01, 40)}),
         every(0, 21, 40, 11025, 2)},
        {"two streams at once",
         {bank},
         cat({setup, dac::setup(1), dac::data(1), dac::frequency(1, 7350),
              dac::start(0, 0, 0x01, 40), dac::wait(3), dac::start(1, 200, 0x01, 30)}),
         join(every(0, 0, 40, 11025), every(3, 200, 30, 7350))},
        {"fast start by block id",
         {ramp(100), ramp(250, 3), ramp(80, 9)},
         cat({setup, dac::fastStart(0, 1), dac::wait(1200), dac::fastStart(0, 2)}),
         join(every(0, 100, 250, 11025), every(1200, 350, 80, 11025))},
        {"fast start looping",
         {ramp(20), ramp(30, 5)},
         cat({setup, dac::fastStart(0, 1, 0x01)}),
         [] {
             std::vector<DacWrite> w = every(0, 0, 500, 11025);
             for (DacWrite& x : w)
                 x.bankPos = 20 + x.bankPos % 30;
             return w;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes streamed = fx::vgmDac(c.blocks, cat({c.commands, dac::wait(kEnd)}), kEnd);
        const Bytes written = fx::vgmDac(c.blocks, fx::vgmPcmCommands(c.writes, kEnd), kEnd);
        const auto expected = playThroughPlugin(written, kEnd);
        ASSERT_EQ(expected.size(), size_t{kEnd} * 2);
        EXPECT_GT(zogme::test::rms(expected), 100.0) << "the writes sound";
        EXPECT_TRUE(playThroughPlugin(streamed, kEnd) == expected);
    }
}

// Streams that cannot play: each is dropped and the file plays as without it.
TEST(VgmDacStream, StreamsThatCannotPlayAreDropped) {
    const Bytes bank = ramp(300);
    const Bytes fed = cat({dac::setup(0), dac::data(0)});
    struct Case {
        const char* name;
        Bytes commands;
    };
    const Case cases[] = {
        {"a block that does not exist", cat({fed, dac::frequency(0, 11025), dac::fastStart(0, 1)})},
        {"frequency 0", cat({fed, dac::frequency(0, 0), dac::start(0, 0, 0x01, 100)})},
        {"frequency 0xFFFFFFFF",
         cat({fed, dac::frequency(0, 0xFFFFFFFF), dac::start(0, 0, 0x81, 100)})},
        {"a start past the bank's end",
         cat({fed, dac::frequency(0, 11025), dac::start(0, 300, 0x01, 100)})},
        {"never set up", cat({dac::data(0), dac::frequency(0, 11025), dac::start(0, 0, 1, 100)})},
        {"set up for a chip libgme does not emulate",
         cat({dac::setup(0, 0x03, 0, 0x08), dac::data(0), dac::frequency(0, 11025),
              dac::start(0, 0, 0x01, 100)})},
        {"the second YM2612", cat({dac::setup(0, 0x82), dac::data(0), dac::frequency(0, 11025),
                                   dac::start(0, 0, 0x01, 100)})},
        {"another bank", cat({dac::setup(0), dac::data(0, 1), dac::frequency(0, 11025),
                              dac::start(0, 0, 0x01, 100)})},
        {"stream id FF", cat({dac::setup(0xFF), dac::data(0xFF), dac::frequency(0xFF, 11025),
                              dac::start(0xFF, 0, 0x01, 100)})},
        {"step 0 to the end", cat({dac::setup(0), dac::data(0, 0, 0), dac::frequency(0, 11025),
                                   dac::start(0, 0, 0x03, 0)})},
    };
    // Writes of libgme's own first, so that the song does not end as silent.
    const Bytes tone = fx::vgmPcmCommands(every(0, 0, 100, 11025), 400);
    const auto without =
        playThroughPlugin(fx::vgmDac({bank}, cat({tone, dac::wait(kEnd)}), kEnd + 400), kEnd);
    ASSERT_EQ(without.size(), size_t{kEnd} * 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = fx::vgmDac({bank}, cat({tone, c.commands, dac::wait(kEnd)}), kEnd + 400);
        EXPECT_TRUE(playThroughPlugin(file, kEnd) == without);
    }
}

// libgme seeks from the last PCM block it passed; the format indexes all of them as one bank.
TEST(VgmDacStream, PcmSeeksIndexTheWholeBank) {
    const std::vector<Bytes> blocks = {ramp(50), ramp(50, 1), ramp(50, 2)};
    const Bytes joined = cat({blocks[0], blocks[1], blocks[2]});
    const auto writes = every(0, 120, 30, 11025);
    const auto expected =
        playThroughPlugin(fx::vgmDac({joined}, fx::vgmPcmCommands(writes, kEnd), kEnd), kEnd);
    ASSERT_EQ(expected.size(), size_t{kEnd} * 2);
    EXPECT_TRUE(playThroughPlugin(fx::vgmDac(blocks, fx::vgmPcmCommands(writes, kEnd), kEnd),
                                  kEnd) == expected);
}

// Each command byte that is neither a wait, the end, a data block, PCM nor a write to a chip
// libgme emulates: with operands that would end the song if read as commands (66), the song
// still plays to its end and sounds as without the command.
TEST(VgmDacStream, EveryOtherCommandIsSkippedByItsLength) {
    const Bytes bank = ramp(100);
    const Bytes tone = fx::vgmPcmCommands(every(0, 0, 100, 11025), 1000);
    const Bytes rest = cat({dac::wait(1000)});
    const auto expected = playThroughPlugin(fx::vgmDac({bank}, cat({tone, rest}), 2000), 2000);
    ASSERT_EQ(expected.size(), 4000u);
    // The operands each command takes in the format.
    auto operands = [](unsigned c) -> size_t {
        if (c >= 0x30 && c <= 0x3F)
            return 1;
        if (c >= 0x40 && c <= 0x4E)
            return 2;
        if (c == 0x64)
            return 3;
        if (c == 0x68)
            return 11;
        if ((c >= 0x54 && c <= 0x5F) || (c >= 0xA0 && c <= 0xBF))
            return 2;
        if (c >= 0xC0 && c <= 0xDF)
            return 3;
        if (c >= 0xE1)
            return 4;
        if (c == 0x90 || c == 0x91 || c == 0x95)
            return 4;
        if (c == 0x92)
            return 5;
        if (c == 0x93)
            return 10;
        if (c == 0x94)
            return 1;
        return 0;
    };
    auto libgmeChip = [](unsigned c) {
        return c == 0x30 || c == 0x3F || c == 0x4F || c == 0x50 || (c >= 0x51 && c <= 0x53) ||
               (c >= 0xA1 && c <= 0xA3);
    };
    for (unsigned c = 0; c < 0x100; ++c) {
        if (c == 0x66 || c == 0x67 || (c >= 0x61 && c <= 0x63) || (c >= 0x70 && c <= 0x8F) ||
            c == 0xE0 || libgmeChip(c))
            continue;
        SCOPED_TRACE(std::to_string(c));
        Bytes command = {static_cast<uint8_t>(c)};
        command.insert(command.end(), operands(c), 0x66);
        const Bytes file = fx::vgmDac({bank}, cat({tone, command, rest}), 2000);
        EXPECT_TRUE(playThroughPlugin(file, 2000) == expected);
    }
    // Before version 1.61, 40-4E take one operand.
    Bytes old = fx::vgmDac({bank}, cat({tone, {0x41, 0x00}, rest}), 2000);
    old[0x08] = 0x60;
    EXPECT_TRUE(playThroughPlugin(old, 2000) == expected);
}

// The rewritten stream keeps the file's loop, lengths and tags, and its loop plays again.
TEST(VgmDacStream, RewrittenFileKeepsLoopAndTags) {
    const Bytes bank = ramp(300);
    const Bytes setup = cat({dac::setup(0), dac::data(0), dac::frequency(0, 11025)});
    const Bytes intro = cat({setup, dac::start(0, 0, 0x01, 100), dac::wait(1000)});
    const Bytes body = cat({dac::start(0, 100, 0x01, 100), dac::wait(1000)});
    const Bytes streamed =
        fx::vgmDac({bank}, cat({intro, body}), 2000, static_cast<long>(intro.size()), 1000);
    const Bytes pcmIntro = fx::vgmPcmCommands(every(0, 0, 100, 11025), 1000);
    std::vector<DacWrite> loopWrites = every(0, 100, 100, 11025);
    const Bytes pcmBody = fx::vgmPcmCommands(loopWrites, 1000);
    const Bytes written = fx::vgmDac({bank}, cat({pcmIntro, pcmBody}), 2000,
                                     static_cast<long>(pcmIntro.size()), 1000);
    // Three passes of the loop.
    EXPECT_TRUE(playThroughPlugin(streamed, 4000) == playThroughPlugin(written, 4000));
    for (const Bytes* file : {&streamed, &written}) {
        Host h;
        auto o = h.open(*file, 44100);
        ASSERT_EQ(o.songs, 1u);
        rux::RuxMediaInfo* info = nullptr;
        auto sink = ruxhost::RecordingTagSink::create();
        ASSERT_EQ(o.decoder->Select(1, &info, sink.get(), 0), 1u);
        const int64_t loop = info->loopLength; // a packed field: no reference to it
        EXPECT_EQ(loop, 22 * 10000) << "1000 samples, in whole milliseconds";
        EXPECT_EQ(sink->valueOf(u"title"), fx::kVgmTrack) << "the GD3 tag moved with the data";
    }
}

// A file that needs no rewrite reaches libgme as it is, without a copy; a rewritten one is a
// copy, and one whose DAC writes would outgrow the bound is refused (quickly).
TEST(VgmDacStream, RewriteOnlyWhereNeededAndBounded) {
    const Bytes bank = ramp(300);
    const Bytes plain = fx::vgmDac({bank}, fx::vgmPcmCommands(every(0, 0, 100, 11025), 1000), 1000);
    zogme::ZoGmeContentCheck check;
    ASSERT_TRUE(check.examine(plain.data(), plain.size(), 44100));
    EXPECT_EQ(check.data(), plain.data());
    EXPECT_EQ(check.size(), plain.size());
    const Bytes tune = fx::vgm();
    ASSERT_TRUE(check.examine(tune.data(), tune.size(), 44100));
    EXPECT_EQ(check.data(), tune.data());

    const Bytes streamed = fx::vgmDac({bank},
                                      cat({dac::setup(0), dac::data(0), dac::frequency(0, 11025),
                                           dac::start(0, 0, 0x01, 100), dac::wait(1000)}),
                                      1000);
    ASSERT_TRUE(check.examine(streamed.data(), streamed.size(), 44100));
    EXPECT_NE(check.data(), streamed.data());

    // A looping stream at 44100 Hz with step 2: a seek and a write every sample, 6 bytes.
    auto looping = [&](uint32_t seconds) {
        return fx::vgmDac({bank},
                          cat({dac::setup(0), dac::data(0, 0, 2), dac::frequency(0, 44100),
                               dac::start(0, 0, 0x81, 100), dac::wait(44100 * seconds)}),
                          0);
    };
    const Bytes threeMinutes = looping(180);
    EXPECT_TRUE(check.examine(threeMinutes.data(), threeMinutes.size(), 44100));
    const Bytes fourHours = looping(4 * 3600);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_FALSE(check.examine(fourHours.data(), fourHours.size(), 44100));
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
}
