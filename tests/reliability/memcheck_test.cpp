// One end-to-end play of every type through the loaded plug-in, plain, in gzip and as the
// member of a gzip-compressed tar: open, select, render, seek forward and back, render, release.
// scripts/test.sh runs it under valgrind memcheck, where any invalid access or leak fails it.
#include "GmeFixtures.h"
#include "GzArchives.h"
#include "LoadedPlugin.h"

namespace fx = zogme::fixtures;
using zogme::test::Host;
using zogme::test::render;

TEST(Memcheck, EveryTypePlainAndWrappedPlaysEndToEnd) {
    Host h;
    for (fx::Type t : fx::allTypes()) {
        const auto plain = fx::make(t);
        const auto tar = zogme::gztest::TarWriter()
                             .directory("music")
                             .file(std::string("music/song") + fx::extension(t), plain)
                             .finish();
        const std::vector<uint8_t> forms[] = {plain, zogme::gztest::gzip(plain),
                                              zogme::gztest::gzip(tar)};
        for (const auto& bytes : forms) {
            SCOPED_TRACE(fx::extension(t));
            auto o = h.open(bytes);
            ASSERT_TRUE(o.decoder);
            rux::RuxMediaInfo* info = nullptr;
            ASSERT_EQ(o.decoder->Select(o.songs, &info, nullptr, 0), o.songs);
            EXPECT_EQ(render(o.decoder.get(), 22050).size(), 44100u);
            EXPECT_EQ(o.decoder->Seek(44100, 0), 44100);
            EXPECT_EQ(o.decoder->Seek(11025, 0), 11025);
            EXPECT_FALSE(render(o.decoder.get(), 4410).empty());
            o.decoder.reset();
            EXPECT_EQ(o.file->refCount(), 1);
        }
    }
}

// A VGM the plug-in rewrites for libgme (two DAC streams on a bank of two blocks, a loop).
TEST(Memcheck, RewrittenVgmPlaysEndToEnd) {
    namespace dac = fx::dac;
    std::vector<uint8_t> commands;
    for (const auto& part : {dac::setup(0), dac::data(0), dac::frequency(0, 11025), dac::setup(1),
                             dac::data(1), dac::frequency(1, 22050), dac::fastStart(0, 1, 0x01),
                             dac::wait(300), dac::start(1, 10, 0x01, 500), dac::wait(44100)})
        commands.insert(commands.end(), part.begin(), part.end());
    const auto vgm = fx::vgmDac({std::vector<uint8_t>(200, 0x40), std::vector<uint8_t>(300, 0xC0)},
                                commands, 44400, 0, 44400);
    Host h;
    auto o = h.open(vgm);
    ASSERT_TRUE(o.decoder);
    rux::RuxMediaInfo* info = nullptr;
    ASSERT_EQ(o.decoder->Select(1, &info, nullptr, 0), 1u);
    EXPECT_EQ(render(o.decoder.get(), 66150).size(), 132300u) << "into the second lap";
    EXPECT_EQ(o.decoder->Seek(11025, 0), 11025);
    EXPECT_FALSE(render(o.decoder.get(), 4410).empty());
    o.decoder.reset();
    EXPECT_EQ(o.file->refCount(), 1);
}
