// Names and defaults of every setting. The key table registered with the host and the readers
// (the module's extension switches, the decoder's settings) both take their defaults from
// here, so the two cannot drift apart. Defaults are macros so that the tables can also spell
// them as text.
#pragma once

#include <cstdint>

#include "boundary/RuxTypes.h"

#define ZOGME_WIDEN2(x) u##x
#define ZOGME_WIDEN(x) ZOGME_WIDEN2(x)
#define ZOGME_STRINGIFY2(x) #x
// The default as the wide text the host shows, e.g. 90.0 -> u"90.0".
#define ZOGME_DEFAULT_TEXT(x) ZOGME_WIDEN(ZOGME_STRINGIFY2(x))

#define ZOGME_DEFAULT_SAMPLE_RATE 44100
#define ZOGME_DEFAULT_ACCURACY 1
#define ZOGME_DEFAULT_STEREO_DEPTH 0.0
#define ZOGME_DEFAULT_TREBLE 0.0
#define ZOGME_DEFAULT_BASS 90.0
#define ZOGME_DEFAULT_HIGH_PRIORITY 0

#define ZOGME_DEFAULT_ENABLE_AY 1
#define ZOGME_DEFAULT_ENABLE_GBS 1
#define ZOGME_DEFAULT_ENABLE_GYM 0
#define ZOGME_DEFAULT_ENABLE_HES 0
#define ZOGME_DEFAULT_ENABLE_KSS 0
#define ZOGME_DEFAULT_ENABLE_NSF 0
#define ZOGME_DEFAULT_ENABLE_SAP 0
#define ZOGME_DEFAULT_ENABLE_SPC 0
#define ZOGME_DEFAULT_ENABLE_VGM 0

namespace zogme {

constexpr const rux::WideChar* kSectionGeneral = u"General";
constexpr const rux::WideChar* kSectionSupportExt = u"SupportExt";

constexpr const rux::WideChar* kKeySampleRate = u"SampleRate";
constexpr const rux::WideChar* kKeyEnableAccuracy = u"EnableAccuracy";
constexpr const rux::WideChar* kKeyStereoDepth = u"StereoDepth";
constexpr const rux::WideChar* kKeyTreble = u"Treble";
constexpr const rux::WideChar* kKeyBass = u"Bass";
constexpr const rux::WideChar* kKeyHighPriority = u"HighPriority";

// One row per file-type switch of section SupportExt, in the order the extension list is built.
struct ExtensionSwitch {
    const rux::WideChar* key;
    const rux::WideChar* extensions; // as appended to the supported-extension list
    int64_t defaultValue;
};

constexpr ExtensionSwitch kExtensionSwitches[] = {
    {u"EnableAY", u".ay", ZOGME_DEFAULT_ENABLE_AY},
    {u"EnableGBS", u".gbs", ZOGME_DEFAULT_ENABLE_GBS},
    {u"EnableGYM", u".gym", ZOGME_DEFAULT_ENABLE_GYM},
    {u"EnableHES", u".hes", ZOGME_DEFAULT_ENABLE_HES},
    {u"EnableKSS", u".kss", ZOGME_DEFAULT_ENABLE_KSS},
    {u"EnableNSF", u".nsf/.nsfe", ZOGME_DEFAULT_ENABLE_NSF},
    {u"EnableSAP", u".sap", ZOGME_DEFAULT_ENABLE_SAP},
    {u"EnableSPC", u".spc", ZOGME_DEFAULT_ENABLE_SPC},
    {u"EnableVGM", u".vgm/.vgz", ZOGME_DEFAULT_ENABLE_VGM},
};

} // namespace zogme
