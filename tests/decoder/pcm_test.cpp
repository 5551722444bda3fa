// The plug-in's PCM equals libgme's own, called directly with the same calls, sample for
// sample; the fades that files tag end their songs; and the SPC low-rate fade no longer kills
// the process.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "FadeFixtures.h"
#include "GmeFixtures.h"
#include "GmeReference.h"
#include "LoadedPlugin.h"

using namespace zogme::fixtures;
using zogme::test::GmeReference;
using zogme::test::Host;
using zogme::test::ReferenceSettings;
using zogme::test::render;
using zogme::test::rms;
using zogme::test::selectAndRender;

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kChunk = 1024;

struct Stored {
    const char16_t* key;
    const char16_t* value;
};

// Opens bytes through the plug-in with the given General settings and selects song 1.
Host::Opened openWith(Host& h, const std::vector<uint8_t>& bytes, std::vector<Stored> settings) {
    for (const Stored& s : settings)
        h.set(u"General", s.key, s.value);
    auto o = h.open(bytes, kRate);
    rux::RuxMediaInfo* info = nullptr;
    EXPECT_TRUE(o.decoder);
    if (o.decoder) {
        EXPECT_EQ(o.decoder->Select(1, &info, nullptr, 0), 1u);
    }
    return o;
}

} // namespace

TEST(Pcm, EqualsLibgmeForEveryType) {
    struct Variant {
        const char* name;
        std::vector<Stored> settings;
        ReferenceSettings reference;
    };
    const Variant variants[] = {
        {"defaults", {}, {}},
        {"non-default settings",
         {{u"EnableAccuracy", u"0"},
          {u"StereoDepth", u"0.5"},
          {u"Treble", u"-20"},
          {u"Bass", u"200"}},
         {{false, 0.5, -20.0, 200.0}}},
    };
    for (const Variant& v : variants)
        for (Type type : allTypes()) {
            SCOPED_TRACE(std::string(v.name) + " " + extension(type));
            const auto bytes = make(type);
            Host h;
            auto o = openWith(h, bytes, v.settings);
            ASSERT_TRUE(o.decoder);
            GmeReference ref(bytes, kRate, 0, v.reference);
            ASSERT_TRUE(ref.ok());
            const auto expected = ref.render(2 * kRate, kChunk);
            const auto actual = render(o.decoder.get(), 2 * kRate, kChunk);
            ASSERT_EQ(actual.size(), expected.size());
            EXPECT_TRUE(actual == expected);
        }
}

TEST(Pcm, EqualsLibgmeAfterForwardAndBackwardSeeks) {
    for (Type type : allTypes()) {
        SCOPED_TRACE(extension(type));
        const auto bytes = make(type);
        Host h;
        auto o = openWith(h, bytes, {});
        ASSERT_TRUE(o.decoder);
        GmeReference ref(bytes, kRate, 0);
        ASSERT_TRUE(ref.ok());
        rux::IRuxDecoder* d = o.decoder.get();

        EXPECT_TRUE(render(d, kRate / 2, kChunk) == ref.render(kRate / 2, kChunk));
        // Forward, then behind the current position (the library restarts the song).
        for (uint32_t target : {kRate, kRate / 4}) {
            SCOPED_TRACE(target);
            EXPECT_EQ(d->Seek(target, 0), static_cast<int64_t>(target));
            if (type == Type::SPC) {
                // Away from its chip's rate an SPC is seeked by playing: it sounds as if
                // played from the start.
                ref = GmeReference(bytes, kRate, 0);
                ref.render(target, target);
            } else {
                ref.seekFrames(static_cast<int>(target));
            }
            EXPECT_TRUE(render(d, kRate / 2, kChunk) == ref.render(kRate / 2, kChunk));
        }
    }
}

TEST(Pcm, ClampedSettingsSoundLikeTheirBound) {
    struct Case {
        const char* name;
        Stored setting;
        ReferenceSettings bound;
    };
    const Case cases[] = {
        {"stereo depth 2.5 is 1.0", {u"StereoDepth", u"2.5"}, {true, 1.0, 0.0, 90.0}},
        {"treble -80 is -50", {u"Treble", u"-80"}, {true, 0.0, -50.0, 90.0}},
        {"bass 0.5 is 1", {u"Bass", u"0.5"}, {true, 0.0, 0.0, 1.0}},
        {"bass 20000 is 16000", {u"Bass", u"20000"}, {true, 0.0, 0.0, 16000.0}},
    };
    const auto bytes = nsf();
    const auto plain = GmeReference(bytes, kRate, 0).render(kRate / 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Host h;
        auto o = openWith(h, bytes, {c.setting});
        ASSERT_TRUE(o.decoder);
        const auto expected = GmeReference(bytes, kRate, 0, c.bound).render(kRate / 2);
        EXPECT_FALSE(expected == plain); // the bound is audible on this fixture
        EXPECT_TRUE(render(o.decoder.get(), kRate / 2) == expected);
    }
}

TEST(Pcm, SpcWithLengthTagEndsLikeLibgmeAtFullRate) {
    const auto bytes = spcWithFade(3, SpcFade::Text, 0);
    Host h;
    auto o = openWith(h, bytes, {});
    ASSERT_TRUE(o.decoder);
    GmeReference ref(bytes, kRate, 0);
    const auto expected = ref.render(6 * kRate, kChunk);
    const auto actual = render(o.decoder.get(), 6 * kRate, kChunk);
    // libgme fades it out over 50 ms at the tag and ends the track.
    EXPECT_LT(expected.size(), static_cast<size_t>(4 * kRate * 2));
    EXPECT_TRUE(actual == expected);
}

// libgme 0.6.3 divides by zero in the fade it gives an SPC at its tagged length when the rate
// is below 40960 Hz. Run in a child process so that a crash fails the test instead of ending
// the test program.
TEST(PcmDeathTest, SpcWithLengthTagSurvivesLowRates) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (uint32_t rate : {8000u, 22050u, 32000u})
        for (uint32_t fadeMs : {0u, 5000u}) {
            SCOPED_TRACE(std::to_string(rate) + " Hz, tagged fade " + std::to_string(fadeMs));
            EXPECT_EXIT(
                {
                    Host h;
                    auto o = h.open(spcWithFade(3, SpcFade::Text, fadeMs), rate);
                    rux::RuxMediaInfo* info = nullptr;
                    if (!o.decoder || o.decoder->Select(1, &info, nullptr, 0) != 1)
                        std::exit(2);
                    // Past the tag, then a seek back and past it again.
                    const auto first = render(o.decoder.get(), 20 * rate, kChunk);
                    o.decoder->Seek(rate, 0);
                    const auto second = render(o.decoder.get(), 20 * rate, kChunk);
                    // The song still ends: after the tag and a fade, well before 20 s.
                    const bool ended = first.size() < static_cast<size_t>(15 * rate * 2) &&
                                       second.size() < static_cast<size_t>(14 * rate * 2) &&
                                       first.size() > static_cast<size_t>(3 * rate * 2);
                    std::exit(ended ? 0 : 3);
                },
                ::testing::ExitedWithCode(0), "");
        }
}

namespace {

// A song whose file tags a length and a fade, with libgme's reference: the same song played
// by libgme with nothing ending it.
struct FadedSong {
    const char* name;
    std::vector<uint8_t> file;
    uint32_t song;
    int lengthMs;
    int fadeMs;
};

std::vector<FadedSong> fadedSongs() {
    return {
        {"SPC", spcWithFade(2, SpcFade::Text, 1500), 1, 2000, 1500},
        {"NSFE", nsfeWithFades({-1, 1500}), 2, kNsfeTrackLengthsMs[1], 1500},
    };
}

std::vector<int16_t> unendedReference(const FadedSong& s, uint32_t rate, uint32_t frames) {
    ReferenceSettings unended;
    unended.autoloadPlaybackLimit = false;
    GmeReference ref(s.file, static_cast<int>(rate), static_cast<int>(s.song) - 1, unended);
    return ref.render(frames, kChunk);
}

uint32_t msToFrames(int64_t ms, uint32_t rate) {
    return static_cast<uint32_t>((ms * rate + 500) / 1000);
}

std::vector<int16_t> slice(const std::vector<int16_t>& pcm, uint32_t from, uint32_t to) {
    return {pcm.begin() + 2 * from, pcm.begin() + 2 * to};
}

} // namespace

// The song plays its length as libgme plays it, then fades to silence over the tagged fade and
// ends there; never louder than libgme's own sound.
TEST(Pcm, TaggedFadeEndsTheSongAfterItsLength) {
    for (uint32_t rate : {44100u, 22050u})
        for (const FadedSong& s : fadedSongs()) {
            SCOPED_TRACE(std::string(s.name) + " at " + std::to_string(rate));
            Host h;
            auto o = h.open(s.file, rate);
            ASSERT_TRUE(o.decoder);
            rux::RuxMediaInfo* info = nullptr;
            ASSERT_EQ(o.decoder->Select(s.song, &info, nullptr, 0), s.song);
            const uint32_t start = msToFrames(s.lengthMs, rate);
            const uint32_t end = msToFrames(s.lengthMs + s.fadeMs, rate);
            const auto actual = render(o.decoder.get(), end + rate, kChunk);
            ASSERT_EQ(actual.size() / 2, end);
            const auto ref = unendedReference(s, rate, end);
            ASSERT_EQ(ref.size(), actual.size());
            EXPECT_TRUE(slice(actual, 0, start) == slice(ref, 0, start));

            // Ten windows across the fade: the level relative to libgme's falls steadily,
            // through a quarter in the middle, to silence.
            const uint32_t window = (end - start) / 10;
            double previous = 1.01;
            for (uint32_t w = 0; w < 10; ++w) {
                const uint32_t from = start + w * window;
                const double ratio =
                    rms(slice(actual, from, from + window)) / rms(slice(ref, from, from + window));
                EXPECT_LT(ratio, previous) << "window " << w;
                previous = ratio;
                if (w == 0) {
                    EXPECT_GT(ratio, 0.8);
                }
                if (w == 4 || w == 5) {
                    EXPECT_NEAR(ratio, 0.25, 0.1) << "window " << w;
                }
            }
            EXPECT_LT(previous, 0.01);
            for (size_t i = 2 * start; i < actual.size(); ++i)
                ASSERT_LE(std::abs(actual[i]), std::abs(ref[i])) << "sample " << i;
            EXPECT_EQ(o.decoder->Render(nullptr, 0), 0u);
        }
}

// A seek lands on the same sound as playing through: into the fade from before it, back into
// it from its end, and past the end, where the song is over but the position is the one asked.
TEST(Pcm, SeeksIntoTheTaggedFadeSoundAsPlayingThrough) {
    for (uint32_t rate : {44100u, 22050u})
        for (const FadedSong& s : fadedSongs()) {
            SCOPED_TRACE(std::string(s.name) + " at " + std::to_string(rate));
            const uint32_t start = msToFrames(s.lengthMs, rate);
            const uint32_t end = msToFrames(s.lengthMs + s.fadeMs, rate);
            Host h;
            auto whole = h.open(s.file, rate);
            ASSERT_TRUE(whole.decoder);
            const auto through = selectAndRender(whole.decoder.get(), s.song, end + rate);
            ASSERT_EQ(through.size() / 2, end);

            auto o = h.open(s.file, rate);
            ASSERT_TRUE(o.decoder);
            rux::IRuxDecoder* d = o.decoder.get();
            // libgme skips with its voices muted over long distances, which is not exact for
            // every type; a short distance is emulated in full.
            ASSERT_EQ(selectAndRender(d, s.song, start - rate / 4).size() / 2, start - rate / 4);
            const uint32_t into = start + (end - start) / 3;
            ASSERT_EQ(d->Seek(into, 0), static_cast<int64_t>(into));
            EXPECT_TRUE(render(d, end + rate, kChunk) == slice(through, into, end));

            // Far from the start an SPC away from 32 kHz, like every type, is skipped by libgme,
            // which is not exact: the fade still follows the position.
            const uint32_t back = start + (end - start) / 2;
            EXPECT_EQ(d->Seek(back, 0), static_cast<int64_t>(back));
            const auto again = render(d, end + rate, kChunk);
            ASSERT_EQ(again.size() / 2, end - back);
            const uint32_t tenth = (end - back) / 10;
            EXPECT_NEAR(rms(slice(again, 0, tenth)), rms(slice(through, back, back + tenth)),
                        rms(slice(through, back, back + tenth)) * 0.05);

            EXPECT_EQ(d->Seek(end + rate, 0), static_cast<int64_t>(end + rate));
            EXPECT_EQ(d->Render(nullptr, 16), 0u);
            EXPECT_EQ(d->Seek(start, 0), static_cast<int64_t>(start));
            EXPECT_EQ(render(d, end + rate, kChunk).size() / 2, end - start);
        }
}

namespace {

// Seeks far into SPCs with leading silence from none to past the 2 s libgme's start drops, at
// rates all over the range; counts the seeks that miss their target or land in silence.
int farSpcSeekFailures() {
    const std::pair<uint8_t, uint8_t> delays[] = {{0, 0},  {1, 1},   {1, 9},  {1, 40},
                                                  {2, 77}, {1, 255}, {6, 255}};
    int failures = 0;
    for (const auto& [outer, inner] : delays) {
        const auto file = spcDelayed(20, outer, inner);
        for (uint32_t rate = 8000; rate <= 192000; rate += rate < 50000 ? 613 : 4999) {
            if (rate == 32000)
                continue;
            Host h;
            auto o = h.open(file, rate);
            rux::RuxMediaInfo* info = nullptr;
            if (!o.decoder || o.decoder->Select(1, &info, nullptr, 0) != 1)
                return -1;
            const uint32_t target = 3 * rate + rate / 7;
            if (o.decoder->Seek(target, 0) != target ||
                rms(render(o.decoder.get(), rate / 10, kChunk)) < 1000)
                ++failures;
        }
    }
    return failures;
}

// The real SPCs of the corpus, when it is there: every seek lands on its target.
int corpusSpcSeekFailures() {
    std::error_code ec;
    const std::filesystem::path dir = std::string(ZOGME_CORPUS_DIR) + "/spc";
    int failures = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
        for (uint32_t rate : {22050u, 48000u}) {
            Host h;
            auto o = h.open(file, rate);
            rux::RuxMediaInfo* info = nullptr;
            if (!o.decoder || o.decoder->Select(1, &info, nullptr, 0) != 1)
                return -1;
            for (uint32_t seconds : {61u, 2u, 150u}) {
                const uint32_t target = seconds * rate + rate / 3;
                if (o.decoder->Seek(target, 0) != target)
                    ++failures;
                render(o.decoder.get(), rate / 10, kChunk);
            }
        }
    }
    return failures;
}

} // namespace

// libgme's SPC skip away from 32 kHz aborts when its resampler holds too little input, which
// depends on the rate and on how much the track's start played: the seek must find a safe
// moment for every rate and every length of leading silence, and land where asked, in sound.
TEST(PcmDeathTest, SpcFarSeeksAwayFromTheChipRateNeverAbort) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(farSpcSeekFailures() == 0 ? 0 : 3), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(std::exit(corpusSpcSeekFailures() == 0 ? 0 : 3), ::testing::ExitedWithCode(0), "");
}
