// The queue: playlists of both forms, song ranges, natural order, what a folder and a
// playlist add, the seeded shuffle, and the silent-slot rule.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <FLAC/metadata.h>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "FadeFixtures.h"
#include "GmeFixtures.h"
#include "GzArchives.h"
#include "ProgramRun.h"
#include "queue/Playlist.h"
#include "queue/Queue.h"
#include "queue/SilentSlots.h"

namespace fs = std::filesystem;
using namespace ruxplay;
using ruxtest::Audio;
using ruxtest::readAudio;
namespace fx = zogme::fixtures;

namespace {

constexpr Ticks S = kTicksPerSecond;
const std::optional<Ticks> kNone;

TEST(Playlist, ExtendedLinesFieldByField) {
    struct Case {
        const char* line;
        const char* path;
        const char* type;
        std::optional<uint32_t> song;
        const char* title;
        std::optional<Ticks> length, intro, loop, fade;
    };
    const Case cases[] = {
        {"file.nsf::NSF,3,Title,2:30,,10", "file.nsf", "NSF", 3, "Title", 150 * S, kNone, kNone,
         10 * S},
        {"file.nsf::NSF", "file.nsf", "NSF", std::nullopt, "", kNone, kNone, kNone, kNone},
        {"file.nsf::NSF,,Only a title", "file.nsf", "NSF", std::nullopt, "Only a title", kNone,
         kNone, kNone, kNone},
        // $hex counts from 0, decimal from 1, KSS decimal from 0: libgme's reading.
        {"a.hes::HES,$0A,Boss", "a.hes", "HES", 11, "Boss", kNone, kNone, kNone, kNone},
        {"a.kss::KSS,5,Stage", "a.kss", "KSS", 6, "Stage", kNone, kNone, kNone, kNone},
        {"a.kss::kss,$ff", "a.kss", "kss", 256, "", kNone, kNone, kNone, kNone},
        // Times: h:mm:ss, seconds, milliseconds.
        {"x.spc::SPC,1,Long,1:02:03,,0.5", "x.spc", "SPC", 1, "Long", 3723 * S, kNone, kNone,
         S / 2},
        {"x.gbs::GBS,2,T,95.250", "x.gbs", "GBS", 2, "T", 95 * S + S / 4, kNone, kNone, kNone},
        // Loop: a time (intro 0), "-" (the whole length), "t-" (an intro of t).
        {"x.nsf::NSF,1,T,2:00,40,5", "x.nsf", "NSF", 1, "T", 120 * S, 0, 40 * S, 5 * S},
        {"x.nsf::NSF,1,T,2:00,-", "x.nsf", "NSF", 1, "T", 120 * S, kNone, 120 * S, kNone},
        {"x.nsf::NSF,1,T,2:00,0:30-", "x.nsf", "NSF", 1, "T", 120 * S, 30 * S, 90 * S, kNone},
        // Escaped commas, and a comma before a word staying in the title.
        {"x.nsf::NSF,1,Boss\\, 2nd form,1:00", "x.nsf", "NSF", 1, "Boss, 2nd form", 60 * S, kNone,
         kNone, kNone},
        {"x.nsf::NSF,1,Town, Night,1:00", "x.nsf", "NSF", 1, "Town, Night", 60 * S, kNone, kNone,
         kNone},
        {"my\\,dir/x.nsf::NSF,1", "my,dir/x.nsf", "NSF", 1, "", kNone, kNone, kNone, kNone},
        {"  sub/x y.nsf::NSF , 4 , Spaced , 1:00 , , 3  ", "sub/x y.nsf", "NSF", 4, "Spaced",
         60 * S, kNone, kNone, 3 * S},
        // Japanese titles pass through as bytes.
        {"j.kss::KSS,0,\xE3\x82\xBF\xE3\x82\xA4\xE3\x83\x88\xE3\x83\xAB", "j.kss", "KSS", 1,
         "\xE3\x82\xBF\xE3\x82\xA4\xE3\x83\x88\xE3\x83\xAB", kNone, kNone, kNone, kNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::string problem;
        const auto e = parseExtendedLine(c.line, &problem);
        ASSERT_TRUE(e) << problem;
        EXPECT_EQ(e->path, c.path);
        EXPECT_EQ(e->type, c.type);
        EXPECT_EQ(e->song, c.song);
        EXPECT_EQ(e->title, c.title);
        EXPECT_EQ(e->length, c.length);
        EXPECT_EQ(e->intro, c.intro);
        EXPECT_EQ(e->loop, c.loop);
        EXPECT_EQ(e->fade, c.fade);
    }
}

TEST(Playlist, LinesThatAreNotExtendedOrAreBroken) {
    const char* plain[] = {"music/x.nsf", "C:\\music\\x.nsf", "odd::name/x.nsf", "/abs/x.vgm",
                           "x::,1"};
    for (const char* line : plain) {
        SCOPED_TRACE(line);
        std::string problem = "stale";
        EXPECT_FALSE(parseExtendedLine(line, &problem));
        EXPECT_EQ(problem, "");
    }
    struct Broken {
        const char* line;
        const char* problem;
    };
    const Broken broken[] = {
        {"x.nsf::NSF,0,T", "song 0"},
        {"x.nsf::NSF,three,T", "not a song number: 'three'"},
        {"x.nsf::NSF,$zz,T", "not a song number: '$zz'"},
        {"x.nsf::NSF,1,T,2:3x", "not a length: '2:3x'"},
        {"x.nsf::NSF,1,T,1:00,abc", "not a loop time: 'abc'"},
        {"x.nsf::NSF,1,T,1:00,,soon", "not a fade: 'soon'"},
        {"::NSF,1,T", "no file before ::NSF"},
    };
    for (const Broken& b : broken) {
        SCOPED_TRACE(b.line);
        std::string problem;
        EXPECT_FALSE(parseExtendedLine(b.line, &problem));
        EXPECT_NE(problem.find(b.problem), std::string::npos) << problem;
    }
}

TEST(Playlist, CommentsLineEndsAndByteOrderMark) {
    const std::string text = "\xEF\xBB\xBF#EXTM3U\r\n"
                             "#EXTINF:123,Artist - Title\r\n"
                             "first.nsf\r\n"
                             "\r\n"
                             "   \n"
                             "# a comment::NSF,1\n"
                             "second.nsf::NSF,2,Two\n"
                             "bad.nsf::NSF,x\n"
                             "last.vgm"; // no line end
    const ParsedPlaylist p = parsePlaylist(text);
    ASSERT_EQ(p.entries.size(), 3u);
    EXPECT_EQ(p.entries[0].path, "first.nsf");
    EXPECT_EQ(p.entries[0].line, 3);
    EXPECT_EQ(p.entries[0].type, "");
    EXPECT_EQ(p.entries[1].path, "second.nsf");
    EXPECT_EQ(p.entries[1].song, 2u);
    EXPECT_EQ(p.entries[1].line, 7);
    EXPECT_EQ(p.entries[2].path, "last.vgm");
    ASSERT_EQ(p.problems.size(), 1u);
    EXPECT_EQ(p.problems[0].first, 8);
    EXPECT_EQ(p.problems[0].second, "not a song number: 'x'");
    EXPECT_TRUE(isPlaylistPath("a/B.M3U8"));
    EXPECT_TRUE(isPlaylistPath("list.m3u"));
    EXPECT_FALSE(isPlaylistPath("m3u"));
    EXPECT_FALSE(isPlaylistPath("x.m3u/y.nsf"));
}

TEST(Queue, SongRanges) {
    struct Case {
        const char* text;
        bool valid;
        uint32_t count;
        std::vector<uint32_t> songs, past;
    };
    const Case cases[] = {
        {"3", true, 5, {3}, {}},
        {"2-5", true, 4, {2, 3, 4}, {5}},
        {"1,3,7-9", true, 8, {1, 3, 7, 8}, {9}},
        {"5,1-2,2", true, 9, {5, 1, 2}, {}}, // the order given, each once
        {"1, 3 - 4", true, 9, {1, 3, 4}, {}},
        {"7", true, 3, {}, {7}},
        {"0", false, 0, {}, {}},
        {"5-2", false, 0, {}, {}},
        {"1,", false, 0, {}, {}},
        {"-3", false, 0, {}, {}},
        {"1-", false, 0, {}, {}},
        {"a", false, 0, {}, {}},
        {"70000", false, 0, {}, {}},
        {"", false, 0, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto spans = parseSongSpans(c.text);
        ASSERT_EQ(spans.has_value(), c.valid);
        if (!spans)
            continue;
        std::vector<uint32_t> past;
        EXPECT_EQ(songsIn(*spans, c.count, &past), c.songs);
        EXPECT_EQ(past, c.past);
    }
    EXPECT_EQ(formatSongList({9, 4, 5, 6, 2, 2}), "2, 4-6, 9");
    EXPECT_EQ(formatSongList({7}), "7");
}

TEST(Queue, NaturalOrder) {
    std::vector<std::string> names = {"Track10.nsf",   "track2.nsf",      "track1.nsf", "b/x.nsf",
                                      "a/track 3.nsf", "a/Track 03b.nsf", "a10/x.nsf",  "a2/x.nsf",
                                      "track02.nsf",   "TRACK1.nsf",      "z.nsf"};
    std::sort(names.begin(), names.end(), naturalLess);
    const std::vector<std::string> expected = {
        "a/track 3.nsf", "a/Track 03b.nsf", "a2/x.nsf",   "a10/x.nsf",   "b/x.nsf", "TRACK1.nsf",
        "track1.nsf",    "track02.nsf",     "track2.nsf", "Track10.nsf", "z.nsf"};
    EXPECT_EQ(names, expected);
}

TEST(Queue, ShuffleIsSeededAndAPermutation) {
    const auto a = shuffledOrder(50, 7), b = shuffledOrder(50, 7), c = shuffledOrder(50, 8);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    std::vector<size_t> sorted = a;
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 0; i < sorted.size(); ++i)
        ASSERT_EQ(sorted[i], i);
    EXPECT_NE(a, sorted);
    EXPECT_TRUE(shuffledOrder(0, 1).empty());
}

TEST(Queue, WalkingTheQueueWithEveryMove) {
    // Moves: n next song (or the song ended), p previous song, N next file, P previous file,
    // s the song was left out (a silent slot) or failed. A count of 0 is a file that would
    // not open.
    struct Case {
        const char* name;
        std::vector<size_t> songs;
        bool repeat;
        const char* moves;
        const char* visited; // entry:song of every song played, in order
        bool done;           // the walk is over after the last move
    };
    const Case cases[] = {
        {"straight through", {2, 1}, false, "nnn", "0:0 0:1 1:0", true},
        {"back into the last song of the file before",
         {3, 2},
         false,
         "Npp",
         "0:0 1:0 0:2 0:1",
         false},
        {"back at the very first song plays it again", {2}, false, "pn", "0:0 0:0 0:1", false},
        {"a file that would not open, both ways", {1, 0, 2}, false, "np", "0:0 2:0 0:0", false},
        {"left out going on", {3}, false, "sn", "0:0 0:1 0:2", false},
        {"left out going back goes on back", {3, 1}, false, "Nps", "0:0 1:0 0:2 0:1", false},
        {"previous file: its first song; at the first, this one's",
         {2, 2},
         false,
         "NnPP",
         "0:0 1:0 1:1 0:0 0:0",
         false},
        {"next file at the last ends", {2}, false, "N", "0:0", true},
        {"repeat goes round", {1, 1}, true, "nnn", "0:0 1:0 0:0 1:0", false},
        {"repeat with nothing to open ends", {0, 0}, true, "", "", true},
        {"repeat where everything is left out ends", {2}, true, "ss", "0:0 0:1", true},
        {"repeat after next file", {1, 2}, true, "NN", "0:0 1:0 0:0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QueueWalk walk(c.songs.size(), c.repeat);
        std::string visited;
        const std::string moves = c.moves;
        size_t next = 0;
        bool done = true;
        int guard = 0;
        for (; guard < 1000; ++guard) {
            const std::optional<size_t> e = walk.entry();
            if (!e)
                break;
            const std::optional<size_t> s = walk.arrive(c.songs[*e]);
            if (!s)
                continue;
            ASSERT_LT(*s, c.songs[*e]);
            visited += (visited.empty() ? "" : " ") + std::to_string(*e) + ":" + std::to_string(*s);
            if (next == moves.size()) {
                done = false;
                break;
            }
            switch (moves[next++]) {
            case 'n':
                walk.played(QueueWalk::Move::NextSong);
                break;
            case 'p':
                walk.played(QueueWalk::Move::PreviousSong);
                break;
            case 'N':
                walk.played(QueueWalk::Move::NextFile);
                break;
            case 'P':
                walk.played(QueueWalk::Move::PreviousFile);
                break;
            default:
                walk.skipped();
            }
        }
        ASSERT_LT(guard, 1000) << "the walk goes round without end";
        EXPECT_EQ(visited, c.visited);
        EXPECT_EQ(done, c.done);
        EXPECT_EQ(next, moves.size());
    }
}

class QueueFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = ruxtest::temporaryFolder("ruxplay-queue");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string write(const std::string& name, const std::string& bytes) {
        const fs::path p = fs::path(dir_) / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
        return p.string();
    }
    std::string write(const std::string& name, const std::vector<uint8_t>& bytes) {
        return write(name, std::string(bytes.begin(), bytes.end()));
    }
    std::string dir_;
};

std::vector<std::string> pathsOf(const Queue& q, const std::string& base) {
    std::vector<std::string> out;
    for (const QueueEntry& e : q.entries)
        out.push_back(fs::path(e.path).lexically_relative(base).string());
    return out;
}

TEST_F(QueueFiles, FoldersPickTheTypesSwitchedOnInNaturalOrder) {
    const auto nsf = fx::nsf(), gbs = fx::gbs();
    write("music/track10.nsf", nsf);
    write("music/Track2.nsf", nsf);
    write("music/sub/a.gbs", gbs);
    write("music/sub/b.gbs.gz.txt", "not music");
    write("music/renamed.bin", nsf); // the content decides, as the plug-in would
    write("music/list.m3u", "track10.nsf\n");
    const std::string named = write("other.spc", fx::spc());

    const Queue q = buildQueue({dir_ + "/music", named}, {".nsf", ".gbs"});
    EXPECT_TRUE(q.problems.empty());
    const std::vector<std::string> expected = {"music/renamed.bin", "music/sub/a.gbs",
                                               "music/Track2.nsf", "music/track10.nsf",
                                               "other.spc"};
    EXPECT_EQ(pathsOf(q, dir_), expected);
    EXPECT_EQ(q.entries[1].outputFolder, "sub");
    EXPECT_EQ(q.entries[2].outputFolder, "");
    EXPECT_EQ(q.entries[4].outputFolder, "");

    const Queue gbsOnly = buildQueue({dir_ + "/music"}, {".gbs"});
    EXPECT_EQ(pathsOf(gbsOnly, dir_), std::vector<std::string>{"music/sub/a.gbs"});
}

TEST_F(QueueFiles, PlaylistsRelativeAbsoluteMissingAndNested) {
    const std::string abs = write("elsewhere/abs.vgm", fx::vgm());
    write("lists/songs/a.nsf", fx::nsf());
    write("lists/songs/b.kss", fx::kss());
    write("lists/inner.m3u8", "songs/b.kss::KSS,0,Inner\n"
                              "outer.m3u\n"); // a loop: left out
    const std::string outer =
        write("lists/outer.m3u", "#EXTM3U\r\n"
                                 "songs/a.nsf\r\n"
                                 "songs\\a.nsf\r\n" // a Windows separator
                                 "songs/a.nsf::NSF,2,Second\\, really,1:30,,4\r\n"
                                 "songs/gone.nsf\r\n"
                                 "songs/a.nsf::NSF,2,T,1:xx\r\n" +
                                     abs +
                                     "\r\n"
                                     "inner.m3u8\r\n");
    const Queue q = buildQueue({outer}, {});
    const std::vector<std::string> expected = {"lists/songs/a.nsf", "lists/songs/a.nsf",
                                               "lists/songs/a.nsf", "elsewhere/abs.vgm",
                                               "lists/songs/b.kss"};
    EXPECT_EQ(pathsOf(q, dir_), expected);
    ASSERT_EQ(q.problems.size(), 3u);
    EXPECT_EQ(q.problems[0], outer + ":6: not a length: '1:xx'; left out");
    EXPECT_EQ(q.problems[1], outer + ":5: songs/gone.nsf: no such file");
    EXPECT_NE(q.problems[2].find("inner.m3u8:2: "), std::string::npos) << q.problems[2];
    EXPECT_NE(q.problems[2].find("already being read"), std::string::npos) << q.problems[2];

    const QueueEntry& second = q.entries[2];
    EXPECT_EQ(second.song, 2u);
    EXPECT_EQ(second.title, "Second, really");
    EXPECT_EQ(second.length, 90 * S);
    EXPECT_EQ(second.fade, 4 * S);
    EXPECT_EQ(second.origin, outer + ":4");
    EXPECT_EQ(second.playlist, "outer");
    EXPECT_EQ(second.position, 3u);
    EXPECT_EQ(second.outputFolder, "outer");
    EXPECT_FALSE(q.entries[0].song);
    const QueueEntry& inner = q.entries[4];
    EXPECT_EQ(inner.song, 1u);
    EXPECT_EQ(inner.title, "Inner");
    EXPECT_EQ(inner.playlist, "inner");
    EXPECT_EQ(inner.position, 1u);

    // The same playlist named twice is read twice: only a loop is refused.
    EXPECT_EQ(buildQueue({outer, outer}, {}).entries.size(), 10u);
}

TEST_F(QueueFiles, ABinaryFileNamedLikeAPlaylistIsRefused) {
    const std::string fake = write("fake.m3u", std::string("NESM\x1A\0\0", 7));
    const Queue q = buildQueue({fake, dir_ + "/missing.nsf"}, {});
    ASSERT_EQ(q.problems.size(), 1u);
    EXPECT_EQ(q.problems[0], fake + ": not a playlist (it holds binary data)");
    // A file named is always tried; opening it says what is wrong.
    EXPECT_EQ(pathsOf(q, dir_), std::vector<std::string>{"missing.nsf"});
}

// A chain of thousands of playlists each naming the next once overflowed the stack.
TEST_F(QueueFiles, PlaylistsNestedTooDeepAreOneProblem) {
    write("tune.gbs", fx::gbs());
    constexpr int kChain = 6000;
    for (int i = 0; i < kChain; ++i)
        write(std::to_string(i) + ".m3u", "tune.gbs\n" + std::to_string(i + 1) + ".m3u\n");
    const Queue q = buildQueue({dir_ + "/0.m3u"}, {});
    EXPECT_EQ(q.entries.size(), kMostPlaylistDepth);
    ASSERT_EQ(q.problems.size(), 1u);
    EXPECT_NE(q.problems[0].find("/64.m3u: playlists nested more than 64 deep"), std::string::npos)
        << q.problems[0];
}

TEST(SilentSlots, TheRule) {
    constexpr uint32_t kRate = 44100;
    constexpr uint64_t kClick = kRate / 10; // frames of the click window
    const SongTimes unknown;
    SongTimes timed;
    timed.duration = 30 * S;
    SongTimes looping;
    looping.loop = 10 * S;
    constexpr auto kMusic = SlotSound::Music, kSilent = SlotSound::Silent,
                   kClickOnly = SlotSound::Click;
    struct Case {
        const char* name;
        SongTimes times;
        uint64_t frames; // rendered before the end
        int16_t peak;
        uint64_t peakFrame; // where the peak is
        bool ends;
        SlotSound sound;
    };
    const Case cases[] = {
        {"silent, ended at 1 s", unknown, kRate, 0, kRate / 2, true, kSilent},
        {"near-silent at the limit", unknown, kRate, SilenceWatch::kPeak, kRate / 2, true, kSilent},
        {"negative samples count", unknown, kRate, -SilenceWatch::kPeak - 1, kRate / 2, true,
         kMusic},
        {"a quiet sound effect", unknown, kRate / 4, SilenceWatch::kPeak + 1, kRate / 8, true,
         kMusic},
        {"ended at the end of the window", unknown, 3 * kRate, 0, kRate, true, kSilent},
        {"ended past the window", unknown, 3 * kRate + 1, 0, kRate, true, kMusic},
        {"still going", unknown, kRate, 0, kRate / 2, false, kMusic},
        {"a click, then nothing", unknown, kRate, 5600, 500, true, kClickOnly},
        {"a click at the end of its window", unknown, kRate, 5600, kClick - 1, true, kClickOnly},
        {"sound just after the click window", unknown, kRate, 5600, kClick, true, kMusic},
        {"a click that does not end", unknown, kRate, 5600, 500, false, kMusic},
        // Times given: only nothing but 0 is silent.
        {"a tagged length, all 0", timed, kRate, 0, kRate / 2, true, kSilent},
        {"a tagged length, quiet", timed, kRate, 1, kRate / 2, true, kMusic},
        {"a tagged length and a click", timed, kRate, 5600, 500, true, kMusic},
        {"a loop, all 0", looping, 2 * kRate, 0, kRate / 2, true, kSilent},
        {"a loop, quiet", looping, kRate, 1, kRate / 2, true, kMusic},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SilenceWatch watch(c.times, kRate);
        std::vector<int16_t> pcm(c.frames * 2, 0);
        if (!pcm.empty())
            pcm[c.peakFrame * 2 + 1] = c.peak;
        // In blocks, as the decoder hands them over.
        for (size_t at = 0; at < c.frames && watch.open(); at += 1000)
            watch.feed(pcm.data() + at * 2, std::min<size_t>(1000, c.frames - at));
        if (c.ends && watch.open())
            watch.ended();
        EXPECT_FALSE(c.ends && watch.open());
        EXPECT_EQ(watch.verdict(), c.sound);
    }
    // The same click signs the same, whatever quiet follows it; a change within it does not.
    auto signature = [](const std::vector<int16_t>& pcm) {
        SilenceWatch watch(SongTimes{}, kRate);
        watch.feed(pcm.data(), pcm.size() / 2);
        return watch.signature();
    };
    std::vector<int16_t> click(2 * kRate, 0);
    click[1] = 5600;
    std::vector<int16_t> within = click, after = click;
    within[2 * kClick - 1] = 1;
    after[2 * kClick] = 1;
    after.resize(kRate);
    EXPECT_NE(signature(click), signature(within));
    EXPECT_EQ(signature(click), signature(after));
}

// ---- The program run as a user runs it.

// Every file under dir, relative to it, sorted.
std::vector<std::string> treeOf(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != decltype(it)();
         it.increment(ec))
        if (it->is_regular_file())
            names.push_back(it->path().lexically_relative(dir).string());
    std::sort(names.begin(), names.end());
    return names;
}

// What play said it played, in order: "name:song" for every "Playing" line.
std::vector<std::string> playedSongs(const std::string& out) {
    std::vector<std::string> played;
    const std::regex line("Playing (?:.*/)?([^/,]+), song ([0-9]+) of");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator();
         ++it)
        played.push_back((*it)[1].str() + ":" + (*it)[2].str());
    return played;
}

size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class QueueProgram : public QueueFiles {
protected:
    ruxtest::Launch launch(std::vector<std::string> args) const {
        ruxtest::Launch l;
        l.args = std::move(args);
        l.cwd = dir_;
        l.env["XDG_CONFIG_HOME"] = dir_ + "/config";
        l.env["HOME"] = dir_;
        l.env["SDL_AUDIODRIVER"] = "disk";
        l.env["SDL_DISKAUDIOFILE"] = dir_ + "/device.raw";
        return l;
    }
    ruxtest::RunResult run(std::vector<std::string> args) const {
        return ruxtest::run(launch(std::move(args)));
    }
    fs::path at(const std::string& name) const { return fs::path(dir_) / name; }
};

TEST_F(QueueProgram, RenderAQueueOfFilesAndFoldersMirroringTheTree) {
    write("a.nsf", fx::nsf());
    write("music/track10.gbs", fx::gbs());
    write("music/track2.gbs", fx::gbs());
    write("music/sub/deep.gbs", fx::gbs());
    write("music/off.nsf", fx::nsf()); // NSF is off in the settings: the folder scan skips it
    const auto r = run({"render", "a.nsf", "music", "-o", "out", "-j", "1", "--seconds", "0.5"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The folder's tree goes under its name, beside the file named.
    EXPECT_EQ(treeOf(at("out")),
              (std::vector<std::string>{"a.wav", "music/sub/deep.wav", "music/track10.wav",
                                        "music/track2.wav"}));
    // One job takes the files in the queue's order: named first, then the folder's, natural.
    const size_t a = r.out.find("out/a.wav"), deep = r.out.find("out/music/sub/deep.wav"),
                 two = r.out.find("out/music/track2.wav"),
                 ten = r.out.find("out/music/track10.wav");
    ASSERT_NE(ten, std::string::npos) << r.out;
    EXPECT_LT(a, deep);
    EXPECT_LT(deep, two);
    EXPECT_LT(two, ten);
    EXPECT_NE(r.out.find("rendered 4 of 4 files"), std::string::npos) << r.out;
    EXPECT_EQ(readAudio(at("out/music/track2.wav")).frames(), 22050u);
}

// info takes what render and play take, and describes each file once.
TEST_F(QueueProgram, InfoDescribesFoldersAndPlaylistsFileByFile) {
    write("music/track10.gbs", fx::gbs());
    write("music/track2.gbs", fx::gbs());
    write("a.nsf", fx::nsf());
    write("list.m3u", "a.nsf::NSF,1,One\na.nsf::NSF,2,Two\nmissing.gbs\n");
    const auto r = run({"info", "music", "list.m3u"});
    EXPECT_EQ(r.status, 1); // the missing file
    EXPECT_NE(r.err.find("missing.gbs"), std::string::npos) << r.err;
    const size_t two = r.out.find("track2.gbs\n"), ten = r.out.find("track10.gbs\n"),
                 nsf = r.out.find("a.nsf\n");
    ASSERT_NE(nsf, std::string::npos) << r.out;
    EXPECT_LT(two, ten);
    EXPECT_LT(ten, nsf);
    EXPECT_EQ(nsf, r.out.rfind("a.nsf\n")) << r.out;

    write("empty/readme.txt", "nothing here");
    const auto none = run({"info", "empty"});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("nothing to describe"), std::string::npos) << none.err;
}

// Files that differ only in their extension keep their whole names, so neither is lost.
// A folder scan takes only the types the settings turn on, and says once per run which it
// left out and how to turn each on; finding nothing is an error that says why.
TEST_F(QueueProgram, FolderScansNameTheTypesTheyLeaveOut) {
    write("c/a.gbs", fx::gbs());
    write("c/x/one.nsf", fx::nsf());
    write("c/x/two.nsf", fx::nsf());
    write("c/three.nsfe", fx::nsfe());
    write("c/song.spc", fx::spc(1));
    write("c/tune.vgz", zogme::gztest::gzip(fx::vgm()));
    write("c/notes.txt", std::string("not music"));
    const std::string line =
        "ruxplay: folder scans left out 5 files whose types are off in the settings: 2 .nsf and "
        "1 .nsfe (ruxplay settings set SupportExt EnableNSF 1), 1 .spc (ruxplay settings set "
        "SupportExt EnableSPC 1), 1 .vgm (ruxplay settings set SupportExt EnableVGM 1)\n";
    const auto r = run({"render", "c", "-o", "out", "--seconds", "0.2"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, line);
    EXPECT_EQ(treeOf(at("out")), std::vector<std::string>{"a.wav"});
    const auto info = run({"info", "c"});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(info.err, line);

    // Only switched-off types, or nothing at all: an error, not "0 of 0 files".
    write("spc/song.spc", fx::spc(1));
    fs::create_directories(at("empty"));
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::string off = "ruxplay: folder scans left out 1 file whose type is off in the "
                            "settings: 1 .spc (ruxplay settings set SupportExt EnableSPC 1)\n";
    const std::string onlyOff =
        "the folders named hold only files whose types are off in the settings (turn them on as "
        "said above)\n";
    const Case cases[] = {
        {{"render", "spc", "-o", "x"}, off + "ruxplay: nothing to render: " + onlyOff},
        {{"play", "spc"}, off + "ruxplay: nothing to play: " + onlyOff},
        {{"info", "spc"}, off + "ruxplay: nothing to describe: " + onlyOff},
        {{"render", "empty", "-o", "x"},
         "ruxplay: nothing to render: the folders named hold no game-music file\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const auto n = run(c.args);
        EXPECT_EQ(n.status, 1);
        EXPECT_EQ(n.err, c.err);
        EXPECT_EQ(n.out, "");
    }
    EXPECT_FALSE(fs::exists(at("x")));
    // Turned on, the type is taken and nothing is said.
    ASSERT_EQ(run({"settings", "set", "SupportExt", "EnableSPC", "1"}).status, 0);
    const auto on = run({"render", "spc", "-o", "y", "--seconds", "0.2"});
    ASSERT_EQ(on.status, 0) << on.err;
    EXPECT_EQ(on.err, "");
    EXPECT_EQ(treeOf(at("y")), std::vector<std::string>{"song.wav"});
}

TEST_F(QueueProgram, RenderKeepsFilesOfOneStemApart) {
    write("music/x.nsf", fx::nsf());
    write("music/x.gbs", fx::gbs());
    write("music/y.gbs", fx::gbs());
    const auto r = run(
        {"render", "music/x.nsf", "music/x.gbs", "music/y.gbs", "-o", "out", "--seconds", "0.5"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(treeOf(at("out")), (std::vector<std::string>{"x.gbs.wav", "x.nsf.wav", "y.wav"}));
}

// Inputs of one name, and a folder beside an album of the same name, are all rendered,
// whatever the number of jobs, with the same names every time; a file that exists is kept.
TEST_F(QueueProgram, InputsSharingNamesAreAllRenderedAndNothingIsReplaced) {
    write("a/music/x.gbs", fx::gbs());
    write("a/music/y.gbs", fx::gbs());
    write("b/music/x.gbs", fx::gbs());
    write("c/x.gbs", fx::gbs());
    write("d/x.gbs", fx::gbs());
    write("x/z.gbs", fx::gbs());
    const std::vector<std::string> inputs = {"a/music", "b/music", "c/x.gbs", "d/x.gbs"};
    const std::vector<std::string> tree = {"music",       "music-2", "music-2/x.wav", "music/x.wav",
                                           "music/y.wav", "x-2.wav", "x.wav"};
    for (const char* jobs : {"1", "8"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        const std::string out = std::string("out") + jobs;
        std::vector<std::string> args = {"render", "-j", jobs, "-o", out, "--seconds", "0.2"};
        args.insert(args.end(), inputs.begin(), inputs.end());
        const auto r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("rendered 5 of 5 files: 5 songs"), std::string::npos) << r.out;
        std::vector<std::string> all;
        for (const auto& e : fs::recursive_directory_iterator(at(out)))
            all.push_back(e.path().lexically_relative(at(out)).string());
        std::sort(all.begin(), all.end());
        EXPECT_EQ(all, tree);

        // Again, with one of the outputs there already: it stays, the rest are refused too.
        fs::remove_all(at(out));
        write(out + "/music-2/x.wav", "keep");
        const auto again = run(args);
        EXPECT_EQ(again.status, 1);
        EXPECT_NE(again.out.find("rendered 4 of 5 files"), std::string::npos) << again.out;
        EXPECT_NE(again.out.find("music-2/x.wav: exists; pass -y"), std::string::npos) << again.out;
        std::ifstream kept(at(out + "/music-2/x.wav"));
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep");
    }
    // An album is a folder, kept apart from the folder of that name beside it.
    const auto albums =
        run({"render", "x", "c/x.gbs", "--all-songs", "-o", "albums", "--seconds", "0.2"});
    EXPECT_EQ(albums.status, 0) << albums.err;
    EXPECT_EQ(treeOf(at("albums")), (std::vector<std::string>{"x-2/01 - x.wav", "x/z/01 - z.wav"}));
}

// A playlist's track and a plain line whose file is named like that track meet at one name:
// the first written stays, without -y and with it (which replaces only what the run did not
// write).
TEST_F(QueueProgram, TwoFilesOfOneNameInARunNeverReplaceEachOther) {
    write("a.nsf", fx::nsf());
    write("01 - One.gbs", fx::gbs());
    write("list.m3u", "a.nsf::NSF,1,One,0:01\n01 - One.gbs\n");
    for (const bool overwrite : {false, true}) {
        SCOPED_TRACE(overwrite ? "-y" : "no -y");
        std::error_code ec;
        fs::remove(at("out/list/01 - One.wav"), ec);
        std::vector<std::string> args = {"render", "list.m3u",         "-j", "1",      "-o",
                                         "out",    "--default-length", "2",  "--fade", "0"};
        if (overwrite)
            args.push_back("-y");
        const auto r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find(overwrite ? "01 - One.wav: written by this run already; not replaced"
                                       : "01 - One.wav: exists; pass -y"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(readAudio(at("out/list/01 - One.wav")).frames(), 44100u);
    }
    // What was there before the run is replaced with -y.
    write("out/list/01 - One.wav", "old");
    const auto again = run({"render", "list.m3u", "-j", "1", "-o", "out", "--default-length", "2",
                            "--fade", "0", "-y"});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(readAudio(at("out/list/01 - One.wav")).frames(), 44100u) << again.out << again.err;
}

// Two runs into one folder at once: every file is written by one of them, the other says it
// exists, and nothing is written twice.
TEST_F(QueueProgram, TwoRunsAtOnceNeverReplaceEachOthersFiles) {
    for (int i = 0; i < 8; ++i)
        write("music/t" + std::to_string(i) + ".gbs", fx::gbs());
    const std::vector<std::string> args = {"render", "music", "-o",        "out",
                                           "-j",     "4",     "--seconds", "20"};
    ruxtest::Running first(launch(args)), second(launch(args));
    const ruxtest::RunResult a = first.finish(), b = second.finish();
    auto rendered = [](const std::string& out) {
        const size_t at = out.find("rendered ");
        return at == std::string::npos ? -1 : std::stoi(out.substr(at + 9));
    };
    EXPECT_EQ(rendered(a.out) + rendered(b.out), 8) << a.out << b.out;
    auto exists = [](const std::string& out) {
        size_t n = 0;
        for (size_t at = 0; (at = out.find("exists; pass -y", at)) != std::string::npos; ++at)
            ++n;
        return n;
    };
    EXPECT_EQ(exists(a.err) + exists(b.err), 8u) << a.err << b.err;
    EXPECT_EQ(treeOf(at("out")).size(), 8u);
    for (const std::string& name : treeOf(at("out")))
        EXPECT_EQ(readAudio(at("out/" + name)).frames(), 20 * 44100u) << name;
}

TEST_F(QueueProgram, RenderPlaylistsWithTheirTitlesAndTimes) {
    write("songs/a.nsf", fx::nsf());
    write("songs/tune.gbs", fx::gbs());
    write("list.m3u8", "\xEF\xBB\xBF#EXTM3U\r\n"
                       "#EXTINF:-1,ignored\r\n"
                       "songs/a.nsf::NSF,2,Second Song,0:02,,1\r\n"
                       "songs/a.nsf::NSF,$00,First\\, really,3,,0\r\n"
                       "songs/gone.nsf\r\n"
                       "songs/tune.gbs\r\n"
                       "songs/noise.gbs\r\n");
    write("songs/noise.gbs", std::string(4096, 'Z'));
    const auto timed = run({"render", "list.m3u8", "-o", "timed", "-j", "1"});
    EXPECT_EQ(timed.status, 1) << timed.err; // the missing file
    EXPECT_EQ(occurrences(timed.err, "list.m3u8:5: songs/gone.nsf: no such file"), 1u) << timed.err;
    // A file that fails is named with the playlist's line.
    EXPECT_NE(timed.err.find("ruxplay: list.m3u8:7: songs/noise.gbs: "), std::string::npos)
        << timed.err;
    EXPECT_NE(timed.out.find("failed: list.m3u8:5: songs/gone.nsf: no such file"),
              std::string::npos)
        << timed.out;
    EXPECT_EQ(treeOf(at("timed")),
              (std::vector<std::string>{"list/01 - Second Song.wav", "list/02 - First, really.wav",
                                        "list/tune.wav"}));

    // The playlist's song and times are those of the song rendered directly.
    const Audio second = readAudio(at("timed/list/01 - Second Song.wav"));
    EXPECT_EQ(second.title(), "Second Song");
    ASSERT_TRUE(run({"render", "songs/a.nsf", "-s", "2", "--seconds", "3", "--fade", "1", "-o",
                     "direct2.wav"})
                    .status == 0);
    const Audio direct2 = readAudio(at("direct2.wav"));
    EXPECT_EQ(second.frames(), 3u * 44100);
    EXPECT_TRUE(second.samples == direct2.samples) << "not song 2 as -s 2 renders it";

    const Audio first = readAudio(at("timed/list/02 - First, really.wav"));
    EXPECT_EQ(first.title(), "First, really");
    ASSERT_TRUE(
        run({"render", "songs/a.nsf", "-s", "1", "--seconds", "3", "-o", "direct1.wav"}).status ==
        0);
    EXPECT_TRUE(first.samples == readAudio(at("direct1.wav")).samples) << "not song 1";

    // The plain line keeps the file's own tags and play time (2:30 and an 8 s fade); the
    // playlist's songs keep the file's other tags beside their own title.
    const Audio tune = readAudio(at("timed/list/tune.wav"));
    EXPECT_EQ(tune.title(), "");
    EXPECT_EQ(tune.album(), fx::kGbsTitle);
    EXPECT_EQ(second.album(), fx::kNsfTitle);
    EXPECT_EQ(tune.frames(), 158u * 44100);
}

// A FLAC file's Vorbis comment, "" when it has none of that name.
std::string flacTag(const fs::path& path, const std::string& name) {
    FLAC__StreamMetadata* tags = nullptr;
    if (!FLAC__metadata_get_tags(path.c_str(), &tags))
        return "";
    std::string value;
    const int at = FLAC__metadata_object_vorbiscomment_find_entry_from(tags, 0, name.c_str());
    if (at >= 0) {
        const auto& entry = tags->data.vorbis_comment.comments[at];
        const std::string text(reinterpret_cast<const char*>(entry.entry), entry.length);
        value = text.substr(text.find('=') + 1);
    }
    FLAC__metadata_object_delete(tags);
    return value;
}

// game.m3u beside game.nsf, as game-music sets ship it, gives the file's songs their titles,
// times, order and track numbers, in play, render and info alike.
TEST_F(QueueProgram, ThePlaylistBesideAFileGivesItsTitlesTimesAndOrder) {
    write("game.nsf", fx::nsf());
    write("game.m3u", "#EXTM3U\n"
                      "game.nsf::NSF,3,Third,0:01,,0\n"
                      "elsewhere.nsf::NSF,2,Another file's\n"
                      "game.nsf::NSF,1,First,0:02,,0.5\n");
    const auto album =
        run({"render", "game.nsf", "--all-songs", "-o", "album", "--format", "flac"});
    ASSERT_EQ(album.status, 0) << album.err;
    EXPECT_EQ(treeOf(at("album")),
              (std::vector<std::string>{"01 - Third.flac", "02 - First.flac"}));
    EXPECT_EQ(flacTag(at("album/01 - Third.flac"), "TRACKNUMBER"), "1");
    EXPECT_EQ(flacTag(at("album/01 - Third.flac"), "TRACKTOTAL"), "2");
    EXPECT_EQ(flacTag(at("album/02 - First.flac"), "TRACKNUMBER"), "2");
    EXPECT_EQ(flacTag(at("album/02 - First.flac"), "TITLE"), "First");
    const Audio first = readAudio(at("album/02 - First.flac"));
    ASSERT_EQ(run({"render", "game.nsf", "-s", "1", "--seconds", "2.5", "--fade", "0.5", "-o",
                   "direct.wav", "--no-playlist"})
                  .status,
              0);
    EXPECT_EQ(first.frames(), 110250u);
    EXPECT_TRUE(first.samples == readAudio(at("direct.wav")).samples)
        << "not song 1 with its times";
    // One song without -s is the playlist's first.
    const auto one = run({"render", "game.nsf", "-o", "one.wav"});
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_NE(one.out.find("one.wav: song 3 (Third), 0:01.000"), std::string::npos) << one.out;

    const auto plain = run({"render", "game.nsf", "--all-songs", "-o", "plain", "--no-playlist"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(treeOf(at("plain")).size(), 3u);

    // Songs -s picks keep their numbers, the playlist's titles and times still theirs.
    const auto ranged = run({"render", "game.nsf", "-s", "1-3", "-o", "ranged"});
    ASSERT_EQ(ranged.status, 0) << ranged.err;
    EXPECT_EQ(treeOf(at("ranged")),
              (std::vector<std::string>{"01 - First.wav", "02 - game.wav", "03 - Third.wav"}));
    EXPECT_EQ(readAudio(at("ranged/03 - Third.wav")).frames(), 44100u);

    // A song the playlist lists is named: never left out as a silent slot.
    write("set.hes", fx::hes(2));
    write("set.m3u", "set.hes::HES,$00,Intro,0:01\nset.hes::HES,$04,Unused slot,0:01\n");
    const auto slots = run({"render", "set.hes", "--all-songs", "-o", "slots"});
    ASSERT_EQ(slots.status, 0) << slots.err;
    EXPECT_EQ(treeOf(at("slots")),
              (std::vector<std::string>{"01 - Intro.wav", "02 - Unused slot.wav"}));
    EXPECT_EQ(slots.err.find("silent"), std::string::npos) << slots.err;

    // A playlist named: its tracks numbered by their place in it, not by the songs' numbers.
    write("list.m3u", "game.nsf::NSF,3,C\ngame.nsf::NSF,2,B\n");
    const auto listed =
        run({"render", "list.m3u", "-o", "listed", "--format", "flac", "--seconds", "0.2"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(flacTag(at("listed/list/02 - B.flac"), "TRACKNUMBER"), "2");
    EXPECT_EQ(flacTag(at("listed/list/02 - B.flac"), "TRACKTOTAL"), "2");

    ruxtest::Launch quick = launch({"play", "game.nsf"});
    quick.env["SDL_DISKAUDIODELAY"] = "0"; // no need to wait in real time here
    const auto played = ruxtest::run(quick);
    ASSERT_EQ(played.status, 0) << played.err;
    EXPECT_EQ(playedSongs(played.out), (std::vector<std::string>{"game.nsf:3", "game.nsf:1"}));
    EXPECT_NE(played.out.find("song 3 of 3: Third (0:01)"), std::string::npos) << played.out;

    const auto info = run({"info", "game.nsf"});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("  playlist   game.m3u (2 of 3 songs, in its order"), std::string::npos)
        << info.out;
    EXPECT_NE(info.out.find("  song 3\n    track      1 of 2\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("plays      0:02.500 (as the playlist gives, ending in a 0:00.500 "
                            "fade)\n    title      First\n"),
              std::string::npos)
        << info.out;
    EXPECT_LT(info.out.find("  song 3\n"), info.out.find("  song 1\n"));
    const auto unlisted = run({"info", "game.nsf", "--no-playlist"});
    EXPECT_EQ(unlisted.out.find("playlist"), std::string::npos) << unlisted.out;
    EXPECT_NE(unlisted.out.find("  song 2\n"), std::string::npos) << unlisted.out;
    const auto ofList = run({"info", "list.m3u"});
    EXPECT_NE(ofList.out.find("  song 2\n    track      2 of 2\n"), std::string::npos)
        << ofList.out;
    EXPECT_NE(ofList.out.find("    title      B\n"), std::string::npos) << ofList.out;
}

// Beyond a few songs, info gives each song one line of a table.
TEST_F(QueueProgram, InfoOfAManySongFileIsATable) {
    write("many.nsf", fx::nsf(40));
    const auto r = run({"info", "many.nsf"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("  song  duration   loop       fade       plays      how"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\n    40  unknown    unknown    unknown    2:38.000   length unknown + "
                         "fade\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(occurrences(r.out, "2:38.000   length unknown + fade\n"), 40u) << r.out;
    EXPECT_EQ(r.out.find("    duration"), std::string::npos) << r.out;
}

TEST_F(QueueProgram, CommandLineTimesStayOverThePlaylists) {
    write("a.nsf", fx::nsf());
    write("list.m3u", "a.nsf::NSF,2,Two,0:10,,2\n");
    const auto r = run({"render", "list.m3u", "-o", "out", "--seconds", "0.5"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Audio two = readAudio(at("out/list/01 - Two.wav"));
    EXPECT_EQ(two.title(), "Two");
    // Neither the playlist's length nor its fade: the song exactly as --seconds plays it.
    ASSERT_EQ(run({"render", "a.nsf", "-s", "2", "--seconds", "0.5", "-o", "d.wav"}).status, 0);
    EXPECT_EQ(two.frames(), 22050u);
    EXPECT_TRUE(two.samples == readAudio(at("d.wav")).samples);
}

TEST_F(QueueProgram, StandardOutputTakesOneSongOfOneFile) {
    write("a.nsf", fx::nsf());
    write("list.m3u", "a.nsf::NSF,2,Two\n");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"render", "list.m3u", "-o", "-"},
          std::vector<std::string>{"render", "a.nsf", "-s", "1-2", "-o", "-"}}) {
        SCOPED_TRACE(args[1] + " " + args[2]);
        const auto r = run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("streams one song"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(fs::exists(at("-")));
}

// Unused slots play nothing (Quiet) or the driver's start-up click, the same in every one of
// them, and then nothing (Click), as real HES and KSS sets do.
TEST_F(QueueProgram, SilentSlotsAreLeftOutInOneLineUnlessKept) {
    write("set.hes", fx::hes(3));
    write("set.kss", fx::kss(3));
    write("click.hes", fx::hes(3, fx::UnusedSlot::Click));
    write("click.kss", fx::kss(3, fx::UnusedSlot::Click));
    const std::string quiet = ": 253 silent songs left out (4-256); --keep-silent keeps them\n";
    const std::string clicks = ": 253 silent songs left out (4-256; all the same start-up "
                               "click, unused slots); --keep-silent keeps them\n";
    for (const char* file : {"set.hes", "set.kss", "click.hes", "click.kss"}) {
        SCOPED_TRACE(file);
        const std::string out = std::string("out-") + file;
        const auto r = run({"render", file, "--all-songs", "-o", out, "--seconds", "0.5"});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string stem = fs::path(file).stem().string();
        EXPECT_EQ(treeOf(at(out)),
                  (std::vector<std::string>{"001 - " + stem + ".wav", "002 - " + stem + ".wav",
                                            "003 - " + stem + ".wav"}));
        EXPECT_EQ(r.err, "ruxplay: " + std::string(file) + (stem == "click" ? clicks : quiet));

        const std::string kept = std::string("kept-") + file;
        const auto k =
            run({"render", file, "--all-songs", "-o", kept, "--seconds", "0.5", "--keep-silent"});
        ASSERT_EQ(k.status, 0) << k.err;
        EXPECT_EQ(treeOf(at(kept)).size(), 256u);
        EXPECT_EQ(k.err, "");
    }
    // A range goes through several songs and leaves them out too, a click as soon as enough
    // songs further on share it.
    for (const char* file : {"set.hes", "click.hes"}) {
        SCOPED_TRACE(file);
        const std::string out = std::string("range-") + file;
        const auto range = run({"render", file, "-s", "2-5", "-o", out, "--seconds", "0.5"});
        ASSERT_EQ(range.status, 0) << range.err;
        EXPECT_EQ(treeOf(at(out)).size(), 2u);
        EXPECT_NE(range.err.find("2 silent songs left out (4-5"), std::string::npos) << range.err;
    }
    // One song named that is silent is refused and says why.
    const auto one = run({"render", "set.hes", "-s", "9", "-o", "nine.wav", "--seconds", "0.5"});
    EXPECT_EQ(one.status, 1);
    EXPECT_EQ(one.err, "ruxplay: set.hes: song 9 is silent (libgme ended it after 0:01.022 "
                       "without a sound); nothing written (--keep-silent writes it)\n");
    EXPECT_FALSE(fs::exists(at("nine.wav")));
    // One that is only the click is written: it was asked for.
    const auto click = run({"render", "click.kss", "-s", "9", "-o", "click.wav"});
    ASSERT_EQ(click.status, 0) << click.err;
    EXPECT_EQ(click.err, "");
    EXPECT_TRUE(fs::exists(at("click.wav")));
    const auto keep = run({"render", "set.hes", "-s", "9", "-o", "nine.wav", "--seconds", "0.5",
                           "-y", "--keep-silent"});
    ASSERT_EQ(keep.status, 0) << keep.err;
    EXPECT_TRUE(fs::exists(at("nine.wav")));

    // In a batch too, and a file with nothing but silence writes nothing, which is no success.
    write("empty.kss", fx::kss(0));
    const auto batch = run({"render", "set.hes", "empty.kss", "-o", "batch", "--seconds", "0.5"});
    EXPECT_EQ(batch.status, 1) << batch.err;
    EXPECT_NE(batch.out.find("rendered 1 of 2 files: 1 song, 0:00.500 of audio, 1 song left out "
                             "(1 silent), 1 file with nothing written, 0 failures\n  nothing "
                             "written: empty.kss\n"),
              std::string::npos)
        << batch.out;
    EXPECT_EQ(treeOf(at("batch")), std::vector<std::string>{"set.wav"});
    EXPECT_NE(batch.err.find("empty.kss: the one song asked for is silent (unused slots, or a "
                             "driver that never starts a sound); --keep-silent renders it"),
              std::string::npos)
        << batch.err;
}

// Songs that play only digital silence for a reason in the file are refused or left out with
// that reason, and count as not rendered: a KSS for the FM unit libgme does not emulate, an
// SPC whose driver never starts (libgme ends it after 2 s of 0, with a length tag or without).
TEST_F(QueueProgram, SilenceThatTheFileExplainsIsRefusedWithItsReason) {
    write("fm.kss", fx::kssFm());
    write("idle.spc", fx::spcDelayed(0, 255, 255));    // the tone would start after 97 s
    write("tagged.spc", fx::spcDelayed(30, 255, 255)); // the same with a 30 s length tag
    write("a.nsf", fx::nsf());
    const std::string fm = "the file flags the FM unit (FMPAC / MSX-MUSIC), which libgme does "
                           "not emulate";
    const std::string note = "ruxplay: note: fm.kss: flags the FM unit (FMPAC / MSX-MUSIC), which "
                             "libgme does not emulate: that part is silent\n";

    const auto one = run({"render", "fm.kss", "-o", "fm.wav"});
    EXPECT_EQ(one.status, 1);
    EXPECT_EQ(one.err, note +
                           "ruxplay: fm.kss: song 1 is silent (libgme ended it after 0:01.022 "
                           "without a sound): " +
                           fm + "; nothing written (--keep-silent writes it)\n");
    EXPECT_FALSE(fs::exists(at("fm.wav")));
    const auto all = run({"render", "fm.kss", "--all-songs", "-o", "fm"});
    EXPECT_EQ(all.status, 1);
    EXPECT_EQ(all.err, "ruxplay: fm.kss: all 256 songs asked for are silent: " + fm +
                           "; --keep-silent renders them\nruxplay: fm.kss: nothing written\n");
    EXPECT_TRUE(treeOf(at("fm")).empty());
    const auto info = run({"info", "fm.kss"});
    EXPECT_NE(info.out.find("  note       flags the FM unit (FMPAC / MSX-MUSIC), which libgme "
                            "does not emulate: that part is silent\n"),
              std::string::npos)
        << info.out;

    for (const char* spc : {"idle.spc", "tagged.spc"}) {
        SCOPED_TRACE(spc);
        const auto r = run({"render", spc, "-o", "spc.wav"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "ruxplay: " + std::string(spc) +
                             ": song 1 is silent (libgme ended it after 0:02.043 without a "
                             "sound): the SPC's driver never starts a sound (a snapshot taken "
                             "before the game asked for a song); nothing written (--keep-silent "
                             "writes it)\n");
        EXPECT_FALSE(fs::exists(at("spc.wav")));
    }

    // In a batch, each is a file not rendered; the summary counts it so and the exit says so.
    const auto batch =
        run({"render", "fm.kss", "idle.spc", "a.nsf", "-o", "b", "-j", "1", "--seconds", "0.5"});
    EXPECT_EQ(batch.status, 1);
    EXPECT_EQ(treeOf(at("b")), std::vector<std::string>{"a.wav"});
    EXPECT_NE(batch.out.find("rendered 1 of 3 files: 1 song, 0:00.500 of audio, 2 songs left out "
                             "(2 silent), 2 files with nothing written, 0 failures\n  nothing "
                             "written: fm.kss\n  nothing written: idle.spc\n"),
              std::string::npos)
        << batch.out;
    EXPECT_NE(batch.err.find("ruxplay: fm.kss: the one song asked for is silent: " + fm),
              std::string::npos)
        << batch.err;
    EXPECT_NE(batch.err.find("ruxplay: idle.spc: the one song asked for is silent: the SPC's "
                             "driver never starts a sound"),
              std::string::npos)
        << batch.err;

    // play leaves them out in one line, and with nothing played says so in its status.
    const auto play = run({"play", "fm.kss", "-s", "1-3"});
    EXPECT_EQ(play.status, 1);
    EXPECT_NE(play.err.find("fm.kss: 3 silent songs left out (1-3; " + fm + ")"), std::string::npos)
        << play.err;
}

// A click alone is no reason to leave a song out: a short sound effect may be no more. Only
// the same click in enough songs of the file makes them unused slots.
TEST_F(QueueProgram, AClickInFewSongsIsKept) {
    write("few.hes", fx::hes(253, fx::UnusedSlot::Click)); // 3 unused slots
    const auto r = run({"render", "few.hes", "-s", "250-256", "-o", "few", "--seconds", "0.5"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(treeOf(at("few")).size(), 7u);
    EXPECT_EQ(r.err, "");
    write("more.hes", fx::hes(252, fx::UnusedSlot::Click)); // 4 unused slots
    const auto m = run({"render", "more.hes", "-s", "250-256", "-o", "more", "--seconds", "0.5"});
    ASSERT_EQ(m.status, 0) << m.err;
    EXPECT_EQ(treeOf(at("more")).size(), 3u);
    EXPECT_NE(m.err.find("4 silent songs left out (253-256; all the same start-up click"),
              std::string::npos)
        << m.err;
}

TEST_F(QueueProgram, RealShortSongsAreNoSilentSlots) {
    const fs::path corpus = ZOGME_CORPUS_DIR;
    const fs::path sfx = corpus / "nsf" / "novathesquirrel_puzzle_sfx.nsf";
    const fs::path pently = corpus / "nsf" / "pently_demo.nsf";
    if (!fs::exists(sfx) || !fs::exists(pently))
        GTEST_SKIP() << "no corpus at " << corpus;
    const auto r = run({"render", sfx.string(), pently.string(), "--all-songs", "-o", "out"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("silent"), std::string::npos) << r.err;
    EXPECT_EQ(treeOf(at("out/novathesquirrel_puzzle_sfx")).size(), 8u);
    EXPECT_EQ(treeOf(at("out/pently_demo")).size(), 21u);
}

TEST_F(QueueProgram, PlayGoesThroughTheQueueSongBySong) {
    write("a.nsf", fx::nsf());
    write("tune.gbs", fx::gbs());
    write("set.hes", fx::hes(2));
    write("list.m3u", "a.nsf::NSF,3,Third\n");
    const auto r = run({"play", "a.nsf", "tune.gbs", "set.hes", "list.m3u", "--seconds", "0.2"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(playedSongs(r.out),
              (std::vector<std::string>{"a.nsf:1", "a.nsf:2", "a.nsf:3", "tune.gbs:1", "set.hes:1",
                                        "set.hes:2", "a.nsf:3"}));
    EXPECT_NE(r.out.find("song 3 of 3: Third"), std::string::npos) << r.out;
    // The device took the last song's PCM (the disk driver's file holds every song played,
    // one device serving the whole queue), sample for sample as render writes it.
    ASSERT_EQ(run({"render", "a.nsf", "-s", "3", "--seconds", "0.2", "-o", "third.wav"}).status, 0);
    const Audio third = readAudio(at("third.wav"));
    ASSERT_EQ(third.frames(), 8820u);
    std::ifstream raw(at("device.raw"), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(raw)), {});
    std::vector<int16_t> device(bytes.size() / 2);
    std::memcpy(device.data(), bytes.data(), device.size() * 2);
    EXPECT_NE(std::search(device.begin(), device.end(), third.samples.begin(), third.samples.end()),
              device.end())
        << "the device got other PCM than song 3";
    EXPECT_EQ(r.err, "ruxplay: set.hes: 254 silent songs left out (3-256); --keep-silent keeps "
                     "them\n");

    const auto kept = run({"play", "set.hes", "-s", "1-3", "--seconds", "0.2", "--keep-silent"});
    ASSERT_EQ(kept.status, 0) << kept.err;
    EXPECT_EQ(playedSongs(kept.out),
              (std::vector<std::string>{"set.hes:1", "set.hes:2", "set.hes:3"}));

    // A folder with nothing to play is one line.
    fs::create_directories(at("empty"));
    const auto none = run({"play", "empty"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "ruxplay: nothing to play: the folders named hold no game-music file\n");

    // Songs past a file's count are noted, the rest plays.
    const auto past = run({"play", "tune.gbs", "a.nsf", "-s", "2-4", "--seconds", "0.2"});
    ASSERT_EQ(past.status, 0) << past.err;
    EXPECT_EQ(playedSongs(past.out), (std::vector<std::string>{"a.nsf:2", "a.nsf:3"}));
    EXPECT_NE(past.err.find("tune.gbs: songs 2-4 are out of range (the file has 1 song)"),
              std::string::npos)
        << past.err;
    EXPECT_NE(past.err.find("a.nsf: song 4 is out of range (the file has 3 songs)"),
              std::string::npos)
        << past.err;
}

// Opening a FIFO waits for a writer and a device may never end: each is refused at once, in
// one line, wherever it is named, and the rest goes on.
TEST_F(QueueProgram, FifosAndDevicesAreRefusedAtOnce) {
    write("tune.gbs", fx::gbs());
    ASSERT_EQ(mkfifo(at("held.nsf").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(at("held.m3u").c_str(), 0600), 0);
    write("list.m3u", "held.nsf\ntune.gbs\n");
    struct Case {
        std::vector<std::string> args;
        const char* says;
        const char* didTheRest; // in stdout
    };
    const Case cases[] = {
        {{"info", "held.nsf", "tune.gbs"},
         "ruxplay: held.nsf: not a regular file (a FIFO)\n",
         "tune.gbs\n"},
        {{"render", "held.nsf", "-o", "one.wav"},
         "ruxplay: held.nsf: not a regular file (a FIFO)\n",
         nullptr},
        {{"render", "held.nsf", "tune.gbs", "-o", "out", "-j", "2", "--seconds", "0.2"},
         "held.nsf: not a regular file (a FIFO)",
         "out/tune.wav"},
        {{"play", "held.nsf", "tune.gbs", "--seconds", "0.2"},
         "ruxplay: held.nsf: not a regular file (a FIFO)\n",
         "Playing tune.gbs"},
        {{"info", "list.m3u"},
         "list.m3u:1: held.nsf: not a regular file (a FIFO); left out",
         "tune.gbs\n"},
        {{"render", "list.m3u", "-o", "batch", "--seconds", "0.2"},
         "list.m3u:1: held.nsf: not a regular file (a FIFO); left out",
         "list/tune.wav"},
        {{"play", "list.m3u", "--seconds", "0.2"},
         "list.m3u:1: held.nsf: not a regular file (a FIFO); left out",
         "Playing "},
        {{"info", "held.m3u", "tune.gbs"},
         "cannot read the playlist held.m3u: not a regular file (a FIFO)",
         "tune.gbs\n"},
        {{"info", "/dev/zero"},
         "ruxplay: /dev/zero: not a regular file (a character device)\n",
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        ruxtest::Launch l = launch(c.args);
        l.timeoutMs = 20000;
        const auto r = ruxtest::run(l);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(occurrences(r.err, "not a regular file"), 1u) << r.err;
        if (c.didTheRest != nullptr) {
            EXPECT_NE(r.out.find(c.didTheRest), std::string::npos) << r.out;
        }
    }
    EXPECT_TRUE(fs::exists(at("out/tune.wav")));
    EXPECT_FALSE(fs::exists(at("one.wav")));
}

// Song after song and file after file reach the device back to back: the disk driver, at
// its real-time pace, gets the songs' PCM as render writes it with not one frame between,
// also past the 254 silent slots of a HES set, told apart while its songs play, and with the
// decoders held up for 0.4 s in a song's last second, as a busy machine may.
TEST_F(QueueProgram, PlayIsGapless) {
    write("set.hes", fx::hes(2));
    write("tune.gbs", fx::gbs());
    ruxtest::Running playing(launch({"play", "set.hes", "tune.gbs", "--seconds", "2"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    const std::vector<pid_t> decoders = ruxtest::childrenOf(playing.pid());
    for (const pid_t decoder : decoders)
        kill(decoder, SIGSTOP);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    for (const pid_t decoder : decoders)
        kill(decoder, SIGCONT);
    const auto r = playing.finish();
    ASSERT_FALSE(decoders.empty());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::pair<std::string, std::string>> songs = {
        {"set.hes", "1"}, {"set.hes", "2"}, {"tune.gbs", "1"}};
    std::vector<std::string> played;
    for (const auto& [file, song] : songs)
        played.push_back(file + ":" + song);
    ASSERT_EQ(playedSongs(r.out), played);
    EXPECT_NE(r.err.find("set.hes: 254 silent songs left out (3-256)"), std::string::npos) << r.err;
    std::ifstream raw(at("device.raw"), std::ios::binary);
    const std::string device((std::istreambuf_iterator<char>(raw)), {});
    size_t end = std::string::npos; // where the song before ended on the device
    for (const auto& [file, song] : songs) {
        const auto pcm =
            run({"render", file, "-s", song, "--seconds", "2", "--format", "raw", "-o", "-"});
        ASSERT_EQ(pcm.status, 0) << pcm.err;
        ASSERT_EQ(pcm.out.size(), 88200u * 4);
        const size_t start = device.find(pcm.out, end == std::string::npos ? 0 : end);
        ASSERT_NE(start, std::string::npos)
            << file << ":" << song << " never reached the device whole";
        if (end != std::string::npos) {
            EXPECT_EQ((start - end) / 4, 0u)
                << "frames between the song before and " << file << ":" << song;
        }
        end = start + pcm.out.size();
    }
}

TEST_F(QueueProgram, ShuffleIsSeededAndRepeatGoesOn) {
    write("a.nsf", fx::nsf(4));
    write("b.nsf", fx::nsf(4));
    const std::vector<std::string> args = {"play",   "a.nsf", "b.nsf",     "--shuffle",
                                           "--seed", "12345", "--seconds", "0.05"};
    const auto one = run(args), two = run(args);
    ASSERT_EQ(one.status, 0) << one.err;
    const auto order = playedSongs(one.out);
    EXPECT_EQ(order, playedSongs(two.out));
    std::vector<std::string> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::string>{"a.nsf:1", "a.nsf:2", "a.nsf:3", "a.nsf:4",
                                                "b.nsf:1", "b.nsf:2", "b.nsf:3", "b.nsf:4"}));
    EXPECT_NE(order, (std::vector<std::string>{"a.nsf:1", "a.nsf:2", "a.nsf:3", "a.nsf:4",
                                               "b.nsf:1", "b.nsf:2", "b.nsf:3", "b.nsf:4"}));

    // --repeat plays the queue again until stopped.
    ruxtest::Running repeating(
        launch({"play", "a.nsf", "-s", "1", "--repeat", "--seconds", "0.05"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    repeating.signal(SIGINT);
    const auto stopped = repeating.finish();
    EXPECT_EQ(stopped.status, 130);
    EXPECT_GE(playedSongs(stopped.out).size(), 3u) << stopped.out;
}

} // namespace
