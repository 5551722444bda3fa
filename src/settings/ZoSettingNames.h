// Names, defaults, bounds and choices of every setting, each written here once. The key table
// registered with the host (ZoSettingsSchema), the readers (the module's extension switches,
// the decoder's settings) and the playback defaults of GmeHandles.h all take them from here,
// so what the host shows, what is read and what libgme gets cannot drift apart. Host programs
// learn them from the key table at run time. Numbers are macros so that the tables can also
// spell them as text.
#pragma once

#include <cstdint>

#include "boundary/RuxTypes.h"

#define ZOGME_WIDEN2(x) u##x
#define ZOGME_WIDEN(x) ZOGME_WIDEN2(x)
#define ZOGME_STRINGIFY2(x) #x
// A number as the wide text the host shows, e.g. 90.0 -> u"90.0".
#define ZOGME_NUMBER_TEXT(x) ZOGME_WIDEN(ZOGME_STRINGIFY2(x))

#define ZOGME_DEFAULT_SAMPLE_RATE 44100
#define ZOGME_DEFAULT_ACCURACY 1
#define ZOGME_DEFAULT_STEREO_DEPTH 0.0
#define ZOGME_DEFAULT_TREBLE 0.0
#define ZOGME_DEFAULT_BASS 90.0
#define ZOGME_DEFAULT_HIGH_PRIORITY 0

// The ranges of the number settings; the reader clamps to them.
#define ZOGME_MIN_STEREO_DEPTH 0.0
#define ZOGME_MAX_STEREO_DEPTH 1.0
#define ZOGME_MIN_TREBLE -50.0
#define ZOGME_MAX_TREBLE 5.0
#define ZOGME_MIN_BASS 1.0
#define ZOGME_MAX_BASS 16000

#define ZOGME_DEFAULT_ENABLE_AY 1
#define ZOGME_DEFAULT_ENABLE_GBS 1
#define ZOGME_DEFAULT_ENABLE_GYM 0
#define ZOGME_DEFAULT_ENABLE_HES 0
#define ZOGME_DEFAULT_ENABLE_KSS 0
#define ZOGME_DEFAULT_ENABLE_NSF 0
#define ZOGME_DEFAULT_ENABLE_SAP 0
#define ZOGME_DEFAULT_ENABLE_SPC 0
#define ZOGME_DEFAULT_ENABLE_VGM 0

// Extension texts of the file-type switches, as appended to the supported-extension list.
// Literals, so that the switch descriptions can be spelled around them.
#define ZOGME_EXT_AY u".ay"
#define ZOGME_EXT_GBS u".gbs"
#define ZOGME_EXT_GYM u".gym"
#define ZOGME_EXT_HES u".hes"
#define ZOGME_EXT_KSS u".kss"
#define ZOGME_EXT_NSF u".nsf/.nsfe"
#define ZOGME_EXT_SAP u".sap"
#define ZOGME_EXT_SPC u".spc"
#define ZOGME_EXT_VGM u".vgm/.vgz"

namespace zogme {

constexpr const rux::WideChar* kSectionGeneral = u"General";
constexpr const rux::WideChar* kSectionSupportExt = u"SupportExt";

constexpr const rux::WideChar* kKeySampleRate = u"SampleRate";
constexpr const rux::WideChar* kKeyEnableAccuracy = u"EnableAccuracy";
constexpr const rux::WideChar* kKeyStereoDepth = u"StereoDepth";
constexpr const rux::WideChar* kKeyTreble = u"Treble";
constexpr const rux::WideChar* kKeyBass = u"Bass";
constexpr const rux::WideChar* kKeyHighPriority = u"HighPriority";

// The choices of SampleRate, in the order offered. Negative: play at the absolute value whatever
// the host requests.
constexpr int32_t kSampleRates[] = {44100, 48000, 96000, 192000, -44100, -48000, -96000, -192000};

// One row per file-type switch of section SupportExt, in the order the extension list is built.
struct ExtensionSwitch {
    const rux::WideChar* key;
    const rux::WideChar* extensions; // as appended to the supported-extension list
    int64_t defaultValue;
};

constexpr ExtensionSwitch kExtensionSwitches[] = {
    {u"EnableAY", ZOGME_EXT_AY, ZOGME_DEFAULT_ENABLE_AY},
    {u"EnableGBS", ZOGME_EXT_GBS, ZOGME_DEFAULT_ENABLE_GBS},
    {u"EnableGYM", ZOGME_EXT_GYM, ZOGME_DEFAULT_ENABLE_GYM},
    {u"EnableHES", ZOGME_EXT_HES, ZOGME_DEFAULT_ENABLE_HES},
    {u"EnableKSS", ZOGME_EXT_KSS, ZOGME_DEFAULT_ENABLE_KSS},
    {u"EnableNSF", ZOGME_EXT_NSF, ZOGME_DEFAULT_ENABLE_NSF},
    {u"EnableSAP", ZOGME_EXT_SAP, ZOGME_DEFAULT_ENABLE_SAP},
    {u"EnableSPC", ZOGME_EXT_SPC, ZOGME_DEFAULT_ENABLE_SPC},
    {u"EnableVGM", ZOGME_EXT_VGM, ZOGME_DEFAULT_ENABLE_VGM},
};

// Every switch's extensions in table order: the list announced before the first refresh.
// clang-format off
constexpr const rux::WideChar* kAllExtensions =
    ZOGME_EXT_AY u"/" ZOGME_EXT_GBS u"/" ZOGME_EXT_GYM u"/" ZOGME_EXT_HES u"/" ZOGME_EXT_KSS u"/"
    ZOGME_EXT_NSF u"/" ZOGME_EXT_SAP u"/" ZOGME_EXT_SPC u"/" ZOGME_EXT_VGM;
// clang-format on

} // namespace zogme
