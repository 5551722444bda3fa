// The settings as the player sees them: the rows the loaded plug-in registers, the refresh
// codes of ApplyConfig, and changed values reaching the module's list and new decoders.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "GmeFixtures.h"
#include "HostFiles.h"
#include "HostObjects.h"
#include "HostStore.h"
#include "LoadedPlugin.h"
#include "PluginLibrary.h"
#include "RuxPtr.h"
#include "SettingsTexts.h"
#include "WideText.h"

namespace {

using ruxhost::RuxPtr;
using zogme::test::ExpectedKey;
using zogme::test::ExpectedSection;
using zogme::test::kExpectedKeys;
using zogme::test::kExpectedSections;

using zogme::test::plugin;

// A module over a store of ours; withStore false gives a host object without a factory.
struct Host {
    RuxPtr<ruxhost::HostStore> store = ruxhost::HostStore::create();
    RuxPtr<ruxhost::HostConfigFactory> factory;
    RuxPtr<ruxhost::HostObject> host;
    RuxPtr<rux::IRuxDecoderModule> module;

    explicit Host(bool withStore = true) {
        if (withStore)
            factory = ruxhost::HostConfigFactory::create(store.get());
        host = ruxhost::HostObject::create(factory.get());
        EXPECT_EQ(plugin().createModule(host.get(), module), rux::kOk);
    }

    std::string extensions() {
        rux::RuxModuleInfo* info = nullptr;
        module->GetModuleInfo(&info);
        return info != nullptr ? ruxhost::toUtf8(info->extensions) : "<no record>";
    }

    RuxPtr<rux::IRuxDecoder> open(const std::vector<uint8_t>& bytes) {
        RuxPtr<ruxhost::MemoryFile> file = ruxhost::MemoryFile::create(bytes);
        RuxPtr<rux::IRuxDecoder> decoder;
        EXPECT_NE(module->Open(nullptr, file.get(), nullptr, decoder.put()), 0u);
        return decoder;
    }
};

// A text field as printable UTF-8, telling null apart from "".
std::string shown(const char16_t* s) {
    return s == nullptr ? "<null>" : "\"" + ruxhost::toUtf8(s) + "\"";
}

TEST(SettingsRegistration, RegistersBothTablesRowByRow) {
    Host h;
    RuxPtr<ruxhost::RecordingRegistrar> registrar = ruxhost::RecordingRegistrar::create();
    EXPECT_EQ(h.module->EnumConfig(registrar.get()), 1u);

    EXPECT_EQ(registrar->order, "SS" + std::string(15, 'K'));
    ASSERT_EQ(registrar->sections.size(), std::size(kExpectedSections));
    ASSERT_EQ(registrar->keys.size(), std::size(kExpectedKeys));

    for (size_t i = 0; i < std::size(kExpectedSections); ++i) {
        const ExpectedSection& want = kExpectedSections[i];
        const rux::RuxConfigSection* got = registrar->sections[i];
        SCOPED_TRACE("section row " + std::to_string(i + 1) + " " + shown(want.name));
        EXPECT_EQ(shown(got->name), shown(want.name));
        EXPECT_EQ(shown(got->displayName), shown(want.displayName));
        EXPECT_EQ(shown(got->description), shown(want.description));
    }

    for (size_t i = 0; i < std::size(kExpectedKeys); ++i) {
        const ExpectedKey& want = kExpectedKeys[i];
        const rux::RuxConfigKey* got = registrar->keys[i];
        SCOPED_TRACE("key row " + std::to_string(i + 1) + " " + shown(want.key));
        EXPECT_EQ(got->type, want.type);
        EXPECT_EQ(shown(got->section), shown(want.section));
        EXPECT_EQ(shown(got->key), shown(want.key));
        EXPECT_EQ(shown(got->displayName), shown(want.displayName));
        EXPECT_EQ(shown(got->defaultValue), shown(want.defaultValue));
        EXPECT_EQ(shown(got->minimum), shown(want.minimum));
        EXPECT_EQ(shown(got->maximum), shown(want.maximum));
        EXPECT_EQ(shown(got->choiceValues), shown(want.choiceValues));
        EXPECT_EQ(shown(got->choiceLabels), shown(want.choiceLabels));
        EXPECT_EQ(shown(got->description), shown(want.description));
    }
}

// The rows are one static table each, closed by an empty row, and the same rows are handed
// over every time, so the host may keep the pointers.
TEST(SettingsRegistration, RowsAreStaticTablesClosedByEmptyRows) {
    RuxPtr<ruxhost::RecordingRegistrar> first = ruxhost::RecordingRegistrar::create();
    RuxPtr<ruxhost::RecordingRegistrar> second = ruxhost::RecordingRegistrar::create();
    {
        Host h;
        h.module->EnumConfig(first.get());
    }
    Host other(false);
    other.module->EnumConfig(second.get());
    ASSERT_EQ(first->sections.size(), 2u);
    ASSERT_EQ(first->keys.size(), 15u);
    EXPECT_EQ(first->sections, second->sections);
    EXPECT_EQ(first->keys, second->keys);

    for (size_t i = 0; i < first->sections.size(); ++i)
        EXPECT_EQ(first->sections[i], first->sections[0] + i);
    for (size_t i = 0; i < first->keys.size(); ++i)
        EXPECT_EQ(first->keys[i], first->keys[0] + i);

    const rux::RuxConfigSection& sectionEnd = first->sections[0][2];
    EXPECT_EQ(sectionEnd.name, nullptr);
    EXPECT_EQ(sectionEnd.displayName, nullptr);
    EXPECT_EQ(sectionEnd.description, nullptr);
    const rux::RuxConfigKey& keyEnd = first->keys[0][15];
    EXPECT_EQ(keyEnd.type, 0);
    EXPECT_EQ(keyEnd.section, nullptr);
    EXPECT_EQ(keyEnd.key, nullptr);
    EXPECT_EQ(keyEnd.defaultValue, nullptr);
    EXPECT_EQ(keyEnd.description, nullptr);

    // No registrar: nothing to call, and still the usual answer.
    EXPECT_EQ(other.module->EnumConfig(nullptr), 1u);
}

struct ApplyCase {
    const char16_t* section;
    const char16_t* key;
    const char16_t* value;
    uint32_t code;
};

const ApplyCase kApplyCases[] = {
    {u"SupportExt", u"EnableSPC", u"1", 3},
    {u"SupportExt", u"HighPriority", u"0", 3},
    {u"General", u"Treble", u"-20", 2},
    {u"General", u"SampleRate", u"-48000", 2},
    {u"general", u"Treble", u"-20", 0},
    {u"SUPPORTEXT", u"EnableSPC", u"1", 0},
    {u"Genera", u"Bass", u"100", 0},
    {u"GeneralX", u"Bass", u"100", 0},
    {u"SupportExt ", u"EnableAY", u"0", 0},
    {u"Playback", u"Volume", u"0.5", 0},
    {u"", u"", u"", 0},
};

TEST(SettingsApply, StoresTheTextAndAnswersTheSectionsRefreshCode) {
    for (const ApplyCase& c : kApplyCases) {
        SCOPED_TRACE(shown(c.section) + " " + shown(c.key) + " " + shown(c.value));
        Host h;
        // The integer and floating arguments are deliberately unrelated to the text: only the
        // text may reach the store.
        EXPECT_EQ(h.module->ApplyConfig(c.section, c.key, 12345, 6.5, c.value), c.code);
        ASSERT_EQ(h.store->writes().size(), 1u);
        const auto& [where, text] = h.store->writes()[0];
        EXPECT_EQ(shown(where.first.c_str()), shown(c.section));
        EXPECT_EQ(shown(where.second.c_str()), shown(c.key));
        EXPECT_EQ(shown(text.c_str()), shown(c.value));
    }
}

TEST(SettingsApply, ExtensionChangeReachesTheNextModuleInfo) {
    Host h;
    EXPECT_EQ(h.extensions(), ".ay/.gbs");
    EXPECT_EQ(h.module->ApplyConfig(u"SupportExt", u"EnableSPC", 0, 0.0, u"1"), 3u);
    EXPECT_EQ(h.extensions(), ".ay/.gbs/.spc");
    EXPECT_EQ(h.module->ApplyConfig(u"SupportExt", u"EnableAY", 0, 0.0, u"0"), 3u);
    EXPECT_EQ(h.extensions(), ".gbs/.spc");
}

// Without a host store the plug-in falls back to its own, which keeps nothing: the codes are
// the same, but no change is ever read back.
TEST(SettingsApply, NullStoreKeepsNothingButAnswersTheCodes) {
    Host h(false);
    EXPECT_EQ(h.module->ApplyConfig(u"SupportExt", u"EnableSPC", 1, 1.0, u"1"), 3u);
    EXPECT_EQ(h.module->ApplyConfig(u"SupportExt", u"EnableAY", 0, 0.0, u"0"), 3u);
    EXPECT_EQ(h.module->ApplyConfig(u"General", u"Treble", -20, -20.0, u"-20"), 2u);
    EXPECT_EQ(h.module->ApplyConfig(u"general", u"Treble", -20, -20.0, u"-20"), 0u);
    EXPECT_EQ(h.extensions(), ".ay/.gbs");
    EXPECT_TRUE(h.store->writes().empty());
}

std::vector<int16_t> play(rux::IRuxDecoder* decoder, uint32_t frames) {
    std::vector<int16_t> pcm(static_cast<size_t>(frames) * 2);
    rux::RuxMediaInfo* info = nullptr;
    EXPECT_EQ(decoder->Select(1, &info, nullptr, 0), 1u);
    EXPECT_EQ(decoder->Render(pcm.data(), frames), frames);
    return pcm;
}

// Energy of the sample-to-sample steps of the left channel: what a treble cut takes away.
double edgeEnergy(const std::vector<int16_t>& pcm) {
    double sum = 0;
    for (size_t i = 2; i < pcm.size(); i += 2) {
        const double step = double(pcm[i]) - pcm[i - 2];
        sum += step * step;
    }
    return sum;
}

TEST(SettingsApply, GeneralChangeReachesOnlyDecodersOpenedAfterIt) {
    constexpr uint32_t kFrames = 8192;
    const std::vector<uint8_t> tune = zogme::fixtures::make(zogme::fixtures::Type::VGM);

    Host h;
    RuxPtr<rux::IRuxDecoder> before = h.open(tune);
    ASSERT_TRUE(before);
    EXPECT_EQ(h.module->ApplyConfig(u"General", u"Treble", 0, 0.0, u"-20"), 2u);
    RuxPtr<rux::IRuxDecoder> after = h.open(tune);
    ASSERT_TRUE(after);

    Host untouched;
    RuxPtr<rux::IRuxDecoder> reference = untouched.open(tune);
    ASSERT_TRUE(reference);

    // Songs are selected only now, after the change, so the earlier decoder has to rely on
    // what it read when it was opened.
    const std::vector<int16_t> pcmBefore = play(before.get(), kFrames);
    const std::vector<int16_t> pcmAfter = play(after.get(), kFrames);
    const std::vector<int16_t> pcmReference = play(reference.get(), kFrames);

    EXPECT_EQ(pcmBefore, pcmReference);
    EXPECT_NE(pcmAfter, pcmReference);
    EXPECT_GT(edgeEnergy(pcmReference), 0.0);
    EXPECT_LT(edgeEnergy(pcmAfter), edgeEnergy(pcmReference));
}

} // namespace
