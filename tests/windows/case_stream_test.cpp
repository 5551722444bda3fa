// The comparer of two render runs: identical runs pass, and the first difference of any kind is
// found and named by source, case and, for PCM, its exact song frame.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CaseStream.h"

using zogme::cases::CaseWriter;
using zogme::cases::compareCaseStreams;
using zogme::cases::CompareResult;

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// 40000 frames: more than one of the comparer's blocks, each frame different.
std::vector<int16_t> tone(size_t frames) {
    std::vector<int16_t> pcm(frames * 2);
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<int16_t>((i * 7919) % 65536 - 32768);
    return pcm;
}

struct Recorded {
    std::string tag = "tag title -1 -1 Song";
    std::vector<int16_t> seekPcm = tone(40000);
    bool ended = true;
    std::function<void(CaseWriter&)> alter;
};

// Two sources of two cases each, as the runner writes them.
File write(const Recorded& run) {
    File f(std::tmpfile());
    CaseWriter w(f.get());
    if (run.alter)
        run.alter(w);
    w.source("fixture/nsf");
    w.line("songs 3");
    w.caseName("song 1");
    w.line("media size 100 song 1/3 rate 44100");
    w.line(run.tag);
    w.pcm(0, tone(1000));
    w.caseName("song 1 after a seek");
    w.line("seek 100000 reached 100000");
    w.pcm(100000, run.seekPcm);
    w.source("corpus/vgm/x.vgm.gz");
    w.line("songs 1");
    w.caseName("song 1");
    w.pcm(0, tone(5));
    if (run.ended)
        w.end();
    else
        std::fflush(f.get());
    std::rewind(f.get());
    return f;
}

CompareResult compare(const Recorded& a, const Recorded& b) {
    File fa = write(a), fb = write(b);
    return compareCaseStreams(fa.get(), fb.get(), "linux", "windows");
}

} // namespace

TEST(CaseStream, IdenticalRunsPass) {
    const CompareResult r = compare(Recorded(), Recorded());
    EXPECT_TRUE(r.same) << r.difference;
    EXPECT_EQ(r.sources, 2u);
    EXPECT_EQ(r.cases, 3u);
    EXPECT_EQ(r.frames, 1000u + 40000u + 5u);
}

TEST(CaseStream, OneSampleChangeIsNamedWithItsFrame) {
    // Frame 100000 + 20000 is in the comparer's second block; the right channel changes.
    Recorded changed;
    changed.seekPcm[20000 * 2 + 1] += 1;
    const int16_t left = changed.seekPcm[40000], right = changed.seekPcm[40001];
    const CompareResult r = compare(Recorded(), changed);
    EXPECT_FALSE(r.same);
    EXPECT_EQ(r.difference, "fixture/nsf, song 1 after a seek, frame 120000: linux (" +
                                std::to_string(left) + ", " + std::to_string(right - 1) +
                                "), windows (" + std::to_string(left) + ", " +
                                std::to_string(right) + ")");
}

TEST(CaseStream, WriterAltersTheSampleAsked) {
    // The writer's own deliberate change, as the run under Wine uses it to show a failure.
    Recorded altered;
    altered.alter = [](CaseWriter& w) { w.alterSample("fixture/nsf", 17); };
    const CompareResult r = compare(Recorded(), altered);
    EXPECT_FALSE(r.same);
    EXPECT_EQ(r.difference.rfind("fixture/nsf, song 1, frame 17: ", 0), 0u) << r.difference;

    Recorded elsewhere; // a frame outside the first PCM of the source changes nothing
    elsewhere.alter = [](CaseWriter& w) { w.alterSample("fixture/nsf", 100017); };
    EXPECT_TRUE(compare(Recorded(), elsewhere).same);
}

TEST(CaseStream, OtherDifferencesAreNamed) {
    struct Case {
        const char* name;
        std::function<void(Recorded&)> change;
        std::string difference;
    };
    const Case cases[] = {
        {"a tag", [](Recorded& r) { r.tag = "tag title -1 -1 Other"; },
         "fixture/nsf, song 1: linux \"tag title -1 -1 Song\", windows \"tag title -1 -1 Other\""},
        {"fewer frames", [](Recorded& r) { r.seekPcm.resize(30000 * 2); },
         "fixture/nsf, song 1 after a seek, frame 130000: linux renders 40000 frames, windows "
         "30000"},
        {"no end line", [](Recorded& r) { r.ended = false; },
         "corpus/vgm/x.vgm.gz, song 1: the windows stream stops; the linux one goes on with "
         "\"end\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorded changed;
        c.change(changed);
        const CompareResult r = compare(Recorded(), changed);
        EXPECT_FALSE(r.same);
        EXPECT_EQ(r.difference, c.difference);
    }
}

TEST(CaseStream, StreamWithoutHeaderFails) {
    File empty(std::tmpfile());
    File good = write(Recorded());
    const CompareResult r = compareCaseStreams(good.get(), empty.get(), "linux", "windows");
    EXPECT_FALSE(r.same);
    EXPECT_EQ(r.difference, "the windows stream does not begin with \"zogme-cases 1\"");
}

TEST(CaseStream, TagTextsAreEscapedToOneLine) {
    EXPECT_EQ(zogme::cases::escaped("a\nb\\c\x7F\xE9 d"), "a\\x0Ab\\x5Cc\\x7F\\xE9 d");
}
