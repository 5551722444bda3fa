// The model of libgme's SPC resampler against libgme itself: at the moments it calls unsafe
// libgme 0.6.3's skip aborts, and a frame before or after it does not.
#include <gme/gme.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "GmeFixtures.h"
#include "LibgmeFate.h"
#include "decoder/GmeHandles.h"
#include "decoder/ZoSpcResampler.h"

namespace {

// Restarts the fixture's track with the silence detection off (so that only what is played
// here goes through the resampler), plays frames, then skips a few seconds.
void playThenSkip(const std::vector<uint8_t>& file, uint32_t rate, int frames) {
    zogme::GmeEmu owner =
        zogme::gmeOpen(file.data(), static_cast<long>(file.size()), static_cast<long>(rate));
    if (!owner)
        std::exit(2);
    Music_Emu* emu = owner.get();
    gme_set_autoload_playback_limit(emu, 0);
    gme_ignore_silence(emu, 1);
    if (gme_start_track(emu, 0) != nullptr)
        std::exit(2);
    std::vector<short> pcm(static_cast<size_t>(frames) * 2 + 2);
    if (frames > 0)
        gme_play(emu, frames * 2, pcm.data());
    gme_seek_samples(emu, frames * 2 + static_cast<int>(rate) * 6);
    owner.reset(); // exit runs no destructors
    std::exit(0);
}

} // namespace

// 0.6.5 no longer aborts in this skip; the plug-in still seeks such an SPC by playing, on
// either version, so the model is checked against 0.6.3's aborts and shown harmless on 0.6.5.
TEST(SpcResamplerDeathTest, UnsafeExactlyWhereLibgmeAborts) {
    using zogme::test::LibgmeFate;
    const LibgmeFate unsafeSkip =
        zogme::test::onLinkedLibgme(LibgmeFate::Dies, LibgmeFate::Returns);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto file = zogme::fixtures::spc(20);
    for (uint32_t rate : {11025u, 22050u, 37800u, 44100u, 48000u, 96000u}) {
        SCOPED_TRACE(rate);
        zogme::ZoSpcResampler model(rate);
        EXPECT_FALSE(model.skipSafe()); // right after a start
        std::vector<int> unsafe;
        for (int frames = 1; unsafe.size() < 3 && frames < 20000; ++frames) {
            model.play(2);
            if (!model.skipSafe())
                unsafe.push_back(frames);
        }
        ASSERT_EQ(unsafe.size(), 3u);
        for (int frames : unsafe) {
            SCOPED_TRACE(frames);
            EXPECT_LIBGME_FATE(unsafeSkip, playThenSkip(file, rate, frames));
            for (int safe : {frames - 1, frames + 1})
                EXPECT_EXIT(playThenSkip(file, rate, safe), ::testing::ExitedWithCode(0), "");
        }
    }
}
