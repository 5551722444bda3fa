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
