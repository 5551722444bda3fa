// Settings as people read and keep them, tags as people read them, and times over an hour,
// through the program run as a user runs it; the locale and the escaping of control bytes
// directly.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sndfile.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "GmeFixtures.h"
#include "ProgramRun.h"
#include "SettingsTexts.h"
#include "WideText.h"
#include "commands/SettingsCommand.h"
#include "plugin/SettingValue.h"
#include "text/ShownText.h"
#include "text/Text.h"

namespace fs = std::filesystem;
namespace fx = zogme::fixtures;
using namespace ruxplay;
using ruxtest::lineCount;
using ruxtest::RunResult;

namespace {

constexpr Ticks S = kTicksPerSecond;
// settingsFile() puts this name under config/ruxplay in the sandbox. Tests that write settings
// before a run depend on it being the very name the program opens.
constexpr const char* kSettingsFile = "6522CFCA-FA20-42CB-BA92-282D6462117B.ini";

// "ドラゴンクエスト" and "日本語" as a Japanese rip carries them, and in UTF-8.
constexpr const char* kSjisTitle =
    "\x83\x68\x83\x89\x83\x53\x83\x93\x83\x4E\x83\x47\x83\x58\x83\x67";
constexpr const char* kUtf8Title = "ドラゴンクエスト";

// setenv and unsetenv act on the whole test process, so the fixture takes the three locale
// variables away before a test and puts them back afterwards. A variable left set would change
// what later tests in the process see.
class Locale : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : kNames) {
            const char* v = std::getenv(name);
            // The value is copied because getenv's pointer may not outlive the unsetenv below.
            // nullopt stands for "was not set", which TearDown must tell apart from "set to an
            // empty string".
            saved_.emplace_back(v != nullptr ? std::optional<std::string>(v) : std::nullopt);
            unsetenv(name);
        }
    }
    void TearDown() override {
        // saved_[i] belongs to kNames[i], since SetUp appends one entry per name in array order.
        for (size_t i = 0; i < saved_.size(); ++i)
            if (saved_[i])
                setenv(kNames[i], saved_[i]->c_str(), 1);
            else
                unsetenv(kNames[i]);
    }
    static constexpr const char* kNames[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    std::vector<std::optional<std::string>> saved_;
};

// The variables pile up from step to step, so each expectation shows which one wins while the
// weaker ones still say something else.
TEST_F(Locale, MessagesLocaleChoosesTheLanguage) {
    EXPECT_EQ(languageFromLocale(), Language::English);
    setenv("LANG", "ja_JP.UTF-8", 1);
    EXPECT_EQ(languageFromLocale(), Language::Japanese);
    setenv("LC_MESSAGES", "C", 1); // more particular than LANG
    EXPECT_EQ(languageFromLocale(), Language::English);
    setenv("LC_ALL", "ja_JP.eucJP", 1);
    EXPECT_EQ(languageFromLocale(), Language::Japanese);
    setenv("LC_ALL", "", 1); // empty counts as unset
    // With LC_ALL empty the choice falls to LC_MESSAGES, still "C", and not to LANG, which still
    // asks for Japanese.
    EXPECT_EQ(languageFromLocale(), Language::English);
    // Language codes are matched without regard to case; a code the program has no texts for gives
    // nullopt rather than a default.
    EXPECT_EQ(parseLanguage("JA"), Language::Japanese);
    EXPECT_EQ(parseLanguage("de"), std::nullopt);
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Runs the program as a separate process on files under the sandbox's root. What one run sets
// reaches the next through the settings file, which is why tests can also write that file
// beforehand or read it in between.
class RuxplaySettings : public ::testing::Test, protected ruxtest::Sandbox {
protected:
    fs::path settingsFile() const { return root() / "config" / "ruxplay" / kSettingsFile; }
    // Opened as binary so that line ends compare byte for byte. A missing file gives an empty
    // string, so a failed has() can also mean that nothing was written.
    std::string settingsText() const {
        std::ifstream in(settingsFile(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Replaces the whole file. The folders are made first because ofstream does not create them.
    void writeSettings(const std::string& text) const {
        fs::create_directories(settingsFile().parent_path());
        std::ofstream(settingsFile(), std::ios::binary) << text;
    }
    // Gives every run a fixed English locale: the two stronger variables are empty, which counts
    // as unset, so LANG decides. The caller's env is applied last and wins, so passing
    // LANG=ja_JP.UTF-8 alone is enough to switch to Japanese.
    RunResult run(std::vector<std::string> args,
                  std::map<std::string, std::string> env = {}) const {
        ruxtest::Launch l = launch(std::move(args));
        l.env["LC_ALL"] = "";
        l.env["LC_MESSAGES"] = "";
        l.env["LANG"] = "C.UTF-8";
        for (auto& [name, value] : env)
            l.env[name] = value;
        l.timeoutMs = 20000; // a settings file that stalls the program fails the test instead
        return ruxtest::run(l);
    }
};

// One settings file is followed through its life: defaults, set, get, reset of a key, of a section
// and of everything. Each stage relies on what the stages before it left in the file, so steps
// cannot be moved or dropped alone.
TEST_F(RuxplaySettings, GetAndResetAreKeptAcrossRuns) {
    const std::string path = settingsFile().string();
    RunResult r = run({"settings", "get", "SupportExt", "EnableNSF"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0\n"); // bare, for a script
    r = run({"settings", "get", "--show-origin", "SupportExt", "EnableNSF"});
    EXPECT_EQ(r.out, "default\t0\n");

    // The typed forms differ from the kept ones on purpose: "yes" is stored as 1, "+200" as 200.0
    // and "48000Hz" as 48000.
    ASSERT_EQ(run({"settings", "set", "SupportExt", "EnableNSF", "yes"}).status, 0);
    ASSERT_EQ(run({"settings", "set", "General", "Bass", "+200"}).status, 0);
    ASSERT_EQ(run({"settings", "set", "General", "SampleRate", "48000Hz"}).status, 0);
    // Kept as the plug-in spells its values, in the order they came.
    EXPECT_TRUE(has(settingsText(), "[SupportExt]\nEnableNSF = 1\n\n"
                                    "[General]\nBass = 200.0\nSampleRate = 48000\n"))
        << settingsText();
    // Section and key are found whatever their case, and the option may follow them. The origin
    // has changed from "default" to the file's path because the key is now kept there.
    r = run({"settings", "get", "supportext", "enablensf", "--show-origin"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "file:" + path + "\t1\n");
    // A section alone: each of its keys, in the plug-in's order.
    r = run({"settings", "get", "general"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "SampleRate = 48000\n")) << r.out;
    EXPECT_TRUE(has(r.out, "Treble = ")) << r.out;
    EXPECT_EQ(lineCount(r.out), 5) << r.out;
    const fs::path nsf = write("game.nsf", fx::nsf());
    // A named file is always tried; info says whether the type's switch is off.
    r = run({"info", nsf.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(has(r.out, "off in the settings")) << r.out;

    r = run({"settings", "reset", "SupportExt", "EnableNSF"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "the plug-in's default 0 (off) applies")) << r.out;
    // The line end straight after .gbs is part of the check: .nsf must have left the list along
    // with the setting.
    EXPECT_TRUE(has(r.out, "file types taken now: .ay .gbs\n")) << r.out;
    EXPECT_FALSE(has(settingsText(), "EnableNSF")) << settingsText();
    EXPECT_TRUE(has(settingsText(), "Bass = 200.0")) << settingsText();
    EXPECT_TRUE(has(run({"info", nsf.string()}).out, ".nsf files are off in the settings"));
    r = run({"settings", "get", "SupportExt", "EnableNSF"});
    EXPECT_EQ(r.out, "0\n");
    // Nothing left to remove is no failure, and the file is not written.
    const auto written = fs::last_write_time(settingsFile());
    r = run({"settings", "reset", "SupportExt", "EnableNSF"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "is not kept in")) << r.out;
    // Compares modification times, since a rewrite with the same bytes would not show in the text.
    EXPECT_EQ(fs::last_write_time(settingsFile()), written);

    // A section at once, and everything at once.
    r = run({"settings", "reset", "general"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The two are Bass and SampleRate, the keys set above; keys of the section that are at their
    // defaults are not counted.
    EXPECT_TRUE(has(r.out, "removed 2 values of [General]")) << r.out;
    EXPECT_FALSE(has(settingsText(), "Bass")) << settingsText();
    ASSERT_EQ(run({"settings", "set", "General", "Bass", "100"}).status, 0);
    r = run({"settings", "reset"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "removed 1 value")) << r.out;
    // No '=' anywhere means that no key line is left, while section headers may remain.
    EXPECT_EQ(settingsText().find('='), std::string::npos) << settingsText();
    r = run({"settings", "get", "General", "Bass"});
    // 90.0 is the default of Bass, distinct from both the 200 and the 100 set earlier, so a
    // leftover value could not pass for it.
    EXPECT_EQ(r.out, "90.0\n");

    // Status 1 goes with a well-formed command that names something unknown or gives a bad value,
    // status 2 with a command line that lacks an argument.
    struct Bad {
        std::vector<std::string> args;
        int status;
        const char* says;
    };
    // 131071 is (128 << 10) - 1, the length of the argument in the last case, of which the message
    // quotes the first 40 characters. The string must outlive bad[], which keeps a pointer into
    // it.
    const std::string longQuote = "not '" + std::string(40, '9') + "...' (131071 bytes)";
    const Bad bad[] = {
        {{"settings", "get", "General", "NoSuchKey"}, 1, "no setting General NoSuchKey"},
        {{"settings", "reset", "General", "NoSuchKey"}, 1, "no setting General NoSuchKey"},
        {{"settings", "reset", "Generall"}, 1, "no settings section Generall"},
        {{"settings", "get", "Generall"}, 1, "no settings section Generall"},
        {{"settings", "get"}, 2, "SECTION is required"},
        // The longest argument Linux passes: refused in a line that quotes its start.
        {{"settings", "set", "General", "Treble", std::string((128 << 10) - 1, '9')},
         1,
         longQuote.c_str()},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.says);
        r = run(b.args);
        EXPECT_EQ(r.status, b.status);
        EXPECT_EQ(lineCount(r.err), 1) << r.err;
        EXPECT_TRUE(has(r.err, b.says)) << r.err;
    }
}

// What the settings path is, for "left untouched": its kind, and a file's mode and bytes.
std::string describePath(const fs::path& path) {
    // lstat describes the path itself, so a symlink is reported as a link and its target is not
    // opened. A link to /dev/zero would otherwise be read without end.
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        return "missing";
    if (S_ISLNK(st.st_mode))
        return "link to " + fs::read_symlink(path).string();
    // Anything but a regular file is settled before the open below, because opening a FIFO for
    // reading blocks until a writer comes.
    if (!S_ISREG(st.st_mode))
        return "kind " + std::to_string(st.st_mode & S_IFMT);
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    // The permission bits are printed in decimal, so expected texts must be too. A file that
    // cannot be opened contributes no bytes, which leaves its mode as the thing compared.
    return "mode " + std::to_string(st.st_mode & 07777) + ": " + bytes.str();
}

// Follows symlinks, unlike describePath, and answers 0 when the path cannot be examined, the same
// as for a file with no permissions.
mode_t modeOf(const fs::path& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Every case puts something different at the settings path and then runs the same change, Treble
// to -5. Either the change is made and the case's own check looks at the result, or it is refused
// in one line and the path must be exactly as it was.
TEST_F(RuxplaySettings, EveryKindOfSettingsFileIsChangedSafelyOrLeftUntouched) {
    const fs::path file = settingsFile();
    const fs::path dotfiles = root() / "dotfiles";
    const std::string big(1 << 20, 'x'); // a megabyte value of a key the plug-in does not have
    const std::string mine =
        "; my notes\n[General]\nBass = 100.0 ; loud\n\n[Mine]\nbig = " + big + "\n";
    // The mode is set after writing: a mode given at creation would be cut by the umask, and a
    // file already at 0444 or 0 could not be opened for writing by an ordinary user.
    auto writeMode = [](const fs::path& p, const std::string& text, mode_t mode) {
        std::ofstream(p, std::ios::binary) << text;
        chmod(p.c_str(), mode);
    };
    // make runs once the empty config and dotfiles folders exist. check is called just when
    // refusal is nullptr, so the refused cases leave it empty.
    struct Case {
        const char* name;
        std::function<void()> make;
        const char* refusal; // nullptr: the change is made
        std::function<void()> check;
    };
    std::vector<Case> cases = {
        {"comments, unknown lines, a long value and the mode kept",
         [&] { writeMode(file, mine, 0640); }, nullptr,
         [&] {
             // The new key goes after the last key of [General], ahead of the blank line that ends
             // the section, and the remark behind Bass stays on its line.
             EXPECT_EQ(settingsText(), "; my notes\n[General]\nBass = 100.0 ; loud\nTreble = "
                                       "-5.0\n\n[Mine]\nbig = " +
                                           big + "\n");
             EXPECT_EQ(modeOf(file), 0640u);
         }},
        {"a symlink: its target changes, the link stays",
         [&] {
             writeMode(dotfiles / "zogme.ini", "[General]\nBass = 100.0\n", 0600);
             fs::create_symlink(dotfiles / "zogme.ini", file);
         },
         nullptr,
         [&] {
             EXPECT_TRUE(fs::is_symlink(file));
             // 384 is 0600 in decimal: the target keeps its mode and its Bass line while Treble is
             // added.
             EXPECT_EQ(describePath(dotfiles / "zogme.ini"),
                       "mode 384: [General]\nBass = 100.0\nTreble = -5.0\n");
         }},
        {"a dangling symlink: its target is made",
         [&] { fs::create_symlink(dotfiles / "new.ini", file); }, nullptr,
         [&] {
             EXPECT_TRUE(fs::is_symlink(file));
             EXPECT_TRUE(has(describePath(dotfiles / "new.ini"), "[General]\nTreble = -5.0\n"));
         }},
        {"a line that is not INI", [&] { writeMode(file, "[General]\nBass = 1\nBass\n", 0644); },
         ":3: not a [section] or key = value line", nullptr},
        {"read-only", [&] { writeMode(file, "[General]\nBass = 1\n", 0444); }, "read-only",
         nullptr},
        {"a folder", [&] { fs::create_directory(file); }, "not a regular file (a folder)", nullptr},
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); }, "not a regular file (a FIFO)",
         nullptr},
        {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", file); },
         "not a regular file (a character device)", nullptr},
    };
    if (geteuid() != 0) // root reads it whatever its mode
        cases.push_back({"unreadable", [&] { writeMode(file, "[General]\nBass = 1\n", 0); },
                         "Permission denied", nullptr});
    // Lies outside config and dotfiles, so it survives the clearing at the start of each case.
    const fs::path gbs = write("tune.gbs", fx::gbs());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Nothing from the case before may remain, neither the settings path nor a link's target.
        // remove_all deletes a symlink itself and does not follow it, so the /dev/zero case is
        // removed like the others.
        fs::remove_all(root() / "config");
        fs::remove_all(dotfiles);
        fs::create_directories(file.parent_path());
        fs::create_directories(dotfiles);
        c.make();
        const std::string before = describePath(file);
        RunResult r = run({"settings", "set", "General", "Treble", "-5"});
        // A plain open of the FIFO, or a read of /dev/zero to its end, would not return; the time
        // limit turns that into a failure here.
        EXPECT_FALSE(r.timedOut);
        if (c.refusal == nullptr) {
            EXPECT_EQ(r.status, 0) << r.err;
            c.check();
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(lineCount(r.err), 1) << r.err;
            EXPECT_TRUE(has(r.err, c.refusal)) << r.err;
            EXPECT_EQ(describePath(file), before);
            // A reset is a change too.
            r = run({"settings", "reset"});
            EXPECT_FALSE(r.timedOut);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(lineCount(r.err), 1) << r.err;
            EXPECT_TRUE(has(r.err, c.refusal)) << r.err;
            EXPECT_EQ(describePath(file), before);
        }
        // Reading goes on with what it can read, at once.
        r = run({"settings", "get", "General", "Treble"});
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.status, 0) << r.err;
        // No refused case has a Treble line that could be read, so those give the default 0.0. The
        // others give -5 in the plug-in's spelling, -5.0.
        EXPECT_EQ(r.out, c.refusal == nullptr ? "-5.0\n" : "0.0\n");
        r = run({"info", gbs.string()});
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.status, 0) << r.err;
        for (const auto& name : fs::directory_iterator(file.parent_path()))
            EXPECT_EQ(name.path().filename().string().find(".XXXXXX"), std::string::npos);
    }
}

// Two changes at once: each reads the file again under the lock, so neither is lost.
TEST_F(RuxplaySettings, TwoChangesAtOnceLoseNeither) {
    // Only prepares the command line; the process belongs to the Running made from it, so the two
    // can be started close together.
    const auto set = [this](const std::string& key, const std::string& value) {
        return launch({"settings", "set", "General", key, value});
    };
    // Counts values missing from the file after both runs of a round have ended, so one round adds
    // 0, 1 or 2.
    int lost = 0;
    for (int i = 0; i < 100; ++i) {
        // Both values differ from those of the round before, so a lost change cannot hide behind
        // an old equal value. The remainder keeps Treble between 0 and -49, within its limit of
        // -50.0; Bass goes from 1.0 to 100.0.
        const std::string treble = std::to_string(-(i % 50)) + ".0";
        const std::string bass = std::to_string(i + 1) + ".0";
        // Both are created before either is waited for; finishing a before creating b would leave
        // nothing to collide.
        ruxtest::Running a(set("Treble", treble));
        ruxtest::Running b(set("Bass", bass));
        const RunResult ra = a.finish(), rb = b.finish();
        ASSERT_EQ(ra.status, 0) << ra.err;
        ASSERT_EQ(rb.status, 0) << rb.err;
        const std::string text = settingsText();
        lost += !has(text, "Treble = " + treble + "\n") + !has(text, "Bass = " + bass + "\n");
    }
    EXPECT_EQ(lost, 0) << settingsText();
}

TEST_F(RuxplaySettings, SampleRateSettingThatOverridesRateSaysSo) {
    // The minus sign is what makes the setting outrank --rate: -48000 means playing at 48000 Hz
    // whatever rate is asked for.
    writeSettings("[General]\nSampleRate = -48000\n");
    const fs::path gbs = write("tune.gbs", fx::gbs());
    const fs::path wav = gbs.parent_path() / "tune.wav";
    RunResult r =
        run({"render", gbs.string(), "--rate", "44100", "--seconds", "1", "-o", wav.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "ruxplay: warning: --rate 44100 is overridden by the setting General "
                           "SampleRate = -48000: playing at 48000 Hz"))
        << r.err;
    std::ifstream in(wav, std::ios::binary);
    // 28 bytes reach just to the end of the rate field, which starts at byte 24. A failed read
    // leaves zeros, which the comparison below rejects.
    uint8_t header[28] = {};
    in.read(reinterpret_cast<char*>(header), sizeof header);
    // The field is little-endian: 48000 is 0xBB80, stored as 80 BB 00 00. The fourth byte is left
    // out, as it is zero for rates of this size.
    EXPECT_EQ(header[24] | header[25] << 8 | header[26] << 16, 48000); // the WAV's rate field
    // Without --rate nothing is overridden, so nothing is said.
    r = run({"render", gbs.string(), "--seconds", "1", "-y", "-o", wav.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(has(r.err, "overridden")) << r.err;
}

TEST_F(RuxplaySettings, ValueThePluginWouldNotTakeIsReportedOnceWithTheValueUsed) {
    // Five bad entries of different kinds. A number out of range goes to the nearest limit, so
    // Treble 9 becomes 5.0, while the other bad values fall back to the default. "on" is refused
    // here although the set command takes words such as "yes": in the file a switch must be 1 or
    // 0.
    writeSettings("[General]\nSampleRate = 12345\nTreble = 9\n\n[SupportExt]\nEnableNSF = "
                  "maybe\nEnableVGM = on\nEnableNFS = 1\n");
    const fs::path gbs = write("tune.gbs", fx::gbs());
    RunResult r = run({"info", gbs.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "rate       44100 Hz")) << r.out;
    // One line per bad entry; the exact count is what proves that none is reported twice.
    EXPECT_EQ(lineCount(r.err), 5) << r.err;
    for (const char* line :
         {"General SampleRate = 12345 is not one of 44100, 48000, 96000, 192000, -44100, "
          "-48000, -96000, -192000; the plug-in uses 44100 (44100Hz), its default, instead\n",
          "General Treble = 9 is not a number from -50.0 to 5.0; the plug-in uses 5.0 instead\n",
          "SupportExt EnableNSF = maybe is not 1 or 0 (on/off); the plug-in uses 0 (off), its "
          "default, instead\n",
          "SupportExt EnableVGM = on is not 1 or 0 (on/off); the plug-in uses 0 (off), its "
          "default, instead\n",
          "SupportExt EnableNFS is not a setting of the plug-in; it has no effect\n"}) {
        const std::string expected = "ruxplay: warning: " + settingsFile().string() + ": " + line;
        EXPECT_TRUE(has(r.err, expected)) << r.err;
    }
    // What the program says is used is what the plug-in uses.
    const fs::path nsf = write("game.nsf", fx::nsf());
    EXPECT_TRUE(has(run({"info", nsf.string()}).out, ".nsf files are off in the settings"));
    r = run({"settings", "get", "General", "SampleRate"});
    // The warning goes to the error stream, so a script reading the output still gets the bare
    // value.
    EXPECT_EQ(r.out, "44100\n");
    EXPECT_TRUE(has(r.err, "SampleRate = 12345 is not one of")) << r.err;
    r = run({"settings"});
    EXPECT_TRUE(has(r.out, "  Treble  (number)\n    value    5.0  (the file's '9' is not allowed; "
                           "this is used instead)\n"))
        << r.out;

    // Resetting mends it without a word about what it mends.
    r = run({"settings", "reset", "supportext", "enablenfs"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Wholly empty, although SampleRate, Treble, EnableNSF and EnableVGM still hold values the
    // plug-in does not take: a reset does not report those either.
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(has(settingsText(), "EnableNFS")) << settingsText();
}

// Both languages are present in the listing whatever is chosen; the choice decides which comes
// first. The test therefore compares the positions of one English and one Japanese text.
TEST_F(RuxplaySettings, EnglishAndThePluginsOwnTextInTheChosenOrder) {
    const std::string english = "NSF files: On: the plug-in takes .nsf and .nsfe";
    // The plug-in's text as it registers it, line ends included.
    const std::string own = "    true にすると対応拡張子に .nsf/.nsfe を追加します。\r\n"
                            "    本プラグインより使用優先度が高いプラグインがあると";
    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        bool englishFirst;
    };
    // --lang outranks the locale, LC_ALL included, and is accepted both before and after the
    // command name.
    const Case cases[] = {
        {{"settings"}, {}, true},
        {{"settings"}, {{"LANG", "ja_JP.UTF-8"}}, false},
        {{"settings", "--lang", "en"}, {{"LC_ALL", "ja_JP.UTF-8"}}, true},
        {{"--lang", "ja", "settings"}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back() + (c.englishFirst ? " english" : " japanese"));
        const RunResult r = run(c.args, c.env);
        ASSERT_EQ(r.status, 0) << r.err;
        const size_t en = r.out.find(english);
        const size_t ja = r.out.find(own);
        ASSERT_NE(en, std::string::npos) << r.out;
        ASSERT_NE(ja, std::string::npos) << r.out;
        EXPECT_EQ(en < ja, c.englishFirst);
    }
    // Every text the plug-in registers is shown as it stands, each line indented, its line
    // ends kept; the expected texts are the test tree's own copy, not the plug-in's.
    const RunResult r = run({"settings"});
    // Splits the text into lines with their ends and looks for each, indented, from where the one
    // before was found, so lines out of order fail. Blank lines are expected without the indent. A
    // text with no lines passes.
    auto shownAsItStands = [&r](const char16_t* text, const std::string& indent) {
        const std::string utf8 = ruxhost::toUtf8(text);
        size_t at = 0;
        for (size_t start = 0; start < utf8.size();) {
            // Takes the line with its '\n', or up to the end of the text when there is none. For
            // "ab\ncd" the ends are 3 and then 5, the second from npos cut down to size() - 1. An
            // empty text never gets here, so size() - 1 cannot wrap.
            const size_t end = std::min(utf8.find('\n', start), utf8.size() - 1) + 1;
            const std::string line = utf8.substr(start, end - start);
            const bool blank = line.find_first_not_of("\r\n") == std::string::npos;
            at = r.out.find((blank ? "" : indent) + line, at);
            if (at == std::string::npos)
                return false;
            start = end;
        }
        return true;
    };
    for (const auto& section : zogme::test::kExpectedSections) {
        SCOPED_TRACE(ruxhost::toUtf8(section.name));
        EXPECT_TRUE(shownAsItStands(section.description, "  ")) << r.out;
        // A section may have no display name, and then there is no heading text to compare.
        if (section.displayName != nullptr) {
            EXPECT_TRUE(has(r.out, "[" + ruxhost::toUtf8(section.name) + "]  " +
                                       ruxhost::toUtf8(section.displayName) + "\n"));
        }
    }
    for (const auto& key : zogme::test::kExpectedKeys) {
        SCOPED_TRACE(ruxhost::toUtf8(key.key));
        EXPECT_TRUE(shownAsItStands(key.description, "    ")) << r.out;
    }
    // A choice is listed as the value to keep in the file followed by the plug-in's label. This
    // label says in Japanese that the request is ignored, which is the effect of the negative
    // rates.
    EXPECT_TRUE(has(r.out, "-44100   44100Hz(要求を無視)\n")) << r.out;
}

TEST_F(RuxplaySettings, ShiftJisTitleShownAndWrittenAsText) {
    std::vector<uint8_t> bytes = fx::gbs();
    // The GBS title field: 32 bytes from 0x10, zero-padded.
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(&bytes[0x10])), fx::kGbsTitle);
    // The whole field is cleared first, or the end of a longer old title could follow the new one.
    // The new title takes 16 of the 32 bytes, so zeros still end it.
    std::fill(bytes.begin() + 0x10, bytes.begin() + 0x30, 0);
    const std::string sjis = kSjisTitle;
    std::copy(sjis.begin(), sjis.end(), bytes.begin() + 0x10);
    const fs::path gbs = write("dq.gbs", bytes);

    RunResult r = run({"info", gbs.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // One song: its tags are the file's, shown once under it.
    EXPECT_TRUE(has(r.out, std::string("\n  game       ") + kUtf8Title + "\n")) << r.out;
    r = run({"info", "--json", gbs.string()});
    EXPECT_TRUE(has(r.out, std::string("\"game\": \"") + kUtf8Title + "\"")) << r.out;
    // The game title becomes the album tag, checked in both formats since each is written
    // separately. The names are relative and land in work().
    for (const char* name : {"dq.flac", "dq.wav"}) {
        r = run({"render", gbs.string(), "--seconds", "1", "-o", name});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ruxtest::readAudio(work() / name).album(), kUtf8Title) << name;
    }
}

TEST(TagText, ControlsShownAsEscapes) {
    // bytes is a std::string because one case holds a NUL, where a char pointer would end.
    struct Case {
        std::string bytes;
        const char* shown;
    };
    // Tab and LF pass, and CR passes just before an LF. U+009B is a control although valid UTF-8,
    // so it is escaped, while U+00A0 is kept. Bytes that are not UTF-8 appear as \x with two
    // digits. The "\xc2\x9b" literal is split because the compiler would otherwise take the
    // following "31" into the hex escape.
    const Case cases[] = {
        {"clear\x1b[2Jscreen", "clear\\u001B[2Jscreen"},
        {"\x1b]0;title\x07", "\\u001B]0;title\\u0007"},
        {"tab\tand\nline", "tab\tand\nline"},
        {"dos\r\nline, lone\rreturn", "dos\r\nline, lone\\rreturn"},
        {"bs\b del\x7f nul" + std::string(1, '\0'), "bs\\b del\\u007F nul\\u0000"},
        {"c1 \xc2\x9b"
         "31m and \xc2\xa0 kept",
         "c1 \\u009B31m and \xc2\xa0 kept"},
        {"not utf-8 \x9b\xff", "not utf-8 \\x9B\\xFF"},
        {"日本語", "日本語"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(escapeControls(c.bytes), c.shown);
        // In pieces, as a stream gets it: cut inside a character and between CR and LF.
        ControlEscaper pieces;
        std::string out;
        for (char ch : c.bytes)
            out += pieces.feed(std::string_view(&ch, 1));
        EXPECT_EQ(out + pieces.finish(), c.shown);
    }
}

// A tag or a file name that holds a terminal's control sequences reaches a terminal as text,
// in info, its JSON and the status line of play; a pipe gets the bytes as they are.
TEST_F(RuxplaySettings, ControlSequencesInTagsAndNamesAreShownNotObeyed) {
    const std::string evil = "A\x1b[2JB\x1b]0;pwn\x1b\\C"; // clear, then retitle the terminal
    const std::string shown = "A\\u001B[2JB\\u001B]0;pwn\\u001B\\C";
    std::vector<uint8_t> bytes = fx::gbs();
    std::fill(bytes.begin() + 0x10, bytes.begin() + 0x30, 0); // the game (title) field
    std::copy(evil.begin(), evil.end(), bytes.begin() + 0x10);
    const std::string name = "tune\x1b[31m.gbs";
    write(name, bytes);
    // Builds its own launch instead of calling run(), because it needs the terminal flag. SDL's
    // disk driver writes the sound to a file, so play works on a machine without an audio device.
    auto onTerminal = [&](std::vector<std::string> args) {
        ruxtest::Launch l = launch(std::move(args));
        l.env["SDL_AUDIODRIVER"] = "disk";
        l.env["SDL_DISKAUDIOFILE"] = (root() / "device.raw").string();
        l.terminal = true;
        l.timeoutMs = 20000;
        return ruxtest::run(l);
    };
    RunResult r = onTerminal({"info", name});
    ASSERT_EQ(r.status, 0) << r.out;
    // The terminal turns each "\n" into "\r\n", which is why these line ends differ from those of
    // the piped run below.
    EXPECT_TRUE(has(r.out, "tune\\u001B[31m.gbs\r\n")) << r.out;
    EXPECT_TRUE(has(r.out, "game       " + shown + "\r\n")) << r.out;
    EXPECT_FALSE(has(r.out, "\x1b")) << r.out;

    r = onTerminal({"info", "--json", name});
    ASSERT_EQ(r.status, 0) << r.out;
    const auto json = nlohmann::json::parse(r.out);
    // Parsing undoes JSON's own escapes, so the values equal the original bytes: the JSON is
    // harmless to print and still loses nothing.
    EXPECT_EQ(json["files"][0]["tags"]["game"], evil);
    EXPECT_EQ(json["files"][0]["path"], name);

    r = onTerminal({"play", name, "--seconds", "0.6"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "tune\\u001B[31m.gbs  song 1/1  " + shown)) << r.out; // status line
    // play sends escape sequences of its own, here the one that erases to the end of the line. The
    // output therefore cannot be required to hold no ESC at all, as it was for info, and the
    // sequences from the tag and the name are looked for one by one.
    EXPECT_TRUE(has(r.out, "\x1b[K")) << r.out; // the program's own sequence still works
    EXPECT_FALSE(has(r.out, "\x1b[2J")) << r.out;
    EXPECT_FALSE(has(r.out, "\x1b]")) << r.out;
    EXPECT_FALSE(has(r.out, "\x1b[31m")) << r.out;

    // A pipe is for a program to read: the tag exactly.
    r = run({"info", name});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "game       " + evil + "\n")) << r.out;
}

TEST_F(RuxplaySettings, HourLongTimesTypedAndShown) {
    const fs::path gbs = write("tune.gbs", fx::gbs());
    const RunResult r = run({"info", gbs.string(), "--default-length", "1:02:03"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The given length counts up to the fade, which is added to it: 1:02:03 plus 8 seconds makes
    // 1:02:11. Hours appear when there are any, so the fade alone is written 0:08.000.
    EXPECT_TRUE(has(r.out, "plays      1:02:11.000 (length unknown: 1:02:03.000, then a "
                           "0:08.000 fade)"))
        << r.out;
}

} // namespace
