// The program's pure parts: play-time rules, the fade, time and name texts, setting checks,
// the INI store and type sniffing.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "GmeFixtures.h"
#include "GzArchives.h"
#include "WideText.h"
#include "commands/CommandSupport.h"
#include "commands/SettingsCommand.h"
#include "content/EndlessContent.h"
#include "content/Sniff.h"
#include "play/Playback.h"
#include "plugin/IniStore.h"
#include "plugin/IniText.h"
#include "plugin/SettingValue.h"
#include "queue/OutputNames.h"
#include "system/FdIo.h"
#include "text/Text.h"
#include "timing/PlayTime.h"

namespace fs = std::filesystem;
using namespace ruxplay;

namespace {

// One second in Ticks. The tables below fix the scale: 9995 * 1000 ticks are 0.9995 s, so a second
// is 10,000,000 ticks of 100 ns each.
constexpr Ticks S = kTicksPerSecond;

// Each row gives planPlay a song's own times and the listener's options, then checks which rule
// was chosen and where the fade begins. The rows pin the precedence: a fixed length beats a loop,
// a loop beats a plain duration, and the default length serves only when no usable duration is
// known.
TEST(PlayTime, RulesForEveryKindOfSong) {
    struct Case {
        const char* name;
        // Filled in the order whole duration, loop length, the file's own fade, with -1 for a time
        // the file does not give. The duration already contains one pass of the loop, so {30 s, 20
        // s, -1} means 10 s of intro and a 20 s loop.
        SongTimes times;
        // Counts whole passes of the loop, so 1 plays the song straight through once. It has no
        // effect on the Once, Unknown and Fixed rows.
        int loops;
        // An empty fade and a fade of 0 are different requests: the first leaves the choice to the
        // file or the 8 s default, the second asks for a hard cut. That is why these are optionals
        // and not numbers with a marker value.
        std::optional<Ticks> fade, length;
        Ticks defaultLength;
        PlayRule rule;
        // For a loop, fadeStart is intro + loops * loop, with the intro held at 0 or more: 30 - 20
        // + 2 * 20 = 50 s, and for a 10 s song with a 20 s loop 0 + 2 * 20 = 40 s. For a fixed
        // length the fade lies inside it: 10 s with a 2 s fade starts at 8 s, and a 5 s fade in 3
        // s shrinks to 3 s starting at 0.
        Ticks fadeStart, fadeLength;
    };
    const std::optional<Ticks> none;
    static const Case cases[] = {
        {"loop: intro + 2 loops, then 8 s",
         {30 * S, 20 * S, -1},
         2,
         none,
         none,
         150 * S,
         PlayRule::Looping,
         50 * S,
         8 * S},
        {"loop: one pass",
         {30 * S, 20 * S, -1},
         1,
         none,
         none,
         150 * S,
         PlayRule::Looping,
         30 * S,
         8 * S},
        {"loop: the file's fade wins over 8 s",
         {30 * S, 20 * S, 3 * S},
         2,
         none,
         none,
         150 * S,
         PlayRule::Looping,
         50 * S,
         3 * S},
        {"loop: --fade wins over the file's",
         {30 * S, 20 * S, 3 * S},
         2,
         5 * S,
         none,
         150 * S,
         PlayRule::Looping,
         50 * S,
         5 * S},
        {"loop: --fade 0 cuts after the loops",
         {30 * S, 20 * S, -1},
         2,
         0,
         none,
         150 * S,
         PlayRule::Looping,
         50 * S,
         0},
        {"loop: whole song is the loop",
         {20 * S, 20 * S, -1},
         3,
         none,
         none,
         150 * S,
         PlayRule::Looping,
         60 * S,
         8 * S},
        {"loop: longer than the song, empty intro",
         {10 * S, 20 * S, -1},
         2,
         none,
         none,
         150 * S,
         PlayRule::Looping,
         40 * S,
         8 * S},
        {"once: length only",
         {150 * S, -1, -1},
         2,
         none,
         none,
         150 * S,
         PlayRule::Once,
         150 * S,
         0},
        {"once: loop of 0", {2 * S, 0, -1}, 2, none, none, 150 * S, PlayRule::Once, 2 * S, 0},
        {"once: --fade does not add a fade",
         {2 * S, 0, -1},
         2,
         5 * S,
         none,
         150 * S,
         PlayRule::Once,
         2 * S,
         0},
        {"once: the file's fade after the duration",
         {180 * S, -1, 5 * S},
         2,
         none,
         none,
         150 * S,
         PlayRule::Once,
         180 * S,
         5 * S},
        {"once: --fade does not change the file's fade",
         {180 * S, -1, 5 * S},
         2,
         2 * S,
         none,
         150 * S,
         PlayRule::Once,
         180 * S,
         5 * S},
        {"unknown: default 2:30 and 8 s",
         {-1, -1, -1},
         2,
         none,
         none,
         150 * S,
         PlayRule::Unknown,
         150 * S,
         8 * S},
        {"unknown: a loop without a duration",
         {-1, 20 * S, -1},
         2,
         none,
         none,
         150 * S,
         PlayRule::Unknown,
         150 * S,
         8 * S},
        {"unknown: duration 0",
         {0, 0, -1},
         2,
         none,
         none,
         150 * S,
         PlayRule::Unknown,
         150 * S,
         8 * S},
        {"unknown: default length set",
         {-1, -1, -1},
         2,
         2 * S,
         none,
         60 * S,
         PlayRule::Unknown,
         60 * S,
         2 * S},
        {"fixed: exact length, no fade",
         {30 * S, 20 * S, -1},
         2,
         none,
         3 * S,
         150 * S,
         PlayRule::Fixed,
         3 * S,
         0},
        {"fixed: fade at the end",
         {-1, -1, -1},
         2,
         2 * S,
         10 * S,
         150 * S,
         PlayRule::Fixed,
         8 * S,
         2 * S},
        {"fixed: fade longer than the length",
         {-1, -1, -1},
         2,
         5 * S,
         3 * S,
         150 * S,
         PlayRule::Fixed,
         0,
         3 * S},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlayOptions o;
        o.loops = c.loops;
        o.fade = c.fade;
        o.length = c.length;
        o.defaultLength = c.defaultLength;
        // The plan depends on the song's times and these four options alone, so no decoder or
        // audio output is needed to check the rules.
        const PlayPlan plan = planPlay(c.times, o);
        EXPECT_EQ(plan.rule, c.rule);
        EXPECT_EQ(plan.fadeStart, c.fadeStart);
        EXPECT_EQ(plan.fadeLength, c.fadeLength);
        EXPECT_FALSE(plan.endless());
    }
    // Only a song that ends is faded by the decoder; a looping song's fade is the host's.
    const PlayPlan once = planPlay({180 * S, -1, 5 * S}, PlayOptions());
    // These two flags keep the same fade from being applied twice: when the decoder fades,
    // hostFade() must be 0.
    EXPECT_TRUE(once.decoderFades);
    EXPECT_EQ(once.hostFade(), 0);
    // The file's 5 s fade is still honoured for a loop, but it is the host that has to apply it,
    // because the decoder keeps repeating and has no end to fade towards.
    const PlayPlan looping = planPlay({30 * S, 20 * S, 5 * S}, PlayOptions());
    EXPECT_FALSE(looping.decoderFades);
    EXPECT_EQ(looping.hostFade(), 5 * S);

    // Sets both options on purpose. A length of 3 s alone would give a fixed plan that ends, so
    // this shows that endless takes precedence.
    PlayOptions endless;
    endless.endless = true;
    endless.length = 3 * S;
    EXPECT_TRUE(planPlay({30 * S, 20 * S, -1}, endless).endless());
}

// Conversions between ticks and sample frames round down, and a negative time, which elsewhere
// means unknown, becomes 0 frames instead of wrapping to a huge unsigned count.
TEST(PlayTime, TicksAndFrames) {
    EXPECT_EQ(ticksToFrames(S, 44100), 44100u);
    EXPECT_EQ(ticksToFrames(150 * S, 48000), 150u * 48000);
    EXPECT_EQ(ticksToFrames(-1, 44100), 0u);
    EXPECT_EQ(ticksToFrames(1000, 44100), 4u); // 4.41 frames
    // A day at 192 kHz is 16,588,800,000 frames, more than 32 bits can hold, so both the product
    // and the result need 64 bits.
    EXPECT_EQ(ticksToFrames(24 * 3600 * S, 192000), 24ull * 3600 * 192000);
    EXPECT_EQ(framesToTicks(44100, 44100), S);
    // A round trip may lose part of a frame: 12.3456789 s is 544444.4 frames, cut to 544444, which
    // is 12.345669 s again. Comparing whole milliseconds, 12345, allows for that loss of less than
    // 23 microseconds.
    EXPECT_EQ(framesToTicks(ticksToFrames(123456789, 44100), 44100) / kTicksPerMs, 12345);
}

// The gain must depend on the absolute frame position and not on how the audio was cut into
// buffers; otherwise the fade would change with the size of the host's chunks.
TEST(PlayTime, FadeRampsFromFullToSilenceWhateverTheChunks) {
    // The ramp starts at frame 100 and lasts 1000 frames, so it is silent from frame 1100 on.
    const FadeOut fade(100, 1000);
    EXPECT_EQ(fade.gainAt(0), 1.0);
    EXPECT_EQ(fade.gainAt(100), 1.0);
    // Frame 600 is halfway down the ramp. The gain there is 0.25, the square of the half that
    // remains, where a straight line would give 0.5.
    EXPECT_DOUBLE_EQ(fade.gainAt(600), 0.25);
    EXPECT_EQ(fade.gainAt(1100), 0.0);
    EXPECT_EQ(fade.gainAt(5000), 0.0);
    // The gain may never rise from one frame to the next. The last step compares frame 1099 with
    // 1100, so the join to silence is covered too.
    for (uint64_t f = 100; f < 1100; ++f)
        ASSERT_GE(fade.gainAt(f), fade.gainAt(f + 1)) << f;

    // Samples are interleaved stereo, hence two per frame. 1200 frames cover the untouched start,
    // the whole ramp and 100 frames of silence after it.
    std::vector<int16_t> whole(2 * 1200, 20000);
    whole[1] = -20000; // right channel negative
    std::vector<int16_t> chunked = whole;
    fade.apply(whole.data(), 0, 1200);
    // 97 does not divide 1200, so the chunk edges fall at odd places: the second chunk covers
    // frames 97 to 193 and crosses the fade's start at 100, and the last one holds only 36 frames.
    // The data pointer moves two samples per frame, while the position passed in counts frames.
    for (size_t at = 0; at < 1200; at += 97)
        fade.apply(chunked.data() + 2 * at, at, std::min<size_t>(97, 1200 - at));
    EXPECT_EQ(whole, chunked);
    EXPECT_EQ(whole[0], 20000);
    EXPECT_EQ(whole[1], -20000);
    // Index 2 * 600 is the left sample of frame 600: 20000 * 0.25 = 5000.
    EXPECT_EQ(whole[2 * 600], 5000);
    EXPECT_EQ(whole[2 * 1100], 0);

    std::vector<int16_t> untouched(2 * 64, 1234);
    // A FadeOut built without arguments stands for no fade and must leave samples as they are, so
    // callers can apply it without a special case.
    FadeOut().apply(untouched.data(), 0, 64);
    EXPECT_EQ(untouched, std::vector<int16_t>(2 * 64, 1234));
}

// parseTime accepts seconds, minutes:seconds and hours:minutes:seconds, with a fraction on the
// seconds only. The first field may be of any size, but each field after a colon needs exactly two
// digits below 60, so 2:3 and 2:60 are refused instead of guessed at.
TEST(Text, TimesAsTyped) {
    struct Case {
        const char* text;
        std::optional<Ticks> ticks;
    };
    // Worked through: 202:54 is 202 * 60 + 54 = 12174 s, and 27:46:40.5 is 97200 + 2760 + 40.5 =
    // 100000.5 s. Bare seconds may lack a whole part, as in .5, but :30 is refused because a colon
    // needs a number before it. A sign is refused in every form, so -1 cannot slip through as the
    // marker for an unknown time.
    static const Case cases[] = {
        {"150", 150 * S},
        {"2.5", 25 * S / 10},
        {"2:30", 150 * S},
        {"1:02.250", 62250 * kTicksPerMs},
        {"0:05", 5 * S},
        {"90:00", 5400 * S},
        {".5", S / 2},
        {"202:54", (202 * 60 + 54) * S}, // minutes may run past 59 without hours
        {"1:02:03", 3723 * S},
        {"1:02:03.25", 3723 * S + S / 4},
        {"0:59:59.999", 3599 * S + 999 * kTicksPerMs},
        {"27:46:40.5", 100000 * S + S / 2},
        {"100:00:00", 360000 * S},
        {"", std::nullopt},
        {"abc", std::nullopt},
        {"-1", std::nullopt},
        {"2:3", std::nullopt},
        {"2:60", std::nullopt},
        {"1:2:3", std::nullopt},
        {"5s", std::nullopt},
        {":30", std::nullopt},
        {"1.2.3", std::nullopt},
        {"1:60:00", std::nullopt},
        {"1:2:03", std::nullopt},
        {"1:02:3", std::nullopt},
        {"1:02:60", std::nullopt},
        {"1:02:03:04", std::nullopt},
        {"1::03", std::nullopt},
        {":02:03", std::nullopt},
        {"1:02:", std::nullopt},
        {"-1:02:03", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseTime(c.text), c.ticks);
    }
}

// The two formats treat a part of a second differently. formatTime rounds to the nearest
// millisecond, while formatClock drops the fraction, so 61.5 s shows as 1:01 and a running clock
// does not get ahead of the song.
TEST(Text, TimesAsShown) {
    struct Case {
        Ticks ticks;
        const char* time;  // formatTime
        const char* clock; // formatClock, where checked
    };
    // Rounding has to come before the split into fields. 3599.9995 s becomes 3600.000 s first and
    // then 1:00:00.000; splitting first would leave 59:59 with 1000 milliseconds. The hour field
    // appears only from 3600 s on, and a negative time reads as unknown.
    static const Case cases[] = {
        {0, "0:00.000", nullptr},
        {150 * S, "2:30.000", nullptr},
        {9995 * 1000, "0:01.000", nullptr}, // 0.9995 s rounds up
        {61 * S + S / 2, nullptr, "1:01"},
        {3599 * S, nullptr, "59:59"},
        {3599 * S + 999 * kTicksPerMs, "59:59.999", nullptr},
        {3599 * S + 9995 * kTicksPerMs / 10, "1:00:00.000", nullptr}, // rounds up to an hour
        {3723 * S + S / 2, nullptr, "1:02:03"},
        {5400 * S + 12 * kTicksPerMs, "1:30:00.012", nullptr},
        {(202 * 60 + 54) * S + 129 * kTicksPerMs, "3:22:54.129", nullptr},
        {100000 * S + S / 2, "27:46:40.500", nullptr},
        {-1, "unknown", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ticks);
        // A null in either column means that the row does not check that format.
        if (c.time != nullptr) {
            EXPECT_EQ(formatTime(c.ticks), c.time);
        }
        if (c.clock != nullptr) {
            EXPECT_EQ(formatClock(c.ticks), c.clock);
        }
    }
}

// tagToUtf8 tries three readings in order: valid UTF-8 is kept, then Shift-JIS if the result is
// plain text, then Latin-1, which can read any byte. The order matters, because Latin-1 placed
// earlier would accept Japanese tags and turn them into accented letters.
TEST(Text, TagBytesBecomeUtf8) {
    // "ドラゴンクエスト" as a Japanese rip carries it, and in UTF-8.
    const char* const kSjisTitle =
        "\x83\x68\x83\x89\x83\x53\x83\x93\x83\x4E\x83\x47\x83\x58\x83\x67";
    const char* const kUtf8Title = "ドラゴンクエスト";
    struct Case {
        const char* bytes;
        const char* shown;
    };
    // Shift-JIS counts as text only if it yields no private-use character and no control character
    // other than a tab. For example, 83 68 is one katakana letter, but with a byte 01 after it the
    // whole string falls back to Latin-1 and 83 becomes C2 83. In the last row the literal is
    // split because a hex escape takes in all hex digits that follow, and the letter A is one.
    const Case cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"}, // UTF-8 kept
        {"日本語 café", "日本語 café"},
        // An overlong form is not UTF-8, nor is a cut sequence; both happen to be Shift-JIS.
        {"\xC0\xAF", "\xEF\xBE\x80\xEF\xBD\xAF"},
        {"\xE3\x81", "\xE7\xB8\xBA"},
        // Shift-JIS before Latin-1, as Japanese rips carry their tags.
        {kSjisTitle, kUtf8Title},
        {"\x93\xFA\x96\x7B\x8C\xEA", "日本語"},
        {"\x83\x5C\x83\x6D", "ソノ"},     // a trail byte that is ASCII's backslash
        {"\x87\x40 \x81\x60", "① ～"},    // Windows' additions to Shift-JIS
        {"\xB6\xDE\xD1", "ｶﾞﾑ"},          // half-width katakana
        {"\x83\x68\t\x83\x89", "ド\tラ"}, // a tab is text
        // Latin-1 where Shift-JIS does not read as text.
        {"caf\xE9", "café"},               // a lead byte with nothing after it
        {"Espa\xF1ol", "Español"},         // decodes only to a private-use character
        {"\x83\x68\x01", "\xC2\x83h\x01"}, // decodes to a control character
        {"\x83\x68\x0D", "\xC2\x83h\x0D"}, // a carriage return is one too
        {"\x80\x41", "\xC2\x80"
                     "A"}, // 0x80 is no Shift-JIS byte
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(tagToUtf8(c.bytes), c.shown);
    }
    // File names go through the same reading.
    EXPECT_EQ(safeFileName(std::string(kSjisTitle) + "/2"), std::string(kUtf8Title) + "2");
}

// safeFileName must return a single path component: separators and control characters are removed,
// and dots and blanks are trimmed from the ends. An empty result is allowed and means that the
// title offers no usable name; the caller has to supply another.
TEST(Text, TitlesMadeSafeForFileNames) {
    struct Case {
        const char* title;
        const char* name;
    };
    // The separators have to be gone before the leading dots are trimmed. ../../etc/passwd first
    // becomes ....etcpasswd and then etcpasswd, while trimming first would leave ..etcpasswd. C2
    // 85 is the control character U+0085, which a test of single bytes below 0x20 would miss. Its
    // literal is split so that the c of control is not read as part of the hex escape.
    static const Case cases[] = {
        {"Title", "Title"},
        {"../../etc/passwd", "etcpasswd"},
        {"a/b\\c", "abc"},
        {".hidden", "hidden"},
        {"  spaced out  ", "spaced out"},
        {"bell\x07tab\tnew\nline", "belltabnewline"},
        {"c1\xC2\x85"
         "control",
         "c1control"},
        {"trailing...", "trailing"},
        {"...", ""},
        {"", ""},
        {"caf\xE9", "caf\xC3\xA9"},
        {"\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88", "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(safeFileName(c.title), c.name);
    }
    // Cut short on a character boundary.
    std::string longTitle;
    // 100 characters of three bytes make 300 bytes, well over the limit of 120.
    for (int i = 0; i < 100; ++i)
        longTitle += "\xE3\x83\x86";
    const std::string cut = safeFileName(longTitle);
    EXPECT_LE(cut.size(), 120u);
    // Each character takes three bytes, so a length that is not a multiple of three would mean a
    // character cut in half.
    EXPECT_EQ(cut.size() % 3, 0u);
    // A broken sequence at the end would no longer be UTF-8 and would be read as Shift-JIS or
    // Latin-1, so getting the same text back confirms the cut is valid.
    EXPECT_EQ(tagToUtf8(cut), cut);

    // The second argument is the number of digits the song number is padded to, so that files sort
    // in song order: 3 with two digits gives 03, and 12 with three gives 012.
    EXPECT_EQ(songFileName(3, 2, "Title", "stem", AudioFormat::Wav), "03 - Title.wav");
    // A title of just a slash is empty once it has been made safe, so the file's stem takes its
    // place. The fallback therefore has to look at the cleaned title and not the raw one.
    EXPECT_EQ(songFileName(12, 3, "/", "stem", AudioFormat::Flac), "012 - stem.flac");
    // With neither a title nor a stem, the separator is left out too, and the number alone names
    // the file.
    EXPECT_EQ(songFileName(1, 2, "", "", AudioFormat::Wav), "01.wav");
}

// Builds a setting for the tests below. A null min or max means that there is no such bound; the
// section and key names are the same for each setting, which the error check in the next test
// relies on.
SettingKey key(int32_t type, const char* def, const char* min, const char* max,
               std::vector<std::string> choices = {}, std::vector<std::string> labels = {}) {
    SettingKey k;
    k.type = type;
    k.section = "General";
    k.key = "Key";
    k.defaultValue = def;
    k.hasDefault = true;
    // The flag records whether a bound exists, because the empty text stored without one must not
    // be read as a number.
    k.hasMinimum = min != nullptr;
    k.minimum = min != nullptr ? min : "";
    k.hasMaximum = max != nullptr;
    k.maximum = max != nullptr ? max : "";
    k.choices = std::move(choices);
    k.labels = std::move(labels);
    return k;
}

// However narrow the terminal, the status line keeps the position and play time and the
// song; the title gives way first, then the file name.
TEST(StatusLine, PositionAndTimeStayAtEveryWidth) {
    // The three parts are the place in the queue, the file name and the song. Only the file name
    // is ever shortened; the queue part carries its own trailing blank.
    const StatusPlace where{"[2/5] ", "Super Mario Bros 3 (USA) [!].nsf", "song 12/28"};
    const std::string right = "  1:02 / 2:38  paused";
    struct Case {
        int width;
        const char* title;
        const char* line;
    };
    // The whole line needs 6 + 32 + 2 + 10 + 2 + 9 + 21 = 82 columns. At 80 the title loses two
    // letters. At 60 it is gone with its two blanks, and the file name gets 60 - 39 = 21 columns.
    // At 40 one letter is left, and at 37 the name and its blanks go, leaving 6 + 10 + 21.
    const Case cases[] = {
        {90, "Overworld",
         "[2/5] Super Mario Bros 3 (USA) [!].nsf  song 12/28  Overworld  1:02 / 2:38  paused"},
        {80, "Overworld",
         "[2/5] Super Mario Bros 3 (USA) [!].nsf  song 12/28  Overwor  1:02 / 2:38  paused"},
        {60, "Overworld", "[2/5] Super Mario Bros 3 (U  song 12/28  1:02 / 2:38  paused"},
        {40, "Overworld", "[2/5] S  song 12/28  1:02 / 2:38  paused"},
        {37, "Overworld", "[2/5] song 12/28  1:02 / 2:38  paused"},
        // Wide characters count two columns and are never cut in half.
        {80, "\xE5\x9C\xB0\xE4\xB8\x8A\xE5\x9C\xB0\xE4\xB8\x8A",
         "[2/5] Super Mario Bros 3 (USA) [!].nsf  song 12/28  "
         "\xE5\x9C\xB0\xE4\xB8\x8A\xE5\x9C\xB0  1:02 / 2:38  paused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        // The wide title has 7 columns of room at width 80. Three characters fill 6 and a fourth
        // would need 8, so the line ends up 79 columns wide instead of splitting a character.
        const std::string line = fitStatusLine(where, c.title, right, c.width);
        EXPECT_EQ(line, c.line);
    }
}

// Input typed by the user is checked strictly: a value is either turned into the one spelling that
// gets stored or refused with a message. StoredSetting below covers the lenient reading of what is
// already in a file.
TEST(SettingValue, CheckedAgainstTypeRangeAndChoices) {
    const SettingKey onOff = key(rux::kKeySwitch, "1", nullptr, nullptr);
    // The choices are the values that get stored, and the labels at the same positions are what
    // the user sees. Either may be typed, so 48000hz matches the label 48000Hz without regard to
    // case and is stored as 48000.
    const SettingKey rate = key(rux::kKeyChoice, "44100", nullptr, nullptr,
                                {"44100", "48000", "-48000"}, {"44100Hz", "48000Hz", "fixed"});
    const SettingKey treble = key(rux::kKeyFloat, "0.0", "-50.0", "5.0");
    struct Case {
        const SettingKey* key;
        const char* value;
        const char* stored; // null: refused
    };
    // A choice must match in full, so 4800 is refused although 48000 begins with it. Both float
    // bounds are allowed values, which is why -50 and 5.0 pass and 5.01 does not. nan needs a
    // refusal of its own, since it compares false with both bounds, and 1e400 is too large for a
    // double.
    const Case cases[] = {
        {&onOff, "1", "1"},          {&onOff, "on", "1"},         {&onOff, "OFF", "0"},
        {&onOff, "false", "0"},      {&onOff, "2", nullptr},      {&onOff, "", nullptr},
        {&rate, "48000", "48000"},   {&rate, "-48000", "-48000"}, {&rate, "48000hz", "48000"},
        {&rate, "12345", nullptr},   {&rate, "4800", nullptr},    {&treble, "-20", "-20.0"},
        {&treble, " 5.0 ", "5.0"},   {&treble, "-50", "-50.0"},   {&treble, "5.01", nullptr},
        {&treble, "-80", nullptr},   {&treble, "abc", nullptr},   {&treble, "nan", nullptr},
        {&treble, "1e400", nullptr}, {&treble, "3x", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(settingTypeName(c.key->type)) + " '" + c.value + "'");
        std::string error;
        const auto checked = checkSettingValue(*c.key, c.value, &error);
        if (c.stored == nullptr) {
            EXPECT_FALSE(checked);
            // The message has to name the section and key, so that the user can tell which setting
            // was refused.
            EXPECT_NE(error.find("General Key"), std::string::npos) << error;
        } else {
            ASSERT_TRUE(checked) << error;
            EXPECT_EQ(checked->text, c.stored);
        }
    }
    std::string error;
    // Besides the text, the result carries the parsed number: integer for a choice, number for a
    // float.
    EXPECT_EQ(checkSettingValue(rate, "48000", &error)->integer, 48000);
    EXPECT_DOUBLE_EQ(checkSettingValue(treble, "-20.5", &error)->number, -20.5);
    // describeValue adds the meaning in brackets, taken from the label at the choice's position or
    // from on and off for a switch.
    EXPECT_EQ(describeValue(rate, "48000"), "48000 (48000Hz)");
    EXPECT_EQ(describeValue(onOff, "0"), "0 (off)");
}

// storedValue reports the value that will really be used for a text in the file, and whether that
// text was an allowed one. The two are separate: a bad text still yields a value, and allowed is
// what tells the caller to warn.
TEST(StoredSetting, ReadAsThePluginReadsIt) {
    const SettingKey onOff = key(rux::kKeySwitch, "0", nullptr, nullptr);
    const SettingKey rate =
        key(rux::kKeyChoice, "44100", nullptr, nullptr, {"44100", "48000", "-48000"});
    const SettingKey depth = key(rux::kKeyFloat, "0.0", "0.0", "1.0");
    struct Case {
        const SettingKey* key;
        const char* kept; // null: none
        const char* used;
        bool allowed;
    };
    // Numbers are read from the front of the text as far as they go: 48000Hz gives 48000 and
    // 0.25abc gives 0.25, both usable but not allowed. A switch reads a whole number, so 0.5 is 0
    // and 2 counts as on. A choice outside the list falls back to the default, while a float
    // outside its range is held at the nearer bound, so 3 becomes 1.0.
    const Case cases[] = {
        {&onOff, nullptr, "0", true},       {&onOff, "1", "1", true},
        {&onOff, "maybe", "0", false}, // no number: the default
        {&onOff, "on", "0", false},    // the store reads no number in it either
        {&onOff, "2", "1", false},          {&onOff, "0.5", "0", false},
        {&rate, "48000", "48000", true},    {&rate, "-48000", "-48000", true},
        {&rate, "12345", "44100", false},   {&rate, "48000.0", "48000", false},
        {&rate, "48000Hz", "48000", false}, {&depth, "0.5", "0.5", true},
        {&depth, "1", "1.0", true},         {&depth, "3", "1.0", false},
        {&depth, "-1", "0.0", false},       {&depth, "deep", "0.0", false},
        {&depth, "0.25abc", "0.25", false}, {&depth, "inf", "1.0", false},
        {&depth, "nan", "nan", false}, // compares with no bound and is used as it is
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(settingTypeName(c.key->type)) + " " +
                     (c.kept != nullptr ? c.kept : "(none)"));
        const StoredValue v = storedValue(
            *c.key, c.kept != nullptr ? std::optional<std::string>(c.kept) : std::nullopt);
        EXPECT_EQ(v.used, c.used);
        EXPECT_EQ(v.allowed, c.allowed);
        // fromFile tells only whether the file had a text. It stays true when the text is unusable
        // and the default takes over.
        EXPECT_EQ(v.fromFile, c.kept != nullptr);
    }
    // Numbers are spelled with at least one decimal and never with an exponent, so 1e-7 is written
    // out in full. Negative zero loses its sign, so that equal values have equal spellings.
    EXPECT_EQ(numberSpelling(-20), "-20.0");
    EXPECT_EQ(numberSpelling(0.25), "0.25");
    EXPECT_EQ(numberSpelling(-0.0), "0.0");
    EXPECT_EQ(numberSpelling(16000), "16000.0");
    EXPECT_EQ(numberSpelling(1e-7), "0.0000001");
}

// A negative stored rate is fixed and wins over the rate asked for, so -48000 with a request of
// 44100 calls for a note. No note appears when the two agree, when the request is 0, or when the
// stored rate is positive.
TEST(StoredSetting, NegativeSampleRateOverridesTheRequest) {
    EXPECT_NE(sampleRateNote("-48000", 44100).find("playing at 48000 Hz"), std::string::npos);
    EXPECT_EQ(sampleRateNote("-48000", 48000), "");
    EXPECT_EQ(sampleRateNote("-48000", 0), "");
    EXPECT_EQ(sampleRateNote("96000", 44100), "");
}

// Gives each test a new directory of its own and deletes it afterwards, so tests cannot see each
// other's files even when they run at the same time.
class IniStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/ruxplay-ini-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }
    void writeFile(const std::string& path, const std::string& text) {
        // The stream is a temporary, closed at the end of the statement, so the text is on disk
        // before the test reads the file. Binary mode keeps line ends as given.
        std::ofstream(path, std::ios::binary) << text;
    }
    std::string readFile(const std::string& path) {
        // A file that cannot be opened reads as an empty string, so a comparison with the expected
        // text fails instead of the helper.
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    fs::path dir_;
};

TEST_F(IniStoreTest, SavedValuesComeBack) {
    // The nested folder does not exist yet; updateIni has to create it.
    const std::string path = (dir_ / "nested" / "module.ini").string();
    std::string error;
    IniText now;
    // updateIni hands the callback the file's current text to edit, saves the result and copies it
    // to now. The edits therefore apply to what is on disk and not to an older copy held by the
    // caller.
    ASSERT_TRUE(updateIni(
        path,
        [](IniText& t) {
            t.set("General", "Treble", "-20");
            t.set("SupportExt", "EnableNSF", "1");
            t.set("General", "Name", "\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88");
        },
        &now, &error))
        << error;
    // Nothing but the file and the lock beside it is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "nested"), fs::directory_iterator()), 2);
    EXPECT_TRUE(fs::exists(path + ".lock"));
    // What the caller is given must be exactly what was written, byte for byte.
    EXPECT_EQ(readFile(path), now.text());

    // Reads the file back through the store that the module uses, which checks the writer against
    // a separate reader.
    auto loaded = ruxhost::HostStore::create();
    int warnings = 0;
    loadIni(path, *loaded.get(), [&](const std::string&) { ++warnings; });
    EXPECT_EQ(warnings, 0);
    EXPECT_EQ(loaded->entries().size(), 3u);
    // The nine UTF-8 bytes written above come back as three UTF-16 units, because the file holds
    // UTF-8 and the store UTF-16.
    EXPECT_EQ(loaded->text(u"General", u"Name"), u"\u30c6\u30b9\u30c8");
    EXPECT_EQ(loaded->GetInt(u"SupportExt", u"EnableNSF", 0), 1);
    EXPECT_EQ(loaded->GetFloat(u"General", u"Treble", 0), -20.0);
}

// Every change touches its own line only: what the user wrote around it stays byte for byte.
TEST(IniText, ChangesTouchOnlyTheirOwnLines) {
    // 1 << 20 is 1,048,576 bytes, enough to expose a fixed line buffer in the parser.
    const std::string longValue(1 << 20, 'v');
    struct Case {
        const char* name;
        std::string before;
        // The edit runs on the parsed text. Some edits also check the number of lines that erase
        // or eraseSection reports as removed.
        std::function<void(IniText&)> edit;
        std::string after;
    };
    // A new key goes right after the section's last entry, before the blank line, so the comment
    // leading into the next section stays attached to it. A new section first completes an
    // unfinished last line, then adds a blank line and its header, using the file's own line ends.
    // For a repeated key the last line counts, so set changes that one, but erase must remove them
    // all or an earlier value would come back into force.
    const Case cases[] = {
        {"value replaced in place, comments and spacing kept",
         "; mine\n[General]\n  Treble=1 ; low\n# end\n",
         [](IniText& t) { t.set("General", "Treble", "-5.0"); },
         "; mine\n[General]\n  Treble=-5.0 ; low\n# end\n"},
        {"new key after the section's last entry",
         "[General]\nBass = 1\n\n; about ext\n[SupportExt]\nEnableAY = 1\n",
         [](IniText& t) { t.set("General", "Treble", "2"); },
         "[General]\nBass = 1\nTreble = 2\n\n; about ext\n[SupportExt]\nEnableAY = 1\n"},
        {"new section at the end, CR LF kept, no final line end", "[Mine]\r\nx : 1",
         [](IniText& t) { t.set("General", "Bass", "3"); },
         "[Mine]\r\nx : 1\r\n\r\n[General]\r\nBass = 3\r\n"},
        {"the last of two lines is the one read and changed", "[G]\nk = 1\nk = 2\n",
         [](IniText& t) { t.set("G", "k", "3"); }, "[G]\nk = 1\nk = 3\n"},
        {"erase removes every line of the key", "[G]\nk = 1\nj = 0\nk = 2\n",
         [](IniText& t) { EXPECT_EQ(t.erase("G", "k"), 2u); }, "[G]\nj = 0\n"},
        {"a section's values go, its header and comments stay", "[A]\n;c\na = 1\n[B]\nb = 2\n",
         [](IniText& t) { EXPECT_EQ(t.eraseSection("A"), 1u); }, "[A]\n;c\n[B]\nb = 2\n"},
        {"a byte-order mark and a megabyte value stay whole",
         "\xEF\xBB\xBF[U]\nbig = " + longValue + "\n", [](IniText& t) { t.set("G", "k", "1"); },
         "\xEF\xBB\xBF[U]\nbig = " + longValue + "\n\n[G]\nk = 1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IniText text(c.before);
        // 0 means that there is no bad line; line numbers start at 1. It also shows that a colon
        // is accepted between key and value, as in the row with x : 1.
        EXPECT_EQ(text.firstBadLine(), 0);
        c.edit(text);
        EXPECT_EQ(text.text(), c.after);
    }
    // Combines a byte-order mark, a trailing comment and an unclosed header. The mark must not
    // become part of the section name, and the bad fourth line must not cost the two entries
    // before it.
    const IniText read("\xEF\xBB\xBF[U]\nbig = " + longValue + " ; note\nx=a;b\n[bad\n");
    // Fatal on purpose, since the next lines index into the entries.
    ASSERT_EQ(read.entries().size(), 2u);
    EXPECT_EQ(read.entries()[0].value, longValue);
    EXPECT_EQ(read.entries()[1].value, "a;b"); // only a ';' after a blank starts a comment
    EXPECT_EQ(read.firstBadLine(), 4);
}

// A missing file is the normal state before the first change, so it gives no warning and leaves
// the store empty.
TEST_F(IniStoreTest, MissingFileMeansDefaultsAndBadLinesAreSkipped) {
    auto store = ruxhost::HostStore::create();
    std::vector<std::string> warnings;
    const auto warn = [&](const std::string& w) { warnings.push_back(w); };
    loadIni((dir_ / "absent.ini").string(), *store.get(), warn);
    EXPECT_TRUE(warnings.empty());
    EXPECT_TRUE(store->entries().empty());

    const std::string path = (dir_ / "bad.ini").string();
    writeFile(path, "; comment\n[General]\nTreble = -5\nthis is not ini\n[broken\n"
                    "Bass = 120\n\n[SupportExt]\nEnableSPC=1\n");
    loadIni(path, *store.get(), warn);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("bad.ini:4"), std::string::npos) << warnings[0];
    EXPECT_EQ(store->text(u"General", u"Treble"), u"-5");
    EXPECT_EQ(store->GetInt(u"SupportExt", u"EnableSPC", 0), 1);
    EXPECT_EQ(store->GetFloat(u"General", u"Bass", 0), 120.0);
}

// The module sees an ordinary configuration object, while the factory writes the file behind it at
// each change. There is no separate save step, so the file must be up to date as soon as SetStr
// returns.
TEST_F(IniStoreTest, FactoryKeepsEachChangeOfTheModule) {
    int warnings = 0;
    auto factory = IniConfigFactory::create(dir_.string(), [&](const std::string&) { ++warnings; });
    ruxhost::RuxPtr<rux::IRuxConfig> store;
    // Asks for the store by interface id and module id; put() hands over the pointer's own slot to
    // be filled in, and the test after it shows whether the call delivered an object.
    factory->CreateConfig(&rux::kIID_IRuxConfig, &rux::kModuleId, nullptr, nullptr, nullptr,
                          store.put());
    ASSERT_TRUE(store);
    // The file is named after the module's id, so the settings of different modules can share one
    // folder.
    EXPECT_EQ(factory->path(), (dir_ / "6522CFCA-FA20-42CB-BA92-282D6462117B.ini").string());
    EXPECT_FALSE(fs::exists(factory->path())); // nothing written before a change
    store->SetStr(u"SupportExt", u"EnableVGM", u"1");
    EXPECT_NE(readFile(factory->path()).find("[SupportExt]\nEnableVGM = 1\n"), std::string::npos);
    EXPECT_TRUE(factory->saved());
    EXPECT_EQ(warnings, 0);
}

// What play --endless hides: only the lengths that end a song, and nothing of other files.
TEST(EndlessContent, OnlyTheLengthsThatEndASongAreHidden) {
    namespace fx = zogme::fixtures;
    // The result is empty when there was nothing to hide, so the caller can go on using the
    // original bytes; otherwise it is a changed copy.
    const auto hidden = [](const std::vector<uint8_t>& bytes) {
        return withoutSongLengths(bytes.data(), bytes.size());
    };
    const std::vector<uint8_t> spc = fx::spc(30);
    const auto endlessSpc = hidden(spc);
    ASSERT_TRUE(endlessSpc);
    // The three bytes from 0xA9 to 0xAB hold the song's length in the SPC header and must all be
    // zero afterwards.
    EXPECT_EQ(std::string(endlessSpc->begin() + 0xA9, endlessSpc->begin() + 0xAC),
              std::string(3, '\0'));
    EXPECT_TRUE(std::equal(spc.begin(), spc.begin() + 0xA9, endlessSpc->begin()));
    // Running it on its own output finds nothing more, so hiding twice does no harm.
    EXPECT_FALSE(hidden(*endlessSpc)); // nothing left to hide

    const std::vector<uint8_t> nsfe = fx::nsfe();
    const auto endlessNsfe = hidden(nsfe);
    ASSERT_TRUE(endlessNsfe);
    const std::string text(endlessNsfe->begin(), endlessNsfe->end());
    // The time chunk is renamed and not cut out. The file keeps its size, and the chunks after it
    // stay at their offsets.
    EXPECT_EQ(text.find("time"), std::string::npos);
    EXPECT_NE(text.find("xime"), std::string::npos);
    EXPECT_EQ(endlessNsfe->size(), nsfe.size());

    // Both TIME lines of the text header get their first letter changed. The header ends at the
    // two FF bytes, and the same letters after them are program data that must stay as they are.
    std::string sap = "SAP\r\nAUTHOR \"x\"\r\nTIME 01:02.50 LOOP\r\nTIME 00:10\r\n\xFF\xFFTIME ";
    const auto endlessSap = hidden(std::vector<uint8_t>(sap.begin(), sap.end()));
    ASSERT_TRUE(endlessSap);
    EXPECT_EQ(std::string(endlessSap->begin(), endlessSap->end()),
              "SAP\r\nAUTHOR \"x\"\r\nXIME 01:02.50 LOOP\r\nXIME 00:10\r\n\xFF\xFFTIME ");

    EXPECT_TRUE(hidden(fx::sap())); // the fixture has a TIME line
    // These have no length to hide, including the SPC made with a length of 0.
    for (const auto& other : {fx::nsf(), fx::gbs(), fx::vgm(), fx::spc(0)})
        EXPECT_FALSE(hidden(other));
}

// sniffType names a type from the content and adds in brackets what it was wrapped in. The name
// must not come from the file's extension, so the checks here pass bytes alone.
TEST(Sniff, TypesFromTheFirstBytes) {
    namespace fx = zogme::fixtures;
    static const std::pair<fx::Type, const char*> types[] = {
        {fx::Type::AY, "AY"},     {fx::Type::GBS, "GBS"}, {fx::Type::GYM, "GYM"},
        {fx::Type::HES, "HES"},   {fx::Type::KSS, "KSS"}, {fx::Type::NSF, "NSF"},
        {fx::Type::NSFE, "NSFE"}, {fx::Type::SAP, "SAP"}, {fx::Type::SPC, "SPC"},
        {fx::Type::VGM, "VGM"},
    };
    for (const auto& [type, name] : types) {
        SCOPED_TRACE(name);
        EXPECT_EQ(sniffType(fx::make(type)), name);
    }
    EXPECT_EQ(sniffType(zogme::gztest::gzip(fx::vgm())), "VGM (gzip)");
    // The first regular file of an archive decides, as the plug-in takes it; an archive
    // without one, or whose first header is damaged, is no known type.
    namespace gz = zogme::gztest;
    // The directory entry comes first in the archive, so the reader has to step over it to reach
    // the song.
    const auto spc = fx::spc();
    EXPECT_EQ(sniffType(zogme::gztest::gzip(
                  gz::TarWriter().directory("d/").file("d/s.spc", spc).finish())),
              "SPC (tar.gz)");
    gz::TarWriter::Entry old{"s.nsf", '0', fx::nsf()};
    old.oldStyle = true;
    EXPECT_EQ(sniffType(zogme::gztest::gzip(gz::TarWriter().add(old).finish())), "NSF (tar.gz)");
    // A sound archive that holds no regular file is still reported as a tar.gz, only with an
    // unknown type.
    EXPECT_EQ(sniffType(zogme::gztest::gzip(gz::TarWriter().directory("d/").finish())),
              "unknown (tar.gz)");
    gz::TarWriter::Entry damaged{"s.spc", '0', spc};
    damaged.badChecksum = true;
    // With a wrong checksum the header does not count as tar at all, so the label falls back to
    // plain gzip, unlike the archive above that merely has no file.
    EXPECT_EQ(sniffType(zogme::gztest::gzip(gz::TarWriter().add(damaged).finish())),
              "unknown (gzip)");
    EXPECT_EQ(sniffType(std::vector<uint8_t>{'R', 'I', 'F', 'F'}), "unknown");
    // Empty input must be answered without reading a first byte.
    EXPECT_EQ(sniffType(std::vector<uint8_t>{}), "unknown");
}

TEST(Sniff, FilesReadAsFarAsTheyGo) {
    // The process id keeps test runs at the same time from sharing, and deleting, one folder.
    const fs::path dir = fs::temp_directory_path() / ("ruxplay-sniff-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path exact = dir / "exact.gbs";
    // Three bytes are shorter than a full header, so the sniffer may not demand a minimum size
    // before it compares the magic.
    std::ofstream(exact, std::ios::binary) << "GBS"; // the magic and nothing after it
    const fs::path wrapped = dir / "big.vgz";
    // Beyond the 64 KiB read, before and after gzip.
    auto big = zogme::fixtures::vgm();
    // 100000 added bytes exceed the 65536 that are read, so the unpacker meets a gzip stream cut
    // off in the middle and must still give up the start it could decode.
    big.resize(big.size() + 100000, 0x66);
    const auto gz = zogme::gztest::gzip(big);
    std::ofstream(wrapped, std::ios::binary)
        .write(reinterpret_cast<const char*>(gz.data()), static_cast<std::streamsize>(gz.size()));
    EXPECT_EQ(sniffType(exact.string()), "GBS");
    EXPECT_EQ(sniffType(wrapped.string()), "VGM (gzip)");
    EXPECT_EQ(sniffType((dir / "missing.nsf").string()), "unknown");
    EXPECT_EQ(sniffType(dir.string()), "unknown"); // a folder reads as nothing
    fs::remove_all(dir);
}

TEST(BufferedReader, MessagesComeOutWholeHoweverTheyArrive) {
    // Bytes 0..N-1 written in pieces of one size, read back in pieces of another: every read
    // returns the next bytes in order, across the buffer's refills and the large reads that
    // bypass it.
    constexpr size_t kTotal = 5000;
    std::vector<uint8_t> bytes(kTotal);
    // i * 7 alone repeats every 256 bytes. Adding i / 256 shifts each block by one, so data lost
    // or repeated in steps of 256 shows up as a difference.
    for (size_t i = 0; i < kTotal; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + i / 256);
    for (const size_t writeSize : {size_t{1}, size_t{16}, size_t{24}, size_t{1000}, kTotal})
        for (const size_t readSize :
             {size_t{1}, size_t{8}, size_t{16}, size_t{1024}, size_t{3000}}) {
            SCOPED_TRACE(std::to_string(writeSize) + " / " + std::to_string(readSize));
            int fds[2];
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
            // From a thread: a socket holds far fewer one-byte messages than 5000.
            std::thread writer([&, fd = fds[1]] {
                // The last piece may be shorter: with 24 bytes a write, 208 writes reach 4992 and
                // the final one carries 8. Closing the socket afterwards gives the reader its end
                // of data, without which its last read would wait for ever.
                for (size_t at = 0; at < kTotal; at += writeSize)
                    if (!writeAll(fd, bytes.data() + at, std::min(writeSize, kTotal - at)))
                        break;
                ::close(fd);
            });
            BufferedReader in(fds[0]);
            std::vector<uint8_t> got;
            std::vector<uint8_t> piece(readSize);
            // Asks only for reads that can be filled completely, so a false result inside the loop
            // means data went missing and shows up in the size check below.
            while (got.size() + readSize <= kTotal && in.readAll(piece.data(), readSize))
                got.insert(got.end(), piece.begin(), piece.end());
            // What is left is shorter than a read: the next read finds the end.
            EXPECT_EQ(got.size(), kTotal - kTotal % readSize);
            EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.begin()));
            // A read of 3000 bytes gets 3000 and then finds 2000 left; readAll must report failure
            // instead of passing off a partial piece as whole. When the size divides 5000, the
            // same call meets the end at once.
            EXPECT_FALSE(in.readAll(piece.data(), readSize));
            // A thread object must be joined before it is destroyed, or the program is terminated.
            // The writer also uses the byte array by reference.
            writer.join();
            ::close(fds[0]);
        }
}

// Where a batch puts each file: "folder|name" per entry, for the inputs given.
TEST(OutputNames, EveryFileOfARunGetsAPlaceOfItsOwn) {
    // Describes one queued file. outputFolder is its folder relative to where its input goes, and
    // input is the index of the command-line argument it came from.
    struct Entry {
        const char* path;
        const char* outputFolder;
        size_t input;
        uint32_t position; // of a playlist's line, 0 otherwise
        // Names the playlist and line that an entry came from. It separates two playlists of the
        // same name whose entries share an output folder, as sub/list.m3u and list.m3u do below.
        const char* origin = "";
    };
    // A number is added only to a name that is taken, and the names files have by themselves are
    // reserved first. With a/x.gbs, b/x.gbs and x-2.gbs, the second x cannot become x-2, because
    // the third file owns it, so it becomes x-3. If the stems match but the extensions differ,
    // whole names are used: x.hes and x.kss. A single input folder needs no folder of its own, but
    // two inputs named music become music and music-2.
    const struct {
        const char* name;
        std::vector<std::string> inputs;
        // Runs parallel to inputs, one kind for each.
        std::vector<InputKind> kinds;
        // With albums on, a file of several songs may need a folder named after it. It must then
        // avoid a real folder of that name, so x.nsf beside a folder x becomes x-2; without albums
        // it can stay x.
        bool albums;
        std::vector<Entry> entries;
        // A playlist's own lines have an empty name after the bar, since they are placed by folder
        // alone; a file found through a folder listed in the playlist keeps its stem.
        std::vector<std::string> places;
    } cases[] = {
        {"one folder keeps its layout",
         {"music"},
         {InputKind::Folder},
         false,
         {{"music/x.gbs", "", 0, 0}, {"music/sub/y.gbs", "sub", 0, 0}},
         {"|x", "sub|y"}},
        {"two folders of one name",
         {"a/music/", "b/music"},
         {InputKind::Folder, InputKind::Folder},
         false,
         {{"a/music/x.gbs", "", 0, 0}, {"b/music/x.gbs", "", 1, 0}, {"b/music/s/x.gbs", "s", 1, 0}},
         {"music|x", "music-2|x", "music-2/s|x"}},
        {"alike stems keep whole names, the same name gets a number",
         {"a/x.hes", "a/x.kss", "b/x.hes", "x-2.gbs"},
         {InputKind::File, InputKind::File, InputKind::File, InputKind::File},
         false,
         {{"a/x.hes", "", 0, 0},
          {"a/x.kss", "", 1, 0},
          {"b/x.hes", "", 2, 0},
          {"x-2.gbs", "", 3, 0}},
         {"|x.hes", "|x.kss", "|x.hes-2", "|x-2"}},
        {"a file's own name is never another's numbered one",
         {"a/x.gbs", "b/x.gbs", "x-2.gbs"},
         {InputKind::File, InputKind::File, InputKind::File},
         false,
         {{"a/x.gbs", "", 0, 0}, {"b/x.gbs", "", 1, 0}, {"x-2.gbs", "", 2, 0}},
         {"|x", "|x-3", "|x-2"}},
        {"a playlist's tree under its name, beside a folder of that name",
         {"list.m3u", "list"},
         {InputKind::Playlist, InputKind::Folder},
         false,
         {{"a.nsf", "list", 0, 1},
          {"d/b.gbs", "list/d", 0, 0},
          {"in.gbs", "inner", 0, 1},
          {"list/c.gbs", "", 1, 0}},
         {"list|", "list/d|b", "list/inner|", "list-2|c"}},
        {"two playlists of one name, one inside the other",
         {"list.m3u"},
         {InputKind::Playlist},
         false,
         {{"a.nsf", "list", 0, 1, "list.m3u:1"},
          {"b.nsf", "list", 0, 1, "sub/list.m3u:1"},
          {"c.gbs", "list", 0, 2, "sub/list.m3u:2"}},
         {"list|", "list-2|", "list-2|"}},
        {"an album is kept apart from a folder of its name",
         {"music"},
         {InputKind::Folder},
         true,
         {{"music/x.nsf", "", 0, 0}, {"music/x/y.nsf", "x", 0, 0}},
         {"|x-2", "x|y"}},
        {"without albums a file beside a folder of its name keeps it",
         {"music"},
         {InputKind::Folder},
         false,
         {{"music/x.nsf", "", 0, 0}, {"music/x/y.nsf", "x", 0, 0}},
         {"|x", "x|y"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<QueueEntry> entries;
        for (const Entry& e : c.entries) {
            QueueEntry q;
            q.path = e.path;
            q.outputFolder = e.outputFolder;
            q.input = e.input;
            q.origin = e.origin;
            // Only a playlist line has a position, and it picks out a single song, so both fields
            // are set together.
            if (e.position > 0) {
                q.song = 1;
                q.position = e.position;
            }
            entries.push_back(q);
        }
        std::vector<std::string> places;
        // The places come back in the order of the entries, which is what lets the lists be
        // compared directly.
        for (const OutputPlace& p : placeOutputs(entries, c.inputs, c.kinds, c.albums))
            places.push_back(p.folder + "|" + p.name);
        EXPECT_EQ(places, c.places);
    }
    // Cut at a character boundary: never half of a two-byte character.
    EXPECT_EQ(fitName("ab\xc3\xa9", 3), "ab");
    EXPECT_EQ(fitName("ab\xc3\xa9", 4), "ab\xc3\xa9");
    // A stem of 250 one-byte letters is over the limit and has no character boundary to respect,
    // so the result must be exactly kStemBytes long.
    EXPECT_EQ(placeOutputs({[] {
                               QueueEntry q;
                               q.path = std::string(250, 'n') + ".nsf";
                               return q;
                           }()},
                           {"x"}, {InputKind::File}, false)
                  .front()
                  .name.size(),
              kStemBytes);
}

} // namespace
