// The plug-in's PCM equals libgme's own, called directly with the same calls, sample for
// sample; and the SPC low-rate fade no longer kills the process.
#include <cstdlib>

#include "GmeFixtures.h"
#include "GmeReference.h"
#include "LoadedPlugin.h"

using namespace zogme::fixtures;
using zogme::test::GmeReference;
using zogme::test::Host;
using zogme::test::ReferenceSettings;
using zogme::test::render;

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
         {false, 0.5, -20.0, 200.0}},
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
    const auto bytes = spc(3);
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
    for (uint32_t rate : {8000u, 22050u, 32000u}) {
        SCOPED_TRACE(rate);
        EXPECT_EXIT(
            {
                Host h;
                auto o = h.open(spc(3), rate);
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
