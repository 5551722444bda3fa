/*
 * Holds a constant table of English names and descriptions and finds a row by its section and key.
 * The table is searched from the top on each call, and the caller gets a pointer into it rather
 * than a copy.
 */
#include "plugin/SettingHelp.h"

namespace ruxplay {

namespace {

// The pieces are joined as adjacent string literals, so ext must be a literal too: ".ay" gives
// "On: the plug-in takes .ay files. ". The space at the end lets the next sentence follow
// directly.
#define RUXPLAY_TAKES(ext) "On: the plug-in takes " ext " files. "
#define RUXPLAY_PRIORITY                                                                           \
    "A plug-in of higher priority that takes the same files still plays them: turn that "          \
    "plug-in, or its switch for them, off."

// A row with an empty key describes the section itself. The section and key texts must match the
// plug-in's spelling exactly, or the row is not found; no field may be null, since the lookup
// compares them with strings.
const SettingHelp kHelp[] = {
    {"General", "", "General", "General settings of zogme.rux."},
    {"General", "SampleRate", "Sample rate",
     "The rate to play at when the player asks for none (ruxplay: no --rate). A negative value "
     "(\"ignores the request\") plays at that rate whatever the player asks, --rate included."},
    {"General", "EnableAccuracy", "Accurate emulation",
     "On: libgme's more accurate emulation. Its effect is hard to hear; it seems to matter "
     "only for SPC."},
    {"General", "StereoDepth", "Stereo depth",
     "From 0.0 to 1.0: how much stereo echo is added. No effect on GYM, SPC and Sega Genesis "
     "VGM."},
    {"General", "Treble", "Treble", "From -50.0 to 5.0: -50.0 muffled, 0 flat, +5.0 extra-crisp."},
    {"General", "Bass", "Bass",
     "From 1.0 to 16000: 1 full bass, 90 average, 16000 almost no bass."},
    {"SupportExt", "", "Supported extensions", "Which file types the plug-in takes."},
    {"SupportExt", "HighPriority", "High priority",
     "On: the player tries this plug-in before every other one. Normally off."},
    {"SupportExt", "EnableAY", "AY files",
     RUXPLAY_TAKES(".ay") RUXPLAY_PRIORITY " AY is the plug-in's main type: normally on."},
    {"SupportExt", "EnableGBS", "GBS files", RUXPLAY_TAKES(".gbs (Game Boy)") RUXPLAY_PRIORITY},
    {"SupportExt", "EnableGYM", "GYM files",
     RUXPLAY_TAKES(".gym (Mega Drive / Genesis)") RUXPLAY_PRIORITY},
    {"SupportExt", "EnableHES", "HES files",
     RUXPLAY_TAKES(".hes (PC Engine / TurboGrafx-16)") RUXPLAY_PRIORITY},
    {"SupportExt", "EnableKSS", "KSS files",
     RUXPLAY_TAKES(".kss (MSX, Sega Master System)") RUXPLAY_PRIORITY},
    {"SupportExt", "EnableNSF", "NSF files",
     RUXPLAY_TAKES(".nsf and .nsfe (NES / Famicom)") RUXPLAY_PRIORITY},
    {"SupportExt", "EnableSAP", "SAP files", RUXPLAY_TAKES(".sap (Atari 8-bit)") RUXPLAY_PRIORITY},
    {"SupportExt", "EnableSPC", "SPC files",
     RUXPLAY_TAKES(".spc (Super NES / Super Famicom)") RUXPLAY_PRIORITY},
    {"SupportExt", "EnableVGM", "VGM files",
     RUXPLAY_TAKES(".vgm and .vgz") RUXPLAY_PRIORITY
     " Many VGM files use chips libgme does not emulate and play silent."},
};

#undef RUXPLAY_TAKES
#undef RUXPLAY_PRIORITY

} // namespace

// The comparison respects case, so "bass" does not find "Bass". The result points to static data:
// it stays valid while the program runs and must not be freed.
const SettingHelp* englishHelp(const std::string& section, const std::string& key) {
    for (const SettingHelp& help : kHelp)
        if (section == help.section && key == help.key)
            return &help;
    return nullptr;
}

} // namespace ruxplay
