// ruxplay run as a user runs it: a child process with its own settings folder and output
// folder, the plug-in found beside it, and its files read back with libsndfile.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <FLAC/metadata.h>
#include <nlohmann/json.hpp>
#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "DyingFiles.h"
#include "FadeFixtures.h"
#include "GmeFixtures.h"
#include "GmeReference.h"
#include "GzArchives.h"
#include "ProgramRun.h"
#include "isolation/DecoderProcess.h"

namespace fs = std::filesystem;
namespace fx = zogme::fixtures;
using ruxtest::Audio;
using ruxtest::Launch;
using ruxtest::lineCount;
using ruxtest::readAudio;
using ruxtest::RunResult;

namespace {

// The name settingsFile() looks for below config/ruxplay. Tests read and write that file directly,
// so the name has to match the one the program uses.
constexpr const char* kSettingsFile = "6522CFCA-FA20-42CB-BA92-282D6462117B.ini";

// The whole text as one JSON value; a parse error fails the test with the text.
nlohmann::json parseJson(const std::string& text) {
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::parse_error& e) {
        // The failure is recorded without stopping the test. The null value returned next makes a
        // later at() throw, which the test framework reports as a failure too.
        ADD_FAILURE() << e.what() << "\n" << text;
        return nullptr;
    }
}

// FLAC comments that libsndfile does not read, by name.
std::string flacComment(const fs::path& path, const std::string& name) {
    FLAC__StreamMetadata* tags = nullptr;
    if (!FLAC__metadata_get_tags(path.c_str(), &tags))
        return "";
    std::string value;
    const auto& vc = tags->data.vorbis_comment;
    for (FLAC__uint32 i = 0; i < vc.num_comments; ++i) {
        // A comment entry comes with its length, so the string is built from pointer and length
        // and does not depend on a terminating zero.
        const std::string entry(reinterpret_cast<const char*>(vc.comments[i].entry),
                                vc.comments[i].length);
        // The "=" is part of the comparison, so SYSTEM does not match an entry such as SYSTEMS=x.
        // Case counts, and when a name occurs twice the later value is the one returned.
        if (entry.compare(0, name.size() + 1, name + "=") == 0)
            value = entry.substr(name.size() + 1);
    }
    // FLAC__metadata_get_tags hands the block to the caller, who has to delete it. The value was
    // copied out before this point.
    FLAC__metadata_object_delete(tags);
    return value;
}

std::vector<uint8_t> replaced(std::vector<uint8_t> bytes, const std::string& from,
                              const std::string& to) {
    // The replacement is made in place and must be as long as the original: a different length
    // would shift the bytes behind it and invalidate sizes stored in the file. The first
    // occurrence is the one changed. When nothing matches, the failure is recorded and the bytes
    // come back as they were.
    EXPECT_EQ(from.size(), to.size());
    const auto it = std::search(bytes.begin(), bytes.end(), from.begin(), from.end());
    EXPECT_NE(it, bytes.end()) << from;
    if (it != bytes.end())
        std::copy(to.begin(), to.end(), it);
    return bytes;
}

// The framework builds a new fixture object for each test, so each has its own folder and starts
// with no settings file. Tests can therefore reuse file names such as tune.gbs and see the
// program's default settings. write(), run(), launch() and filesIn() come from the Sandbox.
class Ruxplay : public ::testing::Test, protected ruxtest::Sandbox {
protected:
    // Sandbox::launch() sets XDG_CONFIG_HOME to root()/config, and the program keeps its own
    // folder ruxplay inside it.
    fs::path settingsFile() const { return root() / "config" / "ruxplay" / kSettingsFile; }
};

// Checks the text form of info: unknown times, shared and single tags, and the play time that
// follows from the options. With no length in the file the program plays 2:30 and fades for 8 s,
// which makes the 2:38 expected below.
TEST_F(Ruxplay, InfoShowsTypeSongsTimesPlayTimeAndTags) {
    const fs::path gbs = write("tune.gbs", fx::gbs());
    const RunResult r = run({"info", gbs.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (const char* expected : {"type       GBS", "songs      1", "duration   unknown",
                                 "loop       unknown", "fade       unknown",
                                 "plays      2:38.000 (length unknown: 2:30.000, then a "
                                 "0:08.000 fade)"})
        EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n" << r.out;
    for (const char* tag : {fx::kGbsTitle, fx::kGbsAuthor, fx::kGbsCopyright})
        EXPECT_NE(r.out.find(tag), std::string::npos) << tag;

    // A tag every song shares is shown once, under the file; a song's own under the song.
    const fs::path nsfe = write("album.nsfe", fx::nsfe());
    const RunResult a = run({"info", "--force", nsfe.string()});
    ASSERT_EQ(a.status, 0) << a.err;
    const std::string dumper = std::string("dumper     ") + fx::kNsfeRipper + "\n";
    // Indentation tells the levels apart: two spaces for the file, four for a song's own tags. The
    // first and the last occurrence being the same position proves that the dumper is printed
    // once.
    EXPECT_NE(a.out.find("\n  " + dumper), std::string::npos) << a.out;
    EXPECT_EQ(a.out.find(dumper), a.out.rfind(dumper)) << a.out;
    EXPECT_NE(a.out.find(std::string("  song 2\n")), std::string::npos) << a.out;
    EXPECT_NE(a.out.find(std::string("    title      ") + fx::kNsfeTrackTitles[1] + "\n"),
              std::string::npos)
        << a.out;

    // The play time follows the options, beside the times the file reports.
    const fs::path looped = write("loop.vgm", fx::vgmLooped());
    // The options change the play time but not what the file reports. The intro of 10 s, three
    // loops of 20 s and a fade of 2 s make 72 s, shown as 1:12.000, while the duration stays at 10
    // + 20 = 30 s.
    const RunResult l = run({"info", "--force", "--loops", "3", "--fade", "2", looped.string()});
    ASSERT_EQ(l.status, 0) << l.err;
    EXPECT_NE(l.out.find("duration   0:30.000"), std::string::npos) << l.out;
    EXPECT_NE(l.out.find("loop       0:20.000"), std::string::npos) << l.out;
    EXPECT_NE(l.out.find("plays      1:12.000 (intro 0:10.000 + 3 x loop 0:20.000, then a "
                         "0:02.000 fade)"),
              std::string::npos)
        << l.out;
}

TEST_F(Ruxplay, InfoJsonIsValidAndComplete) {
    const fs::path nsfe = write("album.nsfe", fx::nsfe());
    const fs::path gbs = write("tune.gbs", fx::gbs());
    const RunResult r = run({"info", "--json", "--force", nsfe.string(), gbs.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // Parsing the whole of stdout as one value also proves that no other text is mixed into it.
    const nlohmann::json j = parseJson(r.out);
    ASSERT_TRUE(j.is_object()) << r.out;
    const auto& files = j.at("files");
    ASSERT_EQ(files.size(), 2u) << r.out;

    const auto& album = files[0];
    EXPECT_EQ(album.at("path"), nsfe.string());
    EXPECT_EQ(album.at("type"), "NSFE");
    EXPECT_EQ(album.at("songs"), 2);
    EXPECT_EQ(album.at("rate"), 44100);
    // Tags every song shares are the file's; a song keeps only its own.
    EXPECT_EQ(album.at("tags").at("dumper"), fx::kNsfeRipper);
    const auto& songs = album.at("song_list");
    ASSERT_EQ(songs.size(), 2u);
    EXPECT_EQ(songs[0].at("song"), 1);
    EXPECT_EQ(songs[0].at("duration_ms"), 150000);
    // A song with no loop still has the key, with null as its value, so a reader can tell "none"
    // from a length of 0.
    EXPECT_TRUE(songs[0].at("loop_ms").is_null());
    EXPECT_EQ(songs[1].at("duration_ms"), 12345);
    // Parsed values are compared, so key order and spacing in the program's output do not matter.
    // The fade follows the song's own length: 12345 + 3000 = 15345 ms.
    EXPECT_EQ(songs[1].at("play"),
              nlohmann::json::parse(R"({"rule": "once", "fade_start_ms": 12345, "fade_ms": 3000,
                                       "total_ms": 15345})"));
    EXPECT_EQ(songs[1].at("tags").at("title"), fx::kNsfeTrackTitles[1]);
    EXPECT_FALSE(songs[1].at("tags").contains("dumper"));

    const auto& tune = files[1];
    EXPECT_EQ(tune.at("type"), "GBS");
    EXPECT_EQ(tune.at("songs"), 1);
    // The same rule as in the text form, in milliseconds: 150000 of default length and 8000 of
    // fade give 158000.
    EXPECT_EQ(tune.at("song_list")[0].at("play"),
              nlohmann::json::parse(R"({"rule": "unknown length", "fade_start_ms": 150000,
                                       "fade_ms": 8000, "total_ms": 158000})"));

    // A file that fails is reported on its own line; the others are still listed.
    const RunResult partly = run({"info", "--json", gbs.string(), "missing.gbs"});
    EXPECT_EQ(partly.status, 1);
    EXPECT_EQ(lineCount(partly.err), 1) << partly.err;
    // The status of 1 does not spoil the output: it is still complete JSON, with the failed file
    // in its place in the list, holding an error text instead of a type.
    const nlohmann::json p = parseJson(partly.out);
    ASSERT_EQ(p.at("files").size(), 2u) << partly.out;
    EXPECT_EQ(p["files"][0].at("type"), "GBS");
    EXPECT_EQ(p["files"][1].at("path"), "missing.gbs");
    EXPECT_TRUE(p["files"][1].at("error").is_string());
}

TEST_F(Ruxplay, RenderLoopingSongToWavIntroLoopsAndFade) {
    const fs::path vgm = write("loop.vgm", fx::vgmLooped()); // intro 10 s, loop 20 s
    // --loops counts passes of the loop, so 1 plays the loop a single time before the fade starts
    // at 30 s.
    const RunResult r = run({"render", "--force", vgm.string(), "--loops", "1", "-o", "out.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, ""); // no progress bar when stderr is not a terminal
    const Audio a = readAudio(work() / "out.wav");
    EXPECT_EQ(a.rate, 44100);
    EXPECT_EQ(a.channels, 2);
    EXPECT_EQ(a.frames(), 38u * 44100); // 10 + 20, then the 8 s fade
    EXPECT_GT(a.rms(1, 2), 1000);
    // Levels are compared with each other instead of with fixed numbers. Second 29 to 30 is the
    // last one before the fade, and 34 to 35 lies just past the middle of the 8 s fade, where less
    // than half of the level may be left.
    EXPECT_NEAR(a.rms(29, 30), a.rms(1, 2), a.rms(1, 2) * 0.2); // full level until the fade
    EXPECT_LT(a.rms(34, 35), a.rms(29, 30) * 0.5);              // fading
    EXPECT_LT(a.rms(37.9, 38), 50);                             // silent at the end
    EXPECT_EQ(a.strings.at(SF_STR_TITLE), fx::kVgmTrack);
    EXPECT_EQ(a.strings.at(SF_STR_ARTIST), fx::kVgmAuthor);
    EXPECT_EQ(a.strings.at(SF_STR_ALBUM), fx::kVgmGame);
    EXPECT_EQ(a.strings.at(SF_STR_COPYRIGHT), fx::kVgmDate);
    EXPECT_EQ(a.strings.at(SF_STR_TRACKNUMBER), "1");
    // The exact listing also shows that the temporary file used while rendering is gone.
    EXPECT_EQ(filesIn(work()), (std::vector<std::string>{"loop.vgm", "out.wav"}));
}

// A song whose file gives a length and a fade is faded by the plug-in: played to its end.
TEST_F(Ruxplay, SongWithTaggedFadePlaysToTheEndOfItsFade) {
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        const char* fade;
        const char* plays;
        double seconds;
    };
    // Both songs have a length of 2 s and differ in the fade alone. With 1500 ms the render is 3.5
    // s long, or 154350 frames; with 0 it stops at 2 s, or 88200 frames, and the program must not
    // add a fade of its own.
    const Case cases[] = {
        {"tagged fade", fx::spcWithFade(2, fx::SpcFade::Text, 1500), "fade       0:01.500",
         "plays      0:03.500 (to its end: 0:02.000, then the file's 0:01.500 fade)", 3.5},
        {"no fade: cut at the length", fx::spcWithFade(2, fx::SpcFade::Text, 0),
         "fade       unknown", "plays      0:02.000 (to its end, no fade)", 2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path spc = write("song.spc", c.file);
        const RunResult info = run({"info", "--force", spc.string()});
        ASSERT_EQ(info.status, 0) << info.err;
        EXPECT_NE(info.out.find(c.fade), std::string::npos) << info.out;
        EXPECT_NE(info.out.find(c.plays), std::string::npos) << info.out;
        // Both cases write to song.wav, so -y is needed for the second one.
        const RunResult r = run({"render", "-y", spc.string(), "-o", "song.wav"});
        ASSERT_EQ(r.status, 0) << r.err;
        const Audio a = readAudio(work() / "song.wav");
        EXPECT_EQ(a.frames(), static_cast<size_t>(c.seconds * 44100));
        EXPECT_GT(a.rms(1.9, 2.0), 1000); // full level up to the length
        // The tagged fade runs from 2.0 to 3.5 s, so 2.7 to 2.8 is about its middle, and the last
        // 10 ms must be close to silence. Without a fade the last tenth of a second is still at
        // full level.
        if (c.seconds > 2) {
            EXPECT_LT(a.rms(2.7, 2.8), a.rms(1.9, 2.0) * 0.5); // fading
            EXPECT_LT(a.rms(c.seconds - 0.01, c.seconds), 10); // to silence
        } else {
            EXPECT_GT(a.rms(c.seconds - 0.1, c.seconds), 1000); // cut at full level
        }
    }
}

// The times a file tags and libgme does not read (an NSFE's fades per song, a SAP's time
// lines) are the same in info, its JSON and what render writes, song by song: song 1 of the
// NSFE, whose fade is 0, must not stand for the others.
TEST_F(Ruxplay, TaggedTimesAgreeInInfoJsonAndRender) {
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        uint32_t song;
        int64_t duration, loop, fade, total; // ms, -1 for null
        const char* plays;
    };
    const auto nsfe = fx::nsfeWithFades({0, 1500});
    const auto sap = fx::sapTimed({"00:03.50", "00:01.000 LOOP"});
    const Case cases[] = {
        {"NSFE song without a fade", nsfe, 1, 150000, -1, -1, 150000, "2:30.000 (to its end"},
        {"NSFE fade of song 2", nsfe, 2, 12345, -1, 1500, 13845,
         "0:13.845 (to its end: 0:12.345, then the file's 0:01.500 fade)"},
        {"SAP time", sap, 1, 3500, -1, -1, 3500, "0:03.500 (to its end, no fade)"},
        {"SAP time that loops", sap, 2, 1000, 1000, -1, 10000,
         "0:10.000 (intro 0:00.000 + 2 x loop 0:01.000, then a 0:08.000 fade)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = c.file == nsfe ? "tagged.nsfe" : "tagged.sap";
        write(name, c.file);
        const RunResult info = run({"info", name});
        ASSERT_EQ(info.status, 0) << info.err;
        const std::string song = "  song " + std::to_string(c.song) + "\n";
        const size_t at = info.out.find(song);
        ASSERT_NE(at, std::string::npos) << info.out;
        const std::string block = info.out.substr(at, info.out.find("  song ", at + 1) - at);
        EXPECT_NE(block.find("plays      " + std::string(c.plays)), std::string::npos) << block;

        const RunResult json = run({"info", "--json", name});
        ASSERT_EQ(json.status, 0) << json.err;
        const nlohmann::json s = parseJson(json.out)["files"][0]["song_list"][c.song - 1];
        auto ms = [](int64_t v) { return v < 0 ? nlohmann::json(nullptr) : nlohmann::json(v); };
        EXPECT_EQ(s["duration_ms"], ms(c.duration));
        EXPECT_EQ(s["loop_ms"], ms(c.loop));
        EXPECT_EQ(s["fade_ms"], ms(c.fade));
        EXPECT_EQ(s["play"]["total_ms"], c.total);

        if (c.total > 20000)
            continue; // 2:30 of NSF says nothing more
        const RunResult r =
            run({"render", "-y", name, "-s", std::to_string(c.song), "-o", "song.wav"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(readAudio(work() / "song.wav").frames(),
                  static_cast<size_t>((c.total * 441 + 5) / 10));
    }
}

TEST_F(Ruxplay, RenderSongThatEndsToFlacWithEveryTag) {
    const fs::path vgm = write("once.vgm", fx::vgm(2, 0)); // 2 s, no loop
    // The upper-case extension has to select FLAC as well. At 48000 Hz the 2 s become 96000
    // frames, which shows that --rate reaches the decoder and the file header alike.
    const RunResult r =
        run({"render", "--force", vgm.string(), "--rate", "48000", "-o", "once.FLAC"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Audio a = readAudio(work() / "once.FLAC");
    EXPECT_EQ(a.rate, 48000);
    EXPECT_EQ(a.channels, 2);
    EXPECT_EQ(a.frames(), 2u * 48000);
    EXPECT_GT(a.rms(1.9, 2.0), 1000); // ends at its duration without a fade
    EXPECT_EQ(a.strings.at(SF_STR_TITLE), fx::kVgmTrack);
    EXPECT_EQ(a.strings.at(SF_STR_ARTIST), fx::kVgmAuthor);
    EXPECT_EQ(a.strings.at(SF_STR_ALBUM), fx::kVgmGame);
    EXPECT_EQ(a.strings.at(SF_STR_TRACKNUMBER), "1");
    // These two names have no field in libsndfile, so they are read from the FLAC comments
    // directly.
    EXPECT_EQ(flacComment(work() / "once.FLAC", "SYSTEM"), fx::kVgmSystem);
    EXPECT_EQ(flacComment(work() / "once.FLAC", "DUMPER"), fx::kVgmRipper);
}

// A device has no extension and cannot be renamed over: --format names the format and the
// program writes straight to it (as root, a rename would replace /dev/null with a file).
TEST_F(Ruxplay, RenderToADeviceWritesStraightToIt) {
    const fs::path vgm = write("once.vgm", fx::vgm(2, 0));
    const RunResult r =
        run({"render", "--force", vgm.string(), "-o", "/dev/null", "--format", "wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(run({"render", "--force", vgm.string(), "-o", "/dev/null"}).status, 2);
}

TEST_F(Ruxplay, RenderLengthsForUnknownFixedAndEarlyEnd) {
    const fs::path gbs = write("tune.gbs", fx::gbs());      // no lengths
    const fs::path vgm = write("short.vgm", fx::vgm(2, 0)); // ends after 2 s
    // libgme reports the end of a song's data a chunk or two after it (the program asks for
    // 4096 frames at a time), so a song that ends early leaves that much silence at most.
    constexpr size_t kEndSlack = 2 * 4096;
    struct Case {
        const char* name;
        std::vector<std::string> args;
        size_t frames;
        size_t slack;
    };
    // Expected sizes are worked out in whole numbers to stay exact: 3 + 8 = 11 s, 2 + 1.5 s as
    // 44100 * 35 / 10 = 154350 frames, and 1.5 s as 66150. The last case asks for 5 s of a 2 s
    // song and accepts 88200 to 96392 frames, far from the 220500 that padding to the full time
    // would give.
    const Case cases[] = {
        {"unknown: default length then 8 s",
         {gbs.string(), "--default-length", "0:03"},
         11 * 44100,
         0},
        {"unknown: default length and fade set",
         {gbs.string(), "--default-length", "2", "--fade", "1.5"},
         44100 * 35 / 10,
         0},
        {"fixed length", {gbs.string(), "--seconds", "1.5"}, 44100 * 15 / 10, 0},
        {"song ends before the time asked",
         {vgm.string(), "--force", "--seconds", "5"},
         2 * 44100,
         kEndSlack},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one output name, hence -y. The options of a case follow, input file
        // included.
        std::vector<std::string> args = {"render", "-y", "-o", "x.wav"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const Audio a = readAudio(work() / "x.wav");
        // With a slack of 0 the two bounds together demand the exact frame count.
        EXPECT_GE(a.frames(), c.frames);
        EXPECT_LE(a.frames(), c.frames + c.slack);
        EXPECT_GT(a.rms(0, 1), 1000);
    }
}

TEST_F(Ruxplay, AllSongsNamedFromTrackAndSafeTitle) {
    // Same length as the title it replaces, so the file stays valid.
    const std::string hostile = "../../\x07"
                                "evil\\na.me..";
    const fs::path nsfe =
        write("album.nsfe", replaced(fx::nsfe(), fx::kNsfeTrackTitles[0], hostile));
    const RunResult r = run({"render", "--force", nsfe.string(), "--all-songs", "-o", "songs",
                             "--format", "flac", "--seconds", "0.5"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(filesIn(work() / "songs"),
              (std::vector<std::string>{"01 - evilna.me.flac",
                                        std::string("02 - ") + fx::kNsfeTrackTitles[1] + ".flac"}));
    EXPECT_EQ(filesIn(work()), (std::vector<std::string>{"album.nsfe", "songs"}));
    EXPECT_EQ(filesIn(root()), (std::vector<std::string>{"work"}));
    const Audio second =
        readAudio(work() / "songs" / (std::string("02 - ") + fx::kNsfeTrackTitles[1] + ".flac"));
    EXPECT_EQ(second.strings.at(SF_STR_TRACKNUMBER), "2");
    EXPECT_EQ(second.frames(), 44100u / 2);
    // The title in the file's tags is kept as it is.
    EXPECT_EQ(readAudio(work() / "songs" / "01 - evilna.me.flac").strings.at(SF_STR_TITLE),
              hostile);

    // Without -o, into a folder named after the file rather than among the files here.
    const RunResult here = run({"render", "album.nsfe", "--all-songs", "--seconds", "0.1"});
    ASSERT_EQ(here.status, 0) << here.err;
    EXPECT_EQ(filesIn(work()), (std::vector<std::string>{"album", "album.nsfe", "songs"}));
    EXPECT_EQ(filesIn(work() / "album").size(), 2u);
}

TEST_F(Ruxplay, SettingsSetIsCheckedKeptAndUsedByLaterRuns) {
    const fs::path nsf = write("game.nsf", fx::nsf());
    // An .nsf file that is named is described even while its switch is off; the note in the output
    // is what tells the two states apart here.
    const RunResult before = run({"info", nsf.string()});
    EXPECT_EQ(before.status, 0);
    EXPECT_NE(before.out.find(".nsf files are off in the settings"), std::string::npos);

    // "on" is accepted for a switch and stored as 1. The answer names the extensions that the
    // switch governs.
    const RunResult set = run({"settings", "set", "SupportExt", "EnableNSF", "on"});
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_NE(set.out.find(".nsf .nsfe"), std::string::npos) << set.out;
    // Section and key are matched without regard to case and written in their proper spelling, and
    // the number is stored with one decimal. A value starting with a minus sign must not be taken
    // for an option.
    const RunResult treble = run({"settings", "set", "general", "treble", "-20"});
    ASSERT_EQ(treble.status, 0) << treble.err;

    // The file is read directly, so this checks what was saved and not just what the program says
    // about it. The text is kept for the comparison at the end of the test.
    std::ifstream in(settingsFile());
    std::stringstream ini;
    ini << in.rdbuf();
    EXPECT_NE(ini.str().find("[SupportExt]\nEnableNSF = 1\n"), std::string::npos) << ini.str();
    EXPECT_NE(ini.str().find("[General]\nTreble = -20.0\n"), std::string::npos) << ini.str();

    const RunResult list = run({"settings"});
    ASSERT_EQ(list.status, 0) << list.err;
    // A value that was set is shown without "(default)", while the untouched EnableSPC carries
    // that mark.
    EXPECT_NE(list.out.find("  EnableNSF  (switch)\n    value    1 (on)\n"), std::string::npos)
        << list.out;
    EXPECT_NE(list.out.find("  Treble  (number)\n    value    -20.0\n"), std::string::npos);
    EXPECT_NE(list.out.find("  EnableSPC  (switch)\n    value    0 (off)  (default)\n"),
              std::string::npos);
    EXPECT_NE(list.out.find("choices  44100    44100Hz"), std::string::npos);

    // A separate process, so the switch can only have reached it through the settings file.
    const RunResult after = run({"info", nsf.string()});
    ASSERT_EQ(after.status, 0) << after.err;
    EXPECT_NE(after.out.find("songs      3"), std::string::npos);
    EXPECT_EQ(after.out.find("off in the settings"), std::string::npos) << after.out;

    struct Bad {
        std::vector<std::string> args;
        const char* says;
    };
    // One value for each way to be refused: out of range, not a number, not among the choices, not
    // a switch word, and a key that does not exist. The message must name the rule that was
    // broken.
    const Bad bad[] = {
        {{"General", "Treble", "-80"}, "from -50.0 to 5.0"},
        {{"General", "Treble", "loud"}, "must be a number"},
        {{"General", "SampleRate", "22050"}, "must be one of 44100, 48000"},
        {{"SupportExt", "EnableSPC", "maybe"}, "is a switch"},
        {{"General", "NoSuchKey", "1"}, "no setting General NoSuchKey"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.says);
        std::vector<std::string> args = {"settings", "set"};
        args.insert(args.end(), b.args.begin(), b.args.end());
        const RunResult r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(lineCount(r.err), 1) << r.err;
        EXPECT_NE(r.err.find(b.says), std::string::npos) << r.err;
    }
    // Refused values leave the file as it was.
    std::ifstream again(settingsFile());
    std::stringstream ini2;
    ini2 << again.rdbuf();
    // An exact comparison, so a refused value must not cause reordering or reformatting either.
    EXPECT_EQ(ini2.str(), ini.str());
}

TEST_F(Ruxplay, MalformedSettingsLineIsReportedOnceAndSkipped) {
    fs::create_directories(settingsFile().parent_path());
    // The wrong line is the second one, between a valid section header and a valid key, so the
    // message must contain ":2: ". It is a warning and the command still succeeds.
    std::ofstream(settingsFile()) << "[SupportExt]\nthis line is wrong\nEnableNSF = 1\n";
    const fs::path nsf = write("game.nsf", fx::nsf());
    const RunResult r = run({"info", nsf.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lineCount(r.err), 1) << r.err;
    EXPECT_NE(r.err.find(":2: "), std::string::npos) << r.err;
}

// The extension switches decide what scans pick up; a file named is always tried, and its
// content, not its name, decides the type and the songs.
TEST_F(Ruxplay, NamedFilesAreTriedAndTypedByContent) {
    namespace gz = zogme::gztest;
    // No setting is written in this test, so the switch for .nsf is off throughout. The file is
    // read anyway and the note explains what the switch does affect.
    const fs::path nsf = write("game.nsf", fx::nsf());
    const RunResult off = run({"info", nsf.string()});
    ASSERT_EQ(off.status, 0) << off.err;
    EXPECT_NE(off.out.find("songs      3"), std::string::npos) << off.out;
    EXPECT_NE(off.out.find("  note       .nsf files are off in the settings: folder scans skip "
                           "them (ruxplay settings set SupportExt EnableNSF 1 turns them on)"),
              std::string::npos)
        << off.out;
    // Without -o the output goes into the working folder, named after the input's stem and the
    // song number. 0.2 s at 44100 Hz is 8820 frames.
    const RunResult rendered = run({"render", nsf.string(), "-s", "2", "--seconds", "0.2"});
    ASSERT_EQ(rendered.status, 0) << rendered.err;
    EXPECT_EQ(readAudio(work() / "game-2.wav").frames(), 44100u / 5);

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* type;
        const char* songs;
    };
    // The type shown comes from the innermost data, with the wrapper in brackets, whatever the
    // name claims. The song counts add proof: 3 for NSF, 2 for NSFE and 1 for VGM.
    const Case cases[] = {
        {"x.nsf.gz", gz::gzip(fx::nsf()), "type       NSF (gzip)", "songs      3"},
        {"x.tar.gz", gz::gzip(gz::TarWriter().directory("d/").file("d/a.nsf", fx::nsf()).finish()),
         "type       NSF (tar.gz)", "songs      3"},
        {"x.tgz", gz::gzip(gz::TarWriter().file("a.nsfe", fx::nsfe()).finish()),
         "type       NSFE (tar.gz)", "songs      2"},
        {"x.vgz", gz::gzip(fx::vgm()), "type       VGM (gzip)", "songs      1"},
        {"nsf-named.bin", fx::nsf(), "type       NSF", "songs      3"},
        // A multi-song name does not make a one-song type offer more.
        {"vgm-named.nsf", fx::vgm(), "type       VGM", "songs      1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult r = run({"info", write(c.name, c.bytes).string()});
        ASSERT_EQ(r.status, 0) << r.err;
        // A substring search, so "NSF" would also be found in "NSFE"; the song count checked next
        // separates the two.
        EXPECT_NE(r.out.find(c.type), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(c.songs), std::string::npos) << r.out;
    }
    // Tags come from inside the wrapper too.
    const RunResult tags = run({"info", (work() / "x.tgz").string()});
    EXPECT_NE(tags.out.find(fx::kNsfeTrackTitles[1]), std::string::npos) << tags.out;
}

// Describing a file reads what it needs, not the file: a 3 GiB sparse VGM and a VGZ bomb are
// refused (the plug-in's content limit) with the program's own peak memory small. (The
// decoder process inflates the bomb up to the limit: the plug-in's tests bound that.)
TEST_F(Ruxplay, HugeFilesAndGzipBombsAreDescribedInBoundedMemory) {
    const std::vector<uint8_t> vgm = fx::vgm();
    const fs::path sparse = write("huge.vgm", vgm);
    std::error_code error;
    fs::resize_file(sparse, uint64_t{3} << 30, error);
    if (error)
        GTEST_SKIP() << "cannot make a sparse file: " << error.message();
    const RunResult huge = run({"info", sparse.string()});
    EXPECT_NE(huge.status, 0) << huge.out;
    EXPECT_GT(huge.ownPeakKiB, 0); // it was seen running
    EXPECT_LT(huge.ownPeakKiB, 64 << 10);

    const fs::path bomb = write(
        "bomb.vgz", zogme::gztest::gzipZeros(zogme::gztest::slice(vgm, 0, 64), uint64_t{1} << 30));
    const RunResult inflated = run({"info", bomb.string()});
    EXPECT_NE(inflated.status, 0) << inflated.out;
    EXPECT_LT(inflated.ownPeakKiB, 64 << 10);
}

TEST_F(Ruxplay, EveryErrorIsOneLineAndNonZeroAndLeavesNoOutput) {
    const fs::path gbs = write("tune.gbs", fx::gbs());
    const fs::path nsf = write("game.nsf", fx::nsf());
    write("noise.gbs", std::vector<uint8_t>(4096, 0x5A));
    fs::create_directories(work() / "folder.gbs");
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* says;
    };
    const Case cases[] = {
        {{"info", "missing.gbs"}, 1, "cannot read"},
        {{"info", "folder.gbs"}, 1, "nothing to describe"}, // a folder, with nothing in it
        {{"render", "noise.gbs", "-o", "out.wav"}, 1, "not a game-music file"},
        {{"render", "--force", nsf.string(), "-s", "4", "-o", "out.wav"}, 1, "out of range"},
        {{"play", gbs.string(), "-s", "2"}, 1, "out of range"},
        // Bad values, whatever they are, are told before any file is opened.
        {{"render", gbs.string(), "-o", "out.mp3"}, 2, "must end in .wav or .flac"},
        {{"render", gbs.string(), "-o", "out.flac", "--format", "wav"},
         2,
         "out.flac: the name says FLAC but --format says WAV"},
        {{"render", "folder.gbs"}, 2, "name the folder to write into with -o"},
        {{"render", gbs.string(), nsf.string(), "-o", "x.wav"}, 2, "-o names a folder"},
        {{"render", nsf.string(), "--all-songs", "-o", "x.flac"}, 2, "-o names a folder"},
        {{"rendr", gbs.string()}, 2, "unknown command 'rendr' (did you mean render?)"},
        {{"demo", "-o", "demo.mp3"}, 2, "demo.mp3: the output must end in .wav or .flac"},
        {{"--lang", "en", "sttings"}, 2, "unknown command 'sttings' (did you mean settings?)"},
        {{"frobnicate"}, 2, "unknown command 'frobnicate' (the commands are info, render"},
        {{"render", gbs.string(), "-o", "no/such/dir/out.wav"}, 1, "cannot write"},
        {{"render", gbs.string(), "--bogus"}, 2, "--bogus"},
        {{"render", gbs.string(), "--rate", "abc"}, 2, "--rate"},
        {{"render", gbs.string(), "--rate", "1000"}, 2, "--rate"},
        {{"render", gbs.string(), "--loops", "0"}, 2, "--loops"},
        {{"render", gbs.string(), "--fade", "soon"}, 2, "not a time"},
        {{"render", gbs.string(), "-s", "1", "--all-songs"}, 2, "excludes"},
        {{"render"}, 2, "FILE"},
        {{}, 2, "subcommand"},
        {{"--plugin", "/no/such/zogme.rux", "info", gbs.string()}, 1, "cannot load the plug-in"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.args)
            shown += a + " ";
        SCOPED_TRACE(shown);
        const RunResult r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(lineCount(r.err), 1) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    EXPECT_EQ(filesIn(work()),
              (std::vector<std::string>{"folder.gbs", "game.nsf", "noise.gbs", "tune.gbs"}));
}

TEST_F(Ruxplay, InterruptedRenderLeavesNoFile) {
    const fs::path vgm = write("loop.vgm", fx::vgmLooped());
    // Hours of audio: still rendering when the signal comes.
    ruxtest::Running child(
        launch({"render", "--force", vgm.string(), "--loops", "500", "-o", "long.wav"}));
    // Once its output is open the program is rendering and handles the signal.
    ASSERT_TRUE(ruxtest::waitUntil([&] { return ruxtest::writingInto(work()); }));
    child.signal(SIGINT);
    const RunResult r = child.finish();
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_EQ(lineCount(r.err), 1) << r.err;
    EXPECT_EQ(filesIn(work()), (std::vector<std::string>{"loop.vgm"}));
}

TEST_F(Ruxplay, ProgressBarOnlyOnATerminal) {
    const fs::path gbs = write("tune.gbs", fx::gbs());
    Launch s = launch({"render", gbs.string(), "--seconds", "20", "-o", "out.wav"});
    // On a pseudo-terminal stdout and stderr arrive as one stream, so the bar and a possible error
    // message are both looked for in r.out.
    s.terminal = true;
    const RunResult r = ruxtest::run(s);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("] 100%"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[###"), std::string::npos);
}

TEST_F(Ruxplay, PlayThroughSdlDiskDriver) {
    const fs::path gbs = write("tune.gbs", fx::gbs());
    Launch s = launch({"play", gbs.string(), "--seconds", "1"});
    // SDL's disk driver writes the samples to the named file instead of a device. It replaces the
    // sandbox's driver name, under which no device can be opened.
    s.env["SDL_AUDIODRIVER"] = "disk";
    s.env["SDL_DISKAUDIOFILE"] = (work() / "device.raw").string();
    const RunResult r = ruxtest::run(s);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("song 1 of 1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(fx::kGbsTitle), std::string::npos) << r.out;

    std::ifstream raw(work() / "device.raw", std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(raw)), {});
    // One second of 16-bit stereo, plus at most the device's last buffer of silence.
    EXPECT_GE(bytes.size(), 44100u * 4);
    EXPECT_LE(bytes.size(), 44100u * 4 * 3 / 2);
    // The file has no header, so rate and channels are filled in by hand to make rms() usable on
    // it. The bytes are copied into the samples as they are, since the driver wrote them in the
    // machine's own order.
    Audio a;
    a.rate = 44100;
    a.channels = 2;
    a.samples.resize(bytes.size() / 2);
    std::memcpy(a.samples.data(), bytes.data(), a.samples.size() * 2);
    EXPECT_GT(a.rms(0, 1), 1000);
}

TEST_F(Ruxplay, PlayStopsCleanlyOnCtrlC) {
    const fs::path gbs = write("tune.gbs", fx::gbs());
    Launch s = launch({"play", gbs.string(), "--endless"});
    s.env["SDL_AUDIODRIVER"] = "disk";
    s.env["SDL_DISKAUDIOFILE"] = (work() / "device.raw").string();
    ruxtest::Running child(s);
    ASSERT_TRUE(ruxtest::waitUntil([&] {
        std::error_code ec;
        return fs::file_size(work() / "device.raw", ec) > 44100 / 2 && !ec;
    }));
    child.signal(SIGINT);
    const RunResult r = child.finish();
    EXPECT_EQ(r.status, 130);
    EXPECT_EQ(r.err, "ruxplay: stopped\n");
    EXPECT_GT(fs::file_size(work() / "device.raw"), 0u);
}

// A tagged SPC ends at its tag (the plug-in's fade, libgme's own stop); --endless plays on.
TEST_F(Ruxplay, PlayEndlessGoesPastTheEndTheFileGives) {
    const std::pair<const char*, std::vector<uint8_t>> cases[] = {
        {"a length and a fade", fx::spcWithFade(1, fx::SpcFade::Text, 500)},
        {"a length alone", fx::spcWithFade(1, fx::SpcFade::Text, 0)},
        {"both in binary", fx::spcWithFade(1, fx::SpcFade::Binary, 500)},
    };
    const fs::path device = work() / "device.raw";
    constexpr double kHeard = 4; // seconds, well past the tag's 1.5
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        fs::remove(device);
        const fs::path spc = write("tagged.spc", bytes);
        Launch s = launch({"play", spc.string(), "--endless"});
        s.env["SDL_AUDIODRIVER"] = "disk";
        s.env["SDL_DISKAUDIOFILE"] = device.string();
        s.env["SDL_DISKAUDIODELAY"] = "5"; // faster than real time
        s.timeoutMs = 60000;
        ruxtest::Running child(s);
        EXPECT_TRUE(ruxtest::waitUntil([&] {
            std::error_code ec;
            return fs::file_size(device, ec) > kHeard * 44100 * 4 && !ec;
        }));
        child.signal(SIGINT);
        const RunResult r = child.finish();
        EXPECT_EQ(r.status, 130) << r.err; // still playing when stopped
        std::ifstream raw(device, std::ios::binary);
        std::vector<char> pcm((std::istreambuf_iterator<char>(raw)), {});
        Audio a;
        a.rate = 44100;
        a.channels = 2;
        a.samples.resize(pcm.size() / 2);
        std::memcpy(a.samples.data(), pcm.data(), a.samples.size() * 2);
        EXPECT_GT(a.rms(kHeard - 1, kHeard), 1000); // at full level, no fade
    }
}

TEST_F(Ruxplay, PlayWithoutSoundDeviceSaysSoInOneLine) {
    const fs::path gbs = write("tune.gbs", fx::gbs());
    // The sandbox's SDL_AUDIODRIVER names a driver that SDL does not have, so opening a device
    // fails the same way on a machine with speakers.
    const RunResult r = run({"play", gbs.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lineCount(r.err), 1) << r.err;
    EXPECT_NE(r.err.find("no sound device"), std::string::npos) << r.err;
}

TEST_F(Ruxplay, DemoWithoutSoundDeviceRendersAWav) {
    // Takes no input file. With no device to play on, the demo must still succeed and leave its
    // tune in the working folder.
    const RunResult r = run({"demo"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("zogme-demo.wav"), std::string::npos) << r.out;
    const Audio a = readAudio(work() / "zogme-demo.wav");
    EXPECT_EQ(a.rate, 44100);
    // A two-bar intro and an eight-bar loop played twice, then the 8 s fade.
    EXPECT_GT(a.frames(), 40u * 44100);
    EXPECT_LT(a.frames(), 43u * 44100);
    EXPECT_GT(a.rms(5, 25), 1000);
    EXPECT_EQ(a.strings.at(SF_STR_TITLE), "zogme demo tune");
}

TEST_F(Ruxplay, EveryCorpusFileIsListedAndRenders) {
    const fs::path corpus = ZOGME_CORPUS_DIR;
    if (!fs::is_directory(corpus))
        GTEST_SKIP() << "no corpus at " << corpus;
    int files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
        const std::string ext = entry.path().extension().string();
        if (!entry.is_regular_file() || ext == ".md" || ext == ".tsv")
            continue;
        ++files;
        SCOPED_TRACE(entry.path().string());
        const RunResult info = run({"info", "--json", entry.path().string()});
        EXPECT_EQ(info.status, 0) << info.err;
        EXPECT_TRUE(parseJson(info.out).contains("files")) << info.out;
        std::vector<std::string> args{
            "render", entry.path().string(), "--seconds", "0.5", "-y", "-o", "c.wav"};
        // The one file of the corpus that is silent: an SPC driver image that never starts a
        // sound, refused with why unless kept.
        if (entry.path().filename() == "snestracker_template.spc") {
            const RunResult refused = run(args);
            EXPECT_EQ(refused.status, 1);
            EXPECT_NE(refused.err.find("song 1 is silent (libgme ended it after 0:02.043 without "
                                       "a sound): the SPC's driver never starts a sound"),
                      std::string::npos)
                << refused.err;
            args.push_back("--keep-silent");
        }
        const RunResult render = run(args);
        EXPECT_EQ(render.status, 0) << render.err;
        // Half a second, or less for a sound effect that is over sooner.
        const size_t frames = readAudio(work() / "c.wav").frames();
        EXPECT_GT(frames, 0u);
        EXPECT_LE(frames, 44100u / 2);
    }
    EXPECT_GT(files, 0);
}

// Each command loads only the libraries it uses: the dynamic loader's own record of the files
// it opened, in this process and any it starts, for the sound and audio-file libraries.
TEST_F(Ruxplay, CommandsLoadOnlyTheLibrariesTheyUse) {
    const fs::path gbs = write("tune.gbs", fx::gbs());
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool sdl;
        std::optional<bool> sndfile; // unset: Debian's SDL pulls it in through PulseAudio
    };
    const Case cases[] = {
        {"info", {"info", gbs.string()}, false, false},
        {"settings", {"settings"}, false, false},
        {"render to wav", {"render", gbs.string(), "--seconds", "0.2", "-o", "o.wav"}, false, true},
        {"render to flac",
         {"render", gbs.string(), "--seconds", "0.2", "-o", "o.flac"},
         false,
         true},
        {"play", {"play", gbs.string(), "--seconds", "0.2"}, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path logs = root() / "loader";
        fs::remove_all(logs);
        fs::create_directories(logs);
        Launch s = launch(c.args);
        s.env["SDL_AUDIODRIVER"] = "disk";
        s.env["SDL_DISKAUDIOFILE"] = (work() / "device.raw").string();
        s.env["LD_DEBUG"] = "files";
        s.env["LD_DEBUG_OUTPUT"] = (logs / "ld").string();
        const RunResult r = ruxtest::run(s);
        ASSERT_EQ(r.status, 0) << r.err;
        std::string loaded;
        for (const auto& e : fs::directory_iterator(logs)) {
            std::ifstream in(e.path());
            loaded += std::string((std::istreambuf_iterator<char>(in)), {});
        }
        // Every command loads the C++ runtime (libgme may be linked in).
        ASSERT_NE(loaded.find("file=libstdc++"), std::string::npos) << "no loader record";
        EXPECT_EQ(loaded.find("file=libSDL2") != std::string::npos, c.sdl);
        if (c.sndfile) {
            EXPECT_EQ(loaded.find("file=libsndfile") != std::string::npos, *c.sndfile);
            EXPECT_EQ(loaded.find("file=libFLAC") != std::string::npos, *c.sndfile);
        }
    }
}

// A file that kills libgme takes only its own decoder process: one line names the file, the
// song and the signal, and the files after it are still done.
TEST_F(Ruxplay, DeadDecoderIsReportedAndTheNextFileGoesOn) {
    if (ruxtest::libgmeSurvivesDyingFiles())
        GTEST_SKIP() << ruxtest::kNoDyingFile;
    const fs::path good = write("good.gbs", fx::gbs());
    const fs::path atStart = write("dies-at-start.gbs", ruxtest::gbsThatDies(false));
    const fs::path inSong = write("dies-in-song.gbs", ruxtest::gbsThatDies(true));
    const fs::path last = write("last.vgm", fx::vgm());

    const RunResult info = run({"info", good.string(), atStart.string(), last.string()});
    EXPECT_EQ(info.status, 1);
    const std::string killed = ": song 1: " + ruxtest::segvReport();
    EXPECT_EQ(lineCount(info.err), 1) << info.err;
    EXPECT_EQ(info.err.find("ruxplay: " + atStart.string() + killed), 0u) << info.err;
    EXPECT_NE(info.out.find(good.string() + "\n  type       GBS"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find(last.string() + "\n  type       VGM"), std::string::npos) << info.out;

    const RunResult json = run({"info", "--json", atStart.string(), good.string()});
    EXPECT_EQ(json.status, 1);
    const nlohmann::json j = parseJson(json.out);
    ASSERT_EQ(j.at("files").size(), 2u) << json.out;
    EXPECT_EQ(j["files"][0].at("path"), atStart.string());
    EXPECT_EQ(j["files"][0].at("error").get<std::string>().find(atStart.string() + killed), 0u)
        << json.out;
    EXPECT_EQ(j["files"][1].at("type"), "GBS");
    EXPECT_EQ(j["files"][1].at("songs"), 1);

    // Its song starts and sounds: info is fine, rendering it dies a second in.
    EXPECT_EQ(run({"info", inSong.string()}).status, 0);
    const RunResult one = run({"render", inSong.string(), "--seconds", "5", "-o", "x.wav"});
    EXPECT_EQ(one.status, 1);
    EXPECT_EQ(lineCount(one.err), 1) << one.err;
    EXPECT_EQ(one.err.find("ruxplay: " + inSong.string() + killed), 0u) << one.err;
    EXPECT_NE(one.err.find("; x.wav was not written\n"), std::string::npos) << one.err;

    const RunResult batch = run({"render", "-j", "2", "--seconds", "2", "-o", "out", good.string(),
                                 atStart.string(), inSong.string(), last.string()});
    EXPECT_EQ(batch.status, 1);
    EXPECT_EQ(lineCount(batch.err), 2) << batch.err;
    EXPECT_NE(batch.out.find("rendered 2 of 4 files: 2 songs, 0:04.000 of audio, 2 failures\n"),
              std::string::npos)
        << batch.out;
    EXPECT_NE(batch.out.find("  failed: " + atStart.string() + killed), std::string::npos);
    EXPECT_NE(batch.out.find("  failed: " + inSong.string() + killed), std::string::npos);
    EXPECT_EQ(filesIn(work() / "out"), (std::vector<std::string>{"good.wav", "last.wav"}));
    EXPECT_EQ(readAudio(work() / "out" / "last.wav").frames(), 2u * 44100);
}

// The program's children now, from the kernel's list.
std::vector<pid_t> childrenOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    std::vector<pid_t> children;
    for (pid_t child; in >> child;)
        children.push_back(child);
    return children;
}

// A decoder that delivers nothing (here SIGSTOPped) is killed after the stated wait and named
// in one line; play goes on with the next file, render fails that file. A program stopped with
// its decoder (Ctrl-Z stops both) for longer than that goes on where it was when continued.
TEST_F(Ruxplay, StoppedDecoderIsKilledAndNamedAndTheNextFileGoesOn) {
    const fs::path first = write("first.gbs", fx::gbs());
    const fs::path next = write("next.gbs", fx::gbs());
    ruxtest::Launch play = launch({"play", first.string(), next.string(), "--seconds", "2"});
    play.env["SDL_AUDIODRIVER"] = "disk";
    play.env["SDL_DISKAUDIOFILE"] = (work() / "device.raw").string();
    const std::vector<std::string> render = {"render",   first.string(), "--seconds", "3:00:00",
                                             "--format", "wav",          "-o",        "/dev/null"};
    ruxtest::Launch stalled = launch(render), suspended = launch(render);
    for (ruxtest::Launch* l : {&play, &stalled, &suspended})
        l->timeoutMs = 60000;
    const auto started = std::chrono::steady_clock::now();
    ruxtest::Running playing(play), rendering(stalled), pausing(suspended);
    std::vector<pid_t> decoders;
    for (ruxtest::Running* r : {&playing, &rendering, &pausing}) {
        pid_t decoder = -1;
        EXPECT_TRUE(ruxtest::waitUntil([&] {
            const auto children = childrenOf(r->pid());
            decoder = children.empty() ? -1 : children.front();
            return decoder > 0;
        }));
        if (r == &pausing)
            pausing.signal(SIGSTOP);
        if (decoder > 0) {
            EXPECT_EQ(kill(decoder, SIGSTOP), 0);
            decoders.push_back(decoder);
        }
    }
    const auto limit = std::chrono::seconds(ruxplay::DecoderProcess::kSilenceLimitSeconds);
    std::this_thread::sleep_until(started + limit + std::chrono::seconds(1));
    // The program first, its decoder a moment later: the program must not count the time it
    // stood still as the decoder's silence.
    pausing.signal(SIGCONT);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (decoders.size() == 3)
        kill(decoders[2], SIGCONT);
    const RunResult p = playing.finish(), r = rendering.finish(), resumed = pausing.finish();
    // Stopped while opening the file or while playing it, as the machine's load has it.
    const std::string said = ": the decoder delivered nothing for " +
                             std::to_string(ruxplay::DecoderProcess::kSilenceLimitSeconds) +
                             " s (stopped, or emulating far slower than real time); killed it";
    // One line, naming the file.
    auto named = [&](const std::string& err) {
        const std::string start = "ruxplay: " + first.string() + ": ";
        return lineCount(err) == 1 && (err.rfind(start + "song 1" + said, 0) == 0 ||
                                       err.rfind(start + "while opening" + said, 0) == 0);
    };
    EXPECT_FALSE(p.timedOut);
    EXPECT_EQ(p.status, 1);
    EXPECT_TRUE(named(p.err)) << p.err;
    EXPECT_NE(p.out.find("Playing " + next.string()), std::string::npos) << p.out;
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(named(r.err)) << r.err;
    EXPECT_FALSE(resumed.timedOut);
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_NE(resumed.out.find("3:00:00.000 at 44100 Hz"), std::string::npos) << resumed.out;
    for (size_t i = 0; i + 1 < decoders.size(); ++i)
        EXPECT_NE(kill(decoders[i], 0), 0) << "decoder " << decoders[i] << " is still there";
}

// With --all-songs a song that kills its decoder is reported, and the songs after it get a
// new decoder process; info, which starts no song but the first, lists them all.
TEST_F(Ruxplay, AllSongsGoesOnPastASongThatKillsItsDecoder) {
    if (ruxtest::libgmeSurvivesDyingFiles())
        GTEST_SKIP() << ruxtest::kNoDyingFile;
    const fs::path two = write("two.gbs", ruxtest::gbsWhoseSecondSongDies());
    const fs::path three = write("three.nsf", fx::nsf());
    // info starts song 1 only: the others are described without a start.
    const RunResult info = run({"info", two.string()});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("  song 3\n"), std::string::npos) << info.out;
    for (const auto& args : {std::vector<std::string>{"render", two.string(), "--all-songs"},
                             std::vector<std::string>{"render", "-j", "2", "--all-songs",
                                                      two.string(), three.string()}}) {
        SCOPED_TRACE(args.size());
        std::vector<std::string> all = args;
        all.insert(all.end(), {"--seconds", "0.5", "-o", "out"});
        const RunResult r = run(all);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(lineCount(r.err), 1) << r.err;
        EXPECT_EQ(r.err.find("ruxplay: " + two.string() + ": song 2: " + ruxtest::segvReport()), 0u)
            << r.err;
        const fs::path album = args.size() == 3 ? work() / "out" : work() / "out" / "two";
        EXPECT_EQ(filesIn(album), (std::vector<std::string>{"01 - two.wav", "03 - two.wav"}));
        EXPECT_EQ(readAudio(album / "03 - two.wav").frames(), 44100u / 2);
        if (args.size() > 3) {
            EXPECT_EQ(filesIn(work() / "out" / "three").size(), 3u);
        }
        fs::remove_all(work() / "out");
    }
}

// A real file on which libgme 0.6.3 fails one of its assertions a few seconds in: the line
// quotes the assertion, the signal is named, and nothing is left behind.
TEST_F(Ruxplay, DeadDecoderQuotesLibgmesAssertion) {
    const fs::path real = fs::path(ZOGME_CORPUS_DIR) / "vgm" / "sgdk_Singularity.vgm";
    if (!fs::is_regular_file(real))
        GTEST_SKIP() << "no " << real;
    const RunResult r = run({"render", real.string(), "--seconds", "8", "-o", "s.wav"});
    // The test depends on a libgme that fails on this file. Where the render succeeds there is no
    // assertion to quote, and the test is skipped.
    if (r.status == 0)
        GTEST_SKIP() << "libgme plays this file through now";
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lineCount(r.err), 1) << r.err;
    EXPECT_EQ(r.err.find("ruxplay: " + real.string() + ": song 1: "), 0u) << r.err;
    EXPECT_NE(r.err.find("Assertion `"), std::string::npos) << r.err;
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_NE(r.err.find("killed by SIGABRT: "), std::string::npos) << r.err;
#endif
    // The input lies in the corpus and not in the working folder, so the folder must be empty
    // after the failed render.
    EXPECT_TRUE(filesIn(work()).empty());
}

// Success leaves the finished file; every other end leaves nothing, not even the hidden
// temporary file.
TEST_F(Ruxplay, EveryWayARenderEndsLeavesTheFileOrNothing) {
    const fs::path looped = write("loop.vgm", fx::vgmLooped());
    const fs::path dies = write("dies.gbs", ruxtest::gbsThatDies(true));
    const std::vector<std::string> inputs = {"dies.gbs", "loop.vgm"};
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int signal; // 0: let it end by itself
        int status;
        std::vector<std::string> left; // besides the inputs
    };
    // Hours of audio, so the render is still going when the signal comes.
    const std::vector<std::string> endless = {"render", looped.string(), "--loops", "500"};
    auto with = [&endless](std::vector<std::string> more) {
        std::vector<std::string> args = endless;
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    const Case cases[] = {
        {"finished", {"render", looped.string(), "--seconds", "1", "-o", "a.wav"}, 0, 0, {"a.wav"}},
        {"refused output", {"render", looped.string(), "-o", "a.mp3"}, 0, 2, {}},
        {"dead decoder", {"render", dies.string(), "--seconds", "4", "-o", "a.wav"}, 0, 1, {}},
        {"Ctrl-C", with({"-o", "a.wav"}), SIGINT, 130, {}},
        {"SIGTERM", with({"-o", "a.flac"}), SIGTERM, 143, {}},
        {"SIGHUP", with({"-o", "a.wav"}), SIGHUP, 129, {}},
        {"SIGTERM in a batch", with({"-j", "2", "-o", "out"}), SIGTERM, 143, {"out"}},
        {"SIGINT in --all-songs", with({"--all-songs", "-o", "songs"}), SIGINT, 130, {"songs"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.args[1] == dies.string() && ruxtest::libgmeSurvivesDyingFiles())
            continue; // the patched libgme plays it
        RunResult r;
        if (c.signal == 0) {
            r = run(c.args);
        } else {
            ruxtest::Running child(launch(c.args));
            // Once its output is open the program is rendering.
            ASSERT_TRUE(ruxtest::waitUntil([&] { return ruxtest::writingInto(work()); }));
            child.signal(c.signal);
            r = child.finish();
        }
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status != 0) {
            EXPECT_EQ(lineCount(r.err), 1) << r.err;
        }
        std::vector<std::string> expected = inputs;
        expected.insert(expected.end(), c.left.begin(), c.left.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(filesIn(work()), expected);
        for (const auto& e : fs::recursive_directory_iterator(work()))
            EXPECT_FALSE(e.is_regular_file() && e.path().parent_path() != work()) << e.path();
        for (const std::string& name : c.left)
            fs::remove_all(work() / name);
    }
}

TEST_F(Ruxplay, ExistingOutputIsKeptAndTheInputIsNeverTheOutput) {
    const fs::path other = write("other.ay", fx::ay());
    // A Game Boy song under an .ay name. Its bytes are kept in before, and unchanged() compares
    // the file with them after each attempt.
    const fs::path song = write("song.ay", fx::gbs());
    const auto before = fx::gbs();
    auto unchanged = [&] {
        std::ifstream in(song, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}) == before;
    };
    // The target exists and is a different file from the input, so the refusal comes from the
    // overwrite rule and names the option that lifts it.
    const RunResult refused =
        run({"render", other.string(), "-o", "song.ay", "--format", "wav", "--seconds", "0.1"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "ruxplay: song.ay: exists; pass -y (--overwrite) to replace it\n");
    EXPECT_TRUE(unchanged());

    // The same file under other names, even with -y.
    fs::create_hard_link(song, work() / "hard.wav");
    fs::create_symlink(song, work() / "soft.wav");
    for (const char* output : {"song.ay", "hard.wav", "soft.wav", "./song.ay"}) {
        SCOPED_TRACE(output);
        const RunResult r = run({"render", "-y", song.string(), "-o", output, "--format", "wav"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(": is the input file"), std::string::npos) << r.err;
        EXPECT_TRUE(unchanged());
    }
    // With the current folder as output, soft.wav would be rendered to soft.wav, its own input by
    // way of the link. In a batch the reason appears in the summary on stdout.
    const RunResult batch =
        run({"render", "-y", "-j", "1", "-o", ".", "--seconds", "0.1", "soft.wav"});
    EXPECT_EQ(batch.status, 1);
    EXPECT_NE(batch.out.find(": is the input file"), std::string::npos) << batch.out;
    EXPECT_TRUE(unchanged());

    // -y replaces another file; without it an album's existing song is kept.
    ASSERT_EQ(run({"render", "-y", other.string(), "-o", "hard.wav", "--seconds", "0.1"}).status,
              0);
    EXPECT_EQ(readAudio(work() / "hard.wav").frames(), 4410u);
    EXPECT_TRUE(unchanged()); // the link was replaced, not the file it shared
    const RunResult first = run({"render", other.string(), "--all-songs", "-o", "al"});
    ASSERT_EQ(first.status, 0) << first.err;
    // The same command again finds its own earlier song in al/ and refuses, since -y was not
    // given.
    const RunResult again = run({"render", other.string(), "--all-songs", "-o", "al"});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("exists; pass -y"), std::string::npos) << again.err;
}

// Each song, alone or one of --all-songs, is what libgme plays after a fresh open and start.
TEST_F(Ruxplay, EverySongSoundsAsLibgmeFromAFreshStart) {
    using zogme::test::GmeReference;
    // The first frame where the two differ, -1 when they are equal (lengths included).
    auto firstDifference = [](const fs::path& wav, const std::vector<int16_t>& expected) {
        const std::vector<int16_t> got = readAudio(wav).samples;
        // mismatch stops at the first difference or at the end of the shorter side. Equality
        // therefore requires that both sides have reached their end; otherwise the sample index is
        // halved to give a frame, so index 7 is frame 3.
        const auto at = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end());
        return at.first == got.end() && at.second == expected.end()
                   ? -1L
                   : static_cast<long>((at.first - got.begin()) / 2);
    };
    // Covers the types listed by the fixtures, with one second of the first song of each compared
    // sample by sample.
    for (const fx::Type type : fx::allTypes()) {
        const std::string name = std::string("song") + fx::extension(type);
        SCOPED_TRACE(name);
        const auto bytes = fx::make(type);
        const fs::path file = write(name, bytes);
        const RunResult r = run({"render", "-y", file.string(), "--seconds", "1", "-o", "a.wav"});
        ASSERT_EQ(r.status, 0) << r.err;
        // The reference counts songs from 0, while the program's options and file names count from
        // 1.
        GmeReference ref(bytes, 44100, 0);
        ASSERT_TRUE(ref.ok());
        EXPECT_EQ(firstDifference(work() / "a.wav", ref.render(44100)), -1);
    }
    struct Album {
        const char* name;
        std::vector<uint8_t> bytes;
        uint32_t songs;
    };
    // The number of songs is checked for the two fixtures. The corpus files are added with 0,
    // which leaves the count out.
    std::vector<Album> albums = {{"album.nsf", fx::nsf(), 3}, {"album.nsfe", fx::nsfe(), 2}};
    const fs::path corpus = ZOGME_CORPUS_DIR;
    for (const char* real : {"gbs/nightmode.gbs", "nsf/pently_demo.nsf"}) {
        std::ifstream in(corpus / real, std::ios::binary);
        std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
        // A corpus file that cannot be opened reads as empty and is left out, so the test also
        // runs without the corpus.
        if (!bytes.empty())
            albums.push_back({real, bytes, 0});
    }
    for (const Album& album : albums) {
        SCOPED_TRACE(album.name);
        const fs::path file = write(fs::path(album.name).filename().string(), album.bytes);
        const fs::path dir = work() / (std::string("out-") + file.filename().string());
        const RunResult r =
            run({"render", file.string(), "--all-songs", "--seconds", "1", "-o", dir.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> names = filesIn(dir);
        if (album.songs != 0) {
            EXPECT_EQ(names.size(), album.songs);
        }
        // The names are sorted and start with a two-digit number, so position n in the list is
        // song n + 1 of the album.
        for (size_t n = 0; n < names.size(); ++n) {
            SCOPED_TRACE(names[n]);
            // A new reference for each song: nothing an earlier song left in the emulator can be
            // in the expected sound, so a render that carried such a state over would differ.
            GmeReference ref(album.bytes, 44100, static_cast<int>(n));
            EXPECT_EQ(firstDifference(dir / names[n], ref.render(44100)), -1);
        }
    }
}

// Folders are mirrored, only the types the settings take are picked up from them, files
// named are always done, and the summary adds it up.
TEST_F(Ruxplay, BatchRenderMirrorsFoldersAndSummarises) {
    namespace gz = zogme::gztest;
    fs::create_directories(work() / "in" / "sub" / "deep");
    write("in/a.gbs", fx::gbs());
    write("in/sub/b.ay", fx::ay());
    write("in/sub/deep/c.gbs.gz", gz::gzip(fx::gbs()));
    write("in/skipped.nsf", fx::nsf()); // NSF is off in the settings
    write("in/readme.txt", {'h', 'i'});
    const fs::path named = write("named.nsfe", fx::nsfe());
    const RunResult r = run({"render", "in", named.string(), "-o", "out", "-j", "3", "--format",
                             "flac", "--seconds", "0.5"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "ruxplay: folder scans left out 1 file whose type is off in the settings: "
                     "1 .nsf (ruxplay settings set SupportExt EnableNSF 1)\n");
    // Of several inputs, a folder's tree goes under its name and a file named stays on top.
    EXPECT_EQ(filesIn(work() / "out"), (std::vector<std::string>{"in", "named.flac"}));
    EXPECT_EQ(filesIn(work() / "out" / "in"), (std::vector<std::string>{"a.flac", "sub"}));
    EXPECT_EQ(filesIn(work() / "out" / "in" / "sub"), (std::vector<std::string>{"b.flac", "deep"}));
    EXPECT_EQ(filesIn(work() / "out" / "in" / "sub" / "deep"),
              (std::vector<std::string>{"c.flac"}));
    EXPECT_EQ(readAudio(work() / "out" / "in" / "sub" / "deep" / "c.flac").frames(), 44100u / 2);
    EXPECT_NE(r.out.find("rendered 4 of 4 files: 4 songs, 0:02.000 of audio, 0 failures\n"),
              std::string::npos)
        << r.out;

    const RunResult all = run(
        {"render", named.string(), "in/sub", "--all-songs", "-o", "albums", "--seconds", "0.5"});
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(filesIn(work() / "albums" / "named"),
              (std::vector<std::string>{std::string("01 - ") + fx::kNsfeTrackTitles[0] + ".wav",
                                        std::string("02 - ") + fx::kNsfeTrackTitles[1] + ".wav"}));
    EXPECT_EQ(filesIn(work() / "albums" / "sub" / "deep" / "c"),
              (std::vector<std::string>{"01 - c.wav"}));
    EXPECT_NE(all.out.find("rendered 3 of 3 files: 4 songs"), std::string::npos) << all.out;
}

// What ffmpeg's ebur128 filter measures on files played one after the other: integrated
// loudness (LUFS) and true peak (dBFS).
struct FfmpegLoudness {
    double lufs = NAN;
    double peakDb = NAN;
};

FfmpegLoudness ffmpegEbur128(const std::vector<fs::path>& files) {
    std::string command = "ffmpeg -hide_banner -nostats -nostdin";
    std::string inputs;
    for (size_t i = 0; i < files.size(); ++i) {
        command += " -i '" + files[i].string() + "'";
        inputs += "[" + std::to_string(i) + ":a]";
    }
    command += " -filter_complex '" + inputs + "concat=n=" + std::to_string(files.size()) +
               ":v=0:a=1,ebur128=peak=true' -f null - 2>&1";
    FfmpegLoudness result;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return result;
    std::string out;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    pclose(pipe);
    // The last summary: ffmpeg may print an empty one for a graph it configures first.
    const size_t summary = out.rfind("Summary:");
    if (summary == std::string::npos) {
        ADD_FAILURE() << command << "\n" << out;
        return result;
    }
    const size_t i = out.find("I:", summary), peak = out.find("Peak:", summary);
    if (i != std::string::npos)
        result.lufs = std::strtod(out.c_str() + i + 2, nullptr);
    if (peak != std::string::npos)
        result.peakDb = std::strtod(out.c_str() + peak + 5, nullptr);
    return result;
}

uint32_t le32(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<uint8_t>(s[at + i]);
    return v;
}

double decibels(const std::string& gain) {
    return std::strtod(gain.c_str(), nullptr); // "-3.52 dB"
}

// ReplayGain tags as libebur128 measures them agree with ffmpeg's EBU R128 filter on the same
// audio: track gain and peak for each song, album gain for the songs of one file together; the
// full-scale samples libgme puts out are counted.
TEST_F(Ruxplay, ReplayGainAgreesWithFfmpegsEbur128) {
    ASSERT_EQ(std::system("ffmpeg -version > /dev/null 2>&1"), 0)
        << "ffmpeg is needed (scripts/install-deps.sh installs it)";
    struct Case {
        fs::path input;
        const char* seconds;
    };
    std::vector<Case> cases{{write("tones.nsf", fx::nsf()), "3"}};
    const fs::path ay = fs::path(ZOGME_CORPUS_DIR) / "ay" / "ym2149rs_AcousticDreams.ay";
    if (fs::exists(ay))
        cases.push_back({ay, "5"}); // a real rip that libgme clips
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const fs::path out = work() / c.input.stem();
        const RunResult r = run({"render", c.input.string(), "-s", "1-2", "--seconds", c.seconds,
                                 "--replaygain", "--format", "flac", "-o", out.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> names = filesIn(out);
        ASSERT_EQ(names.size(), 2u);
        std::vector<fs::path> songs;
        for (const std::string& name : names) {
            const fs::path song = out / name;
            songs.push_back(song);
            const FfmpegLoudness measured = ffmpegEbur128({song});
            const std::string gain = flacComment(song, "REPLAYGAIN_TRACK_GAIN");
            ASSERT_NE(gain, "") << name;
            EXPECT_NEAR(decibels(gain), -18.0 - measured.lufs, 0.5) << name;
            const double peak =
                std::strtod(flacComment(song, "REPLAYGAIN_TRACK_PEAK").c_str(), nullptr);
            EXPECT_NEAR(20 * std::log10(peak), measured.peakDb, 0.5) << name;
        }
        const FfmpegLoudness album = ffmpegEbur128(songs);
        for (const fs::path& song : songs) {
            EXPECT_NEAR(decibels(flacComment(song, "REPLAYGAIN_ALBUM_GAIN")), -18.0 - album.lufs,
                        0.5);
            EXPECT_NEAR(20 * std::log10(std::strtod(
                                 flacComment(song, "REPLAYGAIN_ALBUM_PEAK").c_str(), nullptr)),
                        album.peakDb, 0.5);
        }
        // A WAV carries the same tags in an ID3 chunk at its end, which leaves the audio as
        // readers see it.
        const fs::path wav = work() / (c.input.stem().string() + "-1.wav");
        ASSERT_EQ(run({"render", c.input.string(), "-s", "1", "--seconds", c.seconds,
                       "--replaygain", "-o", wav.string()})
                      .status,
                  0);
        std::ifstream in(wav, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        const size_t id3 = bytes.rfind("id3 ");
        ASSERT_NE(id3, std::string::npos);
        EXPECT_EQ(id3 + 8 + le32(bytes, id3 + 4) + (le32(bytes, id3 + 4) & 1), bytes.size());
        EXPECT_EQ(le32(bytes, 4), bytes.size() - 8);
        const std::string key = std::string("REPLAYGAIN_TRACK_GAIN") + '\0';
        const size_t gainAt = bytes.find(key, id3);
        ASSERT_NE(gainAt, std::string::npos);
        EXPECT_EQ(bytes.substr(gainAt + key.size(),
                               flacComment(songs[0], "REPLAYGAIN_TRACK_GAIN").size()),
                  flacComment(songs[0], "REPLAYGAIN_TRACK_GAIN"));
        EXPECT_EQ(readAudio(wav).frames(), readAudio(songs[0]).frames());

        // The clipping count is that of the full-scale samples libgme gave for song 1.
        const RunResult raw = run({"render", c.input.string(), "-s", "1", "--seconds", c.seconds,
                                   "--format", "raw", "-o", "-"});
        ASSERT_EQ(raw.status, 0) << raw.err;
        size_t full = 0;
        for (size_t at = 0; at + 1 < raw.out.size(); at += 2) {
            int16_t v;
            std::memcpy(&v, raw.out.data() + at, 2);
            full += v == 32767 || v == -32768;
        }
        const RunResult info = run({"info", "--loudness", "--json", c.input.string(),
                                    "--default-length", c.seconds, "--fade", "0"});
        ASSERT_EQ(info.status, 0) << info.err;
        const auto json = nlohmann::json::parse(info.out);
        const auto& first = json["files"][0]["song_list"][0];
        EXPECT_EQ(first["loudness"]["clipped_samples"].get<size_t>(), full);
        EXPECT_NEAR(first["loudness"]["integrated_lufs"].get<double>(),
                    -18.0 - decibels(flacComment(songs[0], "REPLAYGAIN_TRACK_GAIN")), 0.01);
        if (c.input == ay) {
            EXPECT_GT(full, 0u) << "the rip no longer clips";
        }
    }
}

// When libgme gives a reason of its own for refusing a file, the error passes it on; a file
// of no type libgme knows keeps the program's words.
TEST_F(Ruxplay, LibgmesOwnReasonForARefusalIsPassedOn) {
    const fs::path digi = write("digi.sap", replaced(fx::sap(), "TYPE B", "TYPE D"));
    const fs::path junk = write("junk.nsf", std::vector<uint8_t>(200, 'x'));
    const RunResult info = run({"info", digi.string(), junk.string()});
    EXPECT_EQ(info.status, 1);
    EXPECT_NE(info.err.find(digi.string() + ": not a game-music file the plug-in can play "
                                            "(libgme: Digimusic not supported)\n"),
              std::string::npos)
        << info.err;
    EXPECT_NE(info.err.find(junk.string() + ": not a game-music file the plug-in can play "
                                            "(unknown format or damaged content)\n"),
              std::string::npos)
        << info.err;
    const RunResult render = run({"render", digi.string(), "-o", "x.wav"});
    EXPECT_EQ(render.status, 1);
    EXPECT_NE(render.err.find("(libgme: Digimusic not supported)"), std::string::npos)
        << render.err;
}

// A length of 0 (an SPC whose tag holds zero bytes there, as real rips do: libgme reports
// 0) and no length at all (a GBS) are both told as unknown, in the text and in the JSON, as
// the play time treats them.
TEST_F(Ruxplay, AnUnknownLengthHasOneSpelling) {
    std::vector<uint8_t> zero = fx::spc(2);
    std::fill(zero.begin() + 0xA9, zero.begin() + 0xB1, 0); // the length and fade fields
    for (const auto& [name, bytes] :
         {std::pair{"zero.spc", zero}, std::pair{"none.gbs", fx::gbs()}}) {
        SCOPED_TRACE(name);
        const fs::path file = write(name, bytes);
        const RunResult text = run({"info", file.string()});
        ASSERT_EQ(text.status, 0) << text.err;
        EXPECT_NE(text.out.find("    duration   unknown\n"), std::string::npos) << text.out;
        EXPECT_NE(text.out.find("(length unknown: 2:30.000"), std::string::npos) << text.out;
        const RunResult json = run({"info", "--json", file.string()});
        ASSERT_EQ(json.status, 0) << json.err;
        EXPECT_TRUE(
            nlohmann::json::parse(json.out)["files"][0]["song_list"][0]["duration_ms"].is_null())
            << json.out;
    }
}

} // namespace
