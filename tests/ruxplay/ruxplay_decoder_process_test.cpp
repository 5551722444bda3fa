// The decoder process driven directly, as a player loop drives it: open, select, describe,
// render, seek, and what a death looks like.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "DyingFiles.h"
#include "GmeFixtures.h"
#include "GmeReference.h"
#include "isolation/DecoderProcess.h"

namespace fs = std::filesystem;
namespace fx = zogme::fixtures;
using namespace ruxplay;

namespace {

class DecoderProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/ruxplay-process-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        host_ = std::make_unique<PluginHost>(ZOGME_PLUGIN_PATH, (root_ / "config").string(),
                                             [](const std::string&) {});
    }
    void TearDown() override {
        host_.reset();
        fs::remove_all(root_);
    }
    std::string write(const std::string& name, const std::vector<uint8_t>& bytes) {
        const fs::path p = root_ / name;
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return p.string();
    }

    fs::path root_;
    std::unique_ptr<PluginHost> host_;
};

// What info shows without starting a song is what a start reports, for every type. Where
// the plug-in times a song from more than libgme reports before a start (a fade it reads from
// the file's tags), song 1 already shows the difference, so info starts every song instead.
TEST_F(DecoderProcessTest, DescribeAgreesWithSelect) {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
    for (const fx::Type type : fx::allTypes())
        files.emplace_back(std::string("song") + fx::extension(type), fx::make(type));
    files.emplace_back("looped.vgm", fx::vgmLooped());
    files.emplace_back("looped.gym", fx::gym(fx::kGymLoopStartFrame));
    files.emplace_back("short.spc", fx::spc(0));
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        DecoderProcess process(*host_);
        const uint32_t songs = process.open(write(name, bytes), 0);
        ASSERT_GT(songs, 0u);
        const uint32_t checked = std::min(songs, 3u);
        const auto described = process.describe(1, checked);
        ASSERT_EQ(described.size(), checked);
        bool firstAgrees = false;
        for (uint32_t n = 1; n <= checked; ++n) {
            SCOPED_TRACE(n);
            const SongInfo started = process.select(n);
            ASSERT_TRUE(described[n - 1].has_value());
            const SongInfo& d = *described[n - 1];
            EXPECT_EQ(d.tags, started.tags);
            EXPECT_FALSE(started.tags.empty() && name != "song.kss");
            const bool agrees = d.times.duration == started.times.duration &&
                                d.times.loop == started.times.loop &&
                                d.times.fade == started.times.fade;
            if (n == 1)
                firstAgrees = agrees;
            if (started.times.fade < 0) {
                EXPECT_TRUE(agrees) << d.times.duration << " " << d.times.loop << " against "
                                    << started.times.duration << " " << started.times.loop;
            } else {
                EXPECT_TRUE(agrees || !firstAgrees);
            }
        }
    }
}

// Opening and describing start nothing: a song that kills libgme as it starts is harmless
// until it is selected, and then only the child dies, with a line that says where and how.
TEST_F(DecoderProcessTest, OnlySelectStartsASongAndADeathIsReported) {
    if (ruxtest::libgmeSurvivesDyingFiles())
        GTEST_SKIP() << ruxtest::kNoDyingFile;
    const std::string path = write("dies.gbs", ruxtest::gbsThatDies(false));
    DecoderProcess process(*host_);
    ASSERT_EQ(process.open(path, 0), 1u);
    const auto described = process.describe(1, 1);
    ASSERT_TRUE(described[0].has_value());
    EXPECT_EQ(described[0]->tag("game"), fx::kGbsTitle);
    try {
        process.select(1);
        ADD_FAILURE() << "the song started";
    } catch (const DecoderDied& died) {
        EXPECT_EQ(std::string(died.what()).find(path + ": song 1: " + ruxtest::segvReport()), 0u)
            << died.what();
    }
    int16_t pcm[32];
    EXPECT_THROW(process.render(pcm, 16), DecoderDied);

    // The next process is a new one.
    DecoderProcess next(*host_);
    EXPECT_THROW(next.open((root_ / "missing.gbs").string(), 0), Error);
    EXPECT_EQ(next.open(write("fine.gbs", fx::gbs()), 0), 1u);
    EXPECT_EQ(next.select(1).rate, 44100u);
}

// Blocks of any size, a seek, and a second select that starts afresh give libgme's PCM.
TEST_F(DecoderProcessTest, RenderSeekAndReselectFollowLibgme) {
    const auto bytes = fx::nsf();
    DecoderProcess process(*host_);
    ASSERT_EQ(process.open(write("a.nsf", bytes), 0), 3u);
    auto renderFrames = [&process](uint32_t frames, uint32_t block) {
        std::vector<int16_t> pcm(size_t{frames} * 2);
        for (uint32_t done = 0; done < frames;) {
            const uint32_t got =
                process.render(pcm.data() + size_t{done} * 2, std::min(block, frames - done));
            if (got == 0)
                break;
            done += got;
        }
        return pcm;
    };
    zogme::test::GmeReference second(bytes, 44100, 1);
    process.select(2);
    EXPECT_EQ(renderFrames(20000, 7000), second.render(20000));
    EXPECT_EQ(process.seek(44100), 44100u);
    second.seekFrames(44100);
    EXPECT_EQ(renderFrames(5000, DecoderProcess::kMaxFrames), second.render(5000));
    process.select(1);
    process.select(2);
    EXPECT_EQ(renderFrames(20000, 4096), zogme::test::GmeReference(bytes, 44100, 1).render(20000));
}

// Rendering as the render command does, with as many blocks in flight as allowed and each as
// large as the process suggests (the suggestion grows with how cheap the content is), gives
// libgme's PCM; so does the next process, which takes over the first one's shared memory.
TEST_F(DecoderProcessTest, PipelinedBlocksOfTheSuggestedSizeFollowLibgme) {
    const auto bytes = fx::nsf();
    const std::string path = write("a.nsf", bytes);
    constexpr uint32_t kFrames = 3 * DecoderProcess::kMaxFrames;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        DecoderProcess process(*host_);
        ASSERT_EQ(process.open(path, 0), 3u);
        process.select(1);
        std::vector<int16_t> pcm;
        uint32_t asked = 0, outstanding = 0, largest = 0;
        auto ask = [&] {
            const uint32_t frames = std::min(process.blockFrames(), kFrames - asked);
            ASSERT_LE(frames, DecoderProcess::kMaxFrames);
            largest = std::max(largest, frames);
            process.requestRender(frames);
            asked += frames;
            ++outstanding;
        };
        while (outstanding < DecoderProcess::kPipeline)
            ask();
        while (outstanding > 0) {
            uint32_t got = 0;
            const int16_t* block = process.receiveRender(&got);
            --outstanding;
            ASSERT_GT(got, 0u);
            if (asked < kFrames)
                ask();
            pcm.insert(pcm.end(), block, block + size_t{got} * 2);
        }
        EXPECT_GT(largest, 65536u) << "the steady tone kept the smallest blocks";
        EXPECT_TRUE(pcm == zogme::test::GmeReference(bytes, 44100, 0).render(kFrames));
    }
}

// The memory a decoder rendered into is kept for the next decoder of the same process, never
// for one made in a process forked from it (a render job), where the parent's next decoder
// would write into the same pages.
TEST_F(DecoderProcessTest, SharedMemoryIsReusedOnlyByTheProcessThatKeptIt) {
    const std::string path = write("a.gbs", fx::gbs());
    // The inode of the memory the child renders into, its fd 4 once it has answered.
    auto sharedInode = [](const DecoderProcess& process) -> ino_t {
        struct stat st {};
        return stat(("/proc/" + std::to_string(process.pid()) + "/fd/4").c_str(), &st) == 0
                   ? st.st_ino
                   : 0;
    };
    auto renderOnce = [&path](DecoderProcess& process) {
        if (process.open(path, 0) != 1)
            return false;
        process.select(1);
        int16_t pcm[2 * 4096];
        return process.render(pcm, 4096) == 4096;
    };
    ino_t first = 0;
    {
        DecoderProcess process(*host_);
        ASSERT_TRUE(renderOnce(process));
        first = sharedInode(process);
        ASSERT_NE(first, 0u);
    }
    const pid_t job = fork();
    if (job == 0) {
        DecoderProcess process(*host_);
        _exit(renderOnce(process) && sharedInode(process) != first && sharedInode(process) != 0
                  ? 0
                  : 1);
    }
    ASSERT_GT(job, 0);
    int status = 0;
    ASSERT_EQ(waitpid(job, &status, 0), job);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the job took the kept memory";
    DecoderProcess next(*host_);
    ASSERT_TRUE(renderOnce(next));
    EXPECT_EQ(sharedInode(next), first);
}

// A decoder is killed without waiting for it to go; the next one made collects it, so a long
// run leaves no dead processes behind.
TEST_F(DecoderProcessTest, ADestroyedDecoderIsCollectedByTheNext) {
    pid_t first = -1;
    {
        DecoderProcess process(*host_);
        first = process.pid();
        ASSERT_GT(first, 0);
    }
    auto state = [first] {
        std::ifstream in("/proc/" + std::to_string(first) + "/stat");
        std::string pid, name, code;
        in >> pid >> name >> code;
        return code;
    };
    // Dead: a zombie, or already collected when it was quick enough to be gone by the time
    // its decoder was destroyed.
    auto dead = [&state] {
        const std::string code = state();
        return code == "Z" || code.empty();
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!dead() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(dead()) << "the killed decoder did not die: " << state();
    DecoderProcess next(*host_);
    EXPECT_EQ(kill(first, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

} // namespace
