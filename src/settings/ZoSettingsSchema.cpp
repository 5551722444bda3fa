/*
 * Describes the plug-in's settings to the host as two constant tables, sections and keys, and
 * passes changed values on to the store. Registration walks each table up to its closing null row
 * and hands out pointers to the rows themselves. The key rows repeat facts that ZoSettingNames.h
 * also holds, so compile-time checks compare the two by row position: a switch row added, dropped
 * or moved on one side alone stops the build.
 */
#include "settings/ZoSettingsSchema.h"

#include "boundary/WideString.h"
#include "settings/ZoSettingNames.h"

namespace zogme {

namespace {

using rux::RuxConfigKey;
using rux::RuxConfigSection;

// The null name in the last row is what ends the loop in registerSettings; no row count is passed
// along with the table, so new sections go before it.
constexpr RuxConfigSection kSections[] = {
    {kSectionGeneral, nullptr, u"zogme.rux に関する一般的な設定です。"},
    {kSectionSupportExt, u"対応拡張子", u"対応拡張子に関する設定です。"},
    {nullptr, nullptr, nullptr},
};

// The switch descriptions differ only in the extension text and, for two of them, a closing
// remark, so they are spelled once around the same extension literals the module appends.
// (Kept out of clang-format, which aligns the continuations by bytes, not by columns.)
// clang-format off
#define ZOGME_SWITCH_DESCRIPTION(ext, tail) \
    u"true にすると対応拡張子に " ext u" を追加します。\r\n" \
    u"本プラグインより使用優先度が高いプラグインがあると true にしても再生出来ません。\r\n" \
    u"その場合はそちらのプラグインの無効化も必要となります。\r\n" \
    u"(プラグイン自体の無効化 or 対応拡張子の無効化)\r\n" tail

// Index into kExtensionSwitches, so the registered key name is the one the module reads.
#define ZOGME_SWITCH_ROW(index, ext, def, tail) \
    {rux::kKeySwitch, kSectionSupportExt, kExtensionSwitches[index].key, nullptr, \
     ZOGME_NUMBER_TEXT(def), nullptr, nullptr, nullptr, nullptr, \
     ZOGME_SWITCH_DESCRIPTION(ext, tail)}
// clang-format on

constexpr RuxConfigKey kKeys[] = {
    {rux::kKeyChoice, kSectionGeneral, kKeySampleRate, u"再生周波数",
     ZOGME_NUMBER_TEXT(ZOGME_DEFAULT_SAMPLE_RATE), nullptr, nullptr,
     u"44100\t48000\t96000\t192000\t-44100\t-48000\t-96000\t-192000",
     u"44100Hz\t48000Hz\t96000Hz\t192000Hz\t44100Hz(要求を無視)\t48000Hz(要求を無視)\t"
     u"96000Hz(要求を無視)\t192000Hz(要求を無視)",
     u"本体からの要求が 0 の場合の再生周波数です。\r\n\r\n"
     u"負の値を指定すると本体からの要求を無視します。\r\n"},
    {rux::kKeySwitch, kSectionGeneral, kKeyEnableAccuracy, nullptr,
     ZOGME_NUMBER_TEXT(ZOGME_DEFAULT_ACCURACY), nullptr, nullptr, nullptr, nullptr,
     u"true にするとエミュレーションの精度が向上します。\r\n"
     u"と思うのですが実際の効果は不明です。\r\n"
     u"SPC でのみ有効なようです。\r\n"},
    {rux::kKeyFloat, kSectionGeneral, kKeyStereoDepth, nullptr,
     ZOGME_NUMBER_TEXT(ZOGME_DEFAULT_STEREO_DEPTH), ZOGME_NUMBER_TEXT(ZOGME_MIN_STEREO_DEPTH),
     ZOGME_NUMBER_TEXT(ZOGME_MAX_STEREO_DEPTH), nullptr, nullptr,
     u"0.0～1.0 の範囲で指定します。\r\n"
     u"GYM, SPC, Sega Genesis VGM では無効です。\r\n"},
    {rux::kKeyFloat, kSectionGeneral, kKeyTreble, nullptr, ZOGME_NUMBER_TEXT(ZOGME_DEFAULT_TREBLE),
     ZOGME_NUMBER_TEXT(ZOGME_MIN_TREBLE), ZOGME_NUMBER_TEXT(ZOGME_MAX_TREBLE), nullptr, nullptr,
     u"-50.0～5.0 の範囲で指定します。\r\n"
     u"-50.0 = muffled, 0 = flat, +5.0 = extra-crisp\r\n"},
    {rux::kKeyFloat, kSectionGeneral, kKeyBass, nullptr, ZOGME_NUMBER_TEXT(ZOGME_DEFAULT_BASS),
     ZOGME_NUMBER_TEXT(ZOGME_MIN_BASS), ZOGME_NUMBER_TEXT(ZOGME_MAX_BASS), nullptr, nullptr,
     u"1.0～16000 の範囲で指定します。\r\n"
     u"1 = full bass, 90 = average, 16000 = almost no bass\r\n"},
    {rux::kKeySwitch, kSectionSupportExt, kKeyHighPriority, nullptr,
     ZOGME_NUMBER_TEXT(ZOGME_DEFAULT_HIGH_PRIORITY), nullptr, nullptr, nullptr, nullptr,
     u"true にすると本プラグインが他のプラグインより優先的に使用されるようにします。\r\n"
     u"通常は false にして下さい。\r\n"},
    ZOGME_SWITCH_ROW(0, ZOGME_EXT_AY, ZOGME_DEFAULT_ENABLE_AY,
                     u"\r\n.ay は本プラグインの主要な対応拡張子です。通常は true にします。\r\n"),
    ZOGME_SWITCH_ROW(1, ZOGME_EXT_GBS, ZOGME_DEFAULT_ENABLE_GBS, u""),
    ZOGME_SWITCH_ROW(2, ZOGME_EXT_GYM, ZOGME_DEFAULT_ENABLE_GYM, u""),
    ZOGME_SWITCH_ROW(3, ZOGME_EXT_HES, ZOGME_DEFAULT_ENABLE_HES, u""),
    ZOGME_SWITCH_ROW(4, ZOGME_EXT_KSS, ZOGME_DEFAULT_ENABLE_KSS, u""),
    ZOGME_SWITCH_ROW(5, ZOGME_EXT_NSF, ZOGME_DEFAULT_ENABLE_NSF, u""),
    ZOGME_SWITCH_ROW(6, ZOGME_EXT_SAP, ZOGME_DEFAULT_ENABLE_SAP, u""),
    ZOGME_SWITCH_ROW(7, ZOGME_EXT_SPC, ZOGME_DEFAULT_ENABLE_SPC, u""),
    ZOGME_SWITCH_ROW(
        8, ZOGME_EXT_VGM, ZOGME_DEFAULT_ENABLE_VGM,
        u"\r\n本プラグインでは再生出来ない(音が鳴らない) VGM データが多いようです。\r\n"),
    {0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

#undef ZOGME_SWITCH_ROW
#undef ZOGME_SWITCH_DESCRIPTION

// The switch rows above name their extension and default by hand; these checks keep them in
// step with the module's list, row by row.
constexpr size_t kSwitchCount = sizeof(kExtensionSwitches) / sizeof(kExtensionSwitches[0]);
// Rows 0 to 4 belong to General and row 5 is HighPriority, so the extension switches start at 6. A
// key row inserted ahead of them needs this number raised as well.
constexpr size_t kFirstSwitchRow = 6;
// The extra 1 is the closing null row: 6 + 9 + 1 = 16 rows.
static_assert(sizeof(kKeys) / sizeof(kKeys[0]) == kFirstSwitchRow + kSwitchCount + 1,
              "one key row per extension switch");

// Compares two zero-terminated texts, neither of them null, in a form usable in constant
// expressions. The loop stops at the first difference or at the end of a, so the last comparison
// holds only if both texts ended together: "1" against "10" stops at the terminator and '0', and
// is unequal.
constexpr bool sameText(const rux::WideChar* a, const rux::WideChar* b) {
    while (*a != 0 && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// The description must contain the switch's own extension text right after the fixed lead-in,
// and its default text must spell the switch's default.
constexpr bool switchRowsMatch() {
    // This literal must stay identical to the opening words of ZOGME_SWITCH_DESCRIPTION. The 1
    // taken off is the terminator that sizeof counts, which leaves the offset of the first
    // extension character.
    constexpr size_t leadIn = sizeof(u"true にすると対応拡張子に ") / sizeof(char16_t) - 1;
    for (size_t i = 0; i < kSwitchCount; ++i) {
        const RuxConfigKey& row = kKeys[kFirstSwitchRow + i];
        const ExtensionSwitch& sw = kExtensionSwitches[i];
        // The macro takes the key by index, so a mismatch here means that a row's index differs
        // from its position in the table.
        if (!sameText(row.key, sw.key))
            return false;
        const rux::WideChar* ext = sw.extensions;
        const rux::WideChar* text = row.description + leadIn;
        while (*ext != 0 && *ext == *text) {
            ++ext;
            ++text;
        }
        // The extension text must be used up and a space must follow. Without the space test, a
        // switch for ".nsf" would also accept a description that says ".nsf/.nsfe".
        if (*ext != 0 || *text != u' ')
            return false;
        // Switch defaults can only be spelled "1" or "0"; a default of 2 would be registered as
        // "2" and fail here.
        if (!sameText(row.defaultValue, sw.defaultValue != 0 ? u"1" : u"0"))
            return false;
    }
    return true;
}
static_assert(switchRowsMatch(), "switch rows agree with kExtensionSwitches");

// The SampleRate row offers exactly the rates the reader accepts, in the same order.
constexpr bool rateChoicesMatch() {
    // Relies on SampleRate being the first key row; another row placed ahead of it would be parsed
    // instead.
    const rux::WideChar* text = kKeys[0].choiceValues;
    for (int32_t rate : kSampleRates) {
        const bool negative = *text == u'-';
        if (negative)
            ++text;
        // The digits are read without their sign, which is put back for the comparison: "-44100"
        // gives 44100, then -44100. An entry without digits gives 0, which is no accepted rate.
        int64_t value = 0;
        while (*text >= u'0' && *text <= u'9')
            value = value * 10 + (*text++ - u'0');
        // A tab or the end of the text must follow the digits, so "44100Hz" is refused.
        if ((negative ? -value : value) != rate || (*text != u'\t' && *text != 0))
            return false;
        if (*text == u'\t')
            ++text;
    }
    // Text left over after the last rate means that the row offers a choice the reader would
    // reject.
    return *text == 0;
}
static_assert(rateChoicesMatch(), "SampleRate choices agree with kSampleRates");

} // namespace

const rux::RuxConfigSection* sectionTable() {
    return kSections;
}

const rux::RuxConfigKey* keyTable() {
    return kKeys;
}

// Sections go first, so the registrar knows a section before it receives a key that names it.
void registerSettings(rux::IRuxConfigRegistrar* registrar) {
    if (registrar == nullptr)
        return;
    for (const RuxConfigSection* row = kSections; row->name != nullptr; ++row)
        registrar->AddSection(row);
    // The end test looks at section, so a key row with a null section would cut the list short at
    // that point.
    for (const RuxConfigKey* row = kKeys; row->section != nullptr; ++row)
        registrar->AddKey(row);
}

// The refresh code depends on the section alone. An unknown key in General still answers
// kRefreshGeneral, and the outcome of the write is not consulted.
uint32_t applySetting(rux::IRuxConfig* store, const rux::WideChar* section,
                      const rux::WideChar* key, const rux::WideChar* value) {
    // Without a store the write is skipped, but the refresh code is worked out as usual.
    if (store != nullptr)
        store->SetStr(section, key, value);
    if (wideEqual(section, kSectionSupportExt))
        return rux::kRefreshExtensions;
    if (wideEqual(section, kSectionGeneral))
        return rux::kRefreshGeneral;
    return rux::kRefreshNone;
}

} // namespace zogme
