// The store the plug-in falls back to when the host has none.
#include <gtest/gtest.h>

#include <cstring>

#include "decoder/ZoRuxNullConfig.h"

using zogme::ZoRuxNullConfig;

namespace {

// Lets unique_ptr give up its one reference through Release, since the counted store cannot be
// deleted directly.
struct Released {
    void operator()(rux::IUnknown* p) const { p->Release(); }
};

} // namespace

TEST(NullConfig, AnswersTheCallersDefaults) {
    std::unique_ptr<ZoRuxNullConfig, Released> store(ZoRuxNullConfig::create());
    ASSERT_TRUE(store);
    // Each value written differs from the default passed to the reads below, so a store that kept
    // it would fail them.
    store->SetInt(u"General", u"SampleRate", 96000);
    store->SetFloat(u"General", u"Bass", 3.0);
    store->SetStr(u"General", u"Bass", u"5");
    store->SetBin(u"General", u"Bass", "x", 1);
    EXPECT_EQ(store->GetInt(u"General", u"SampleRate", 44100), 44100);
    EXPECT_EQ(store->GetInt(nullptr, nullptr, -7), -7);
    EXPECT_EQ(store->GetFloat(u"General", u"Bass", 90.0), 90.0);

    uint8_t bin[6];
    // A non-zero fill, so that the zeros found afterwards must come from GetBin, which clears the
    // buffer even though it reports 0 bytes.
    std::memset(bin, 0xAA, sizeof bin);
    EXPECT_EQ(store->GetBin(u"a", u"b", bin, sizeof bin), 0);
    for (uint8_t b : bin)
        EXPECT_EQ(b, 0);
}

TEST(NullConfig, GetStrTruncatesToTheBufferAndReportsTheWholeSize) {
    std::unique_ptr<ZoRuxNullConfig, Released> store(ZoRuxNullConfig::create());
    struct Case {
        uint32_t bytes;
        std::u16string written; // what the buffer holds up to its terminator
        bool touched;
    };
    // Sizes are bytes, two per character: 8 holds three characters and the terminator, 3 rounds
    // down to the terminator alone, and below 2 nothing fits, so nothing is written.
    const Case cases[] = {
        {8, u"abc", true}, {14, u"abcdef", true}, {16, u"abcdef", true}, {3, u"", true},
        {2, u"", true},    {1, u"", false},       {0, u"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        char16_t buffer[16];
        std::fill(std::begin(buffer), std::end(buffer), u'#');
        // 14 is six characters plus the terminator, times two bytes, whatever the buffer's size.
        EXPECT_EQ(store->GetStr(u"s", u"k", buffer, c.bytes, u"abcdef"), 14);
        if (c.touched) {
            EXPECT_EQ(std::u16string(buffer), c.written);
            EXPECT_EQ(buffer[c.written.size() + 1], u'#'); // nothing past the terminator
        } else {
            EXPECT_EQ(buffer[0], u'#');
        }
    }
}
