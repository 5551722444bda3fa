// The settings rows the plug-in must register, written out here in the test tree: the Linux
// settings test and the Windows boundary run under Wine both compare the registered rows with
// these texts, never with the plug-in's own tables. Plain C++17, no other header of the
// project, so that any test program can include it.
#pragma once

#include <cstdint>

namespace zogme::test {

// One section row as plain text pointers. The settings test turns each field into printable text
// before comparing, so a null field and an empty string count as different values.
struct ExpectedSection {
    const char16_t* name;
    // Null where the row registers no separate display name, as General does; writing u"" there
    // instead would fail the comparison.
    const char16_t* displayName;
    const char16_t* description;
};

// Order matters: row i is compared with the i-th section registered, and the array's size is the
// count expected. The empty row that closes the plug-in's table is not listed here, since the
// registrar never receives it.
inline constexpr ExpectedSection kExpectedSections[] = {
    {u"General", nullptr, u"zogme.rux に関する一般的な設定です。"},
    {u"SupportExt", u"対応拡張子", u"対応拡張子に関する設定です。"},
};

struct ExpectedKey {
    // Goes with the fields that are filled: rows of type 1 carry choice lists, rows of type 2 a
    // minimum and maximum, rows of type 0 neither. The closing row also has type 0, so type alone
    // does not mark the end.
    int32_t type;
    const char16_t* section;
    const char16_t* key;
    const char16_t* displayName;
    // Compared as text, not as a number: "0.0" and "0" would not match.
    const char16_t* defaultValue;
    const char16_t* minimum;
    const char16_t* maximum;
    // Tab-separated, and paired by position with choiceLabels: in SampleRate the fifth value,
    // -44100, belongs to the fifth label, so both lists need the same number of entries.
    const char16_t* choiceValues;
    const char16_t* choiceLabels;
    // Line ends are \r\n and are part of the comparison. Adjacent literals join with nothing
    // between them, so a text may be wrapped elsewhere as long as no character changes.
    const char16_t* description;
};

// Five General rows, then ten SupportExt rows, in registration order. A new row also means
// changing the count of 15 written out in the settings test. Only EnableAY and EnableGBS default
// to "1" among the extension switches, which is why that test first sees ".ay/.gbs".
inline constexpr ExpectedKey kExpectedKeys[] = {
    {1, u"General", u"SampleRate", u"再生周波数", u"44100", nullptr, nullptr,
     u"44100\t48000\t96000\t192000\t-44100\t-48000\t-96000\t-192000",
     u"44100Hz\t48000Hz\t96000Hz\t192000Hz\t44100Hz(要求を無視)\t48000Hz(要求を無視)\t96000Hz("
     u"要求を無視)\t192000Hz(要求を無視)",
     u"本体からの要求が 0 の場合の再生周波数です。\r\n\r\n負の値を指定すると本体からの要求を無"
     u"視します。\r\n"},
    {0, u"General", u"EnableAccuracy", nullptr, u"1", nullptr, nullptr, nullptr, nullptr,
     u"true にするとエミュレーションの精度が向上します。\r\nと思うのですが実際の効果は不明です"
     u"。\r\nSPC でのみ有効なようです。\r\n"},
    {2, u"General", u"StereoDepth", nullptr, u"0.0", u"0.0", u"1.0", nullptr, nullptr,
     u"0.0～1.0 の範囲で指定します。\r\nGYM, SPC, Sega Genesis VGM では無効です。\r\n"},
    {2, u"General", u"Treble", nullptr, u"0.0", u"-50.0", u"5.0", nullptr, nullptr,
     u"-50.0～5.0 の範囲で指定します。\r\n-50.0 = muffled, 0 = flat, +5.0 = extra-crisp\r\n"},
    {2, u"General", u"Bass", nullptr, u"90.0", u"1.0", u"16000", nullptr, nullptr,
     u"1.0～16000 の範囲で指定します。\r\n1 = full bass, 90 = average, 16000 = almost no "
     u"bass\r\n"},
    {0, u"SupportExt", u"HighPriority", nullptr, u"0", nullptr, nullptr, nullptr, nullptr,
     u"true にすると本プラグインが他のプラグインより優先的に使用されるようにします。\r\n通常は"
     u" false にして下さい。\r\n"},
    {0, u"SupportExt", u"EnableAY", nullptr, u"1", nullptr, nullptr, nullptr, nullptr,
     u"true にすると対応拡張子に .ay を追加します。\r\n本プラグインより使用優先度が高いプラグイ"
     u"ンがあると true にしても再生出来ません。\r\nその場合はそちらのプラグインの無効化も必要と"
     u"なります。\r\n(プラグイン自体の無効化 or 対応拡張子の無効化)\r\n\r\n.ay は本プラグイン"
     u"の主要な対応拡張子です。通常は true にします。\r\n"},
    {0, u"SupportExt", u"EnableGBS", nullptr, u"1", nullptr, nullptr, nullptr, nullptr,
     u"true にすると対応拡張子に .gbs を追加します。\r\n本プラグインより使用優先度が高いプラグ"
     u"インがあると true にしても再生出来ません。\r\nその場合はそちらのプラグインの無効化も必要"
     u"となります。\r\n(プラグイン自体の無効化 or 対応拡張子の無効化)\r\n"},
    {0, u"SupportExt", u"EnableGYM", nullptr, u"0", nullptr, nullptr, nullptr, nullptr,
     u"true にすると対応拡張子に .gym を追加します。\r\n本プラグインより使用優先度が高いプラグ"
     u"インがあると true にしても再生出来ません。\r\nその場合はそちらのプラグインの無効化も必要"
     u"となります。\r\n(プラグイン自体の無効化 or 対応拡張子の無効化)\r\n"},
    {0, u"SupportExt", u"EnableHES", nullptr, u"0", nullptr, nullptr, nullptr, nullptr,
     u"true にすると対応拡張子に .hes を追加します。\r\n本プラグインより使用優先度が高いプラグ"
     u"インがあると true にしても再生出来ません。\r\nその場合はそちらのプラグインの無効化も必要"
     u"となります。\r\n(プラグイン自体の無効化 or 対応拡張子の無効化)\r\n"},
    {0, u"SupportExt", u"EnableKSS", nullptr, u"0", nullptr, nullptr, nullptr, nullptr,
     u"true にすると対応拡張子に .kss を追加します。\r\n本プラグインより使用優先度が高いプラグ"
     u"インがあると true にしても再生出来ません。\r\nその場合はそちらのプラグインの無効化も必要"
     u"となります。\r\n(プラグイン自体の無効化 or 対応拡張子の無効化)\r\n"},
    {0, u"SupportExt", u"EnableNSF", nullptr, u"0", nullptr, nullptr, nullptr, nullptr,
     u"true にすると対応拡張子に .nsf/.nsfe を追加します。\r\n本プラグインより使用優先度が高い"
     u"プラグインがあると true にしても再生出来ません。\r\nその場合はそちらのプラグインの無効化"
     u"も必要となります。\r\n(プラグイン自体の無効化 or 対応拡張子の無効化)\r\n"},
    {0, u"SupportExt", u"EnableSAP", nullptr, u"0", nullptr, nullptr, nullptr, nullptr,
     u"true にすると対応拡張子に .sap を追加します。\r\n本プラグインより使用優先度が高いプラグ"
     u"インがあると true にしても再生出来ません。\r\nその場合はそちらのプラグインの無効化も必要"
     u"となります。\r\n(プラグイン自体の無効化 or 対応拡張子の無効化)\r\n"},
    {0, u"SupportExt", u"EnableSPC", nullptr, u"0", nullptr, nullptr, nullptr, nullptr,
     u"true にすると対応拡張子に .spc を追加します。\r\n本プラグインより使用優先度が高いプラグ"
     u"インがあると true にしても再生出来ません。\r\nその場合はそちらのプラグインの無効化も必要"
     u"となります。\r\n(プラグイン自体の無効化 or 対応拡張子の無効化)\r\n"},
    {0, u"SupportExt", u"EnableVGM", nullptr, u"0", nullptr, nullptr, nullptr, nullptr,
     u"true にすると対応拡張子に .vgm/.vgz を追加します。\r\n本プラグインより使用優先度が高い"
     u"プラグインがあると true にしても再生出来ません。\r\nその場合はそちらのプラグインの無効化"
     u"も必要となります。\r\n(プラグイン自体の無効化 or 対応拡張子の無効化)\r\n\r\n本プラグイ"
     u"ンでは再生出来ない(音が鳴らない) VGM データが多いようです。\r\n"},
};

} // namespace zogme::test
