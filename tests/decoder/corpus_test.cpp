// Real game-music files, when the shared corpus is present: each plays through the plug-in as
// through libgme (a VGM the plug-in rewrites for libgme as libgme plays the rewritten copy),
// and every song of every file plays for the host program's default play time without dying
// or hanging.
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "GmeReference.h"
#include "GzArchives.h"
#include "LoadedPlugin.h"
#include "decoder/ZoGmeContentCheck.h"
#include "timing/PlayTime.h"

using zogme::test::GmeReference;
using zogme::test::Host;
using zogme::test::render;

namespace {

std::vector<std::string> corpusFiles() {
    std::vector<std::string> files;
    for (const char* type : {"ay", "gbs", "nsf", "sap", "spc", "vgm", "vgz"}) {
        const std::string dir = std::string(ZOGME_CORPUS_DIR) + "/" + type;
        DIR* d = opendir(dir.c_str());
        if (d == nullptr)
            continue;
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                files.push_back(dir + "/" + e->d_name);
        closedir(d);
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Plays song for ruxplay's default play time (under a sanitizer at most its first 30 s), in
// this process; exits 0 when it got there, 2 when the song did not start.
[[noreturn]] void playToTheEnd(const std::vector<uint8_t>& bytes, uint32_t song) {
    Host h;
    auto o = h.open(bytes, 44100);
    rux::RuxMediaInfo* info = nullptr;
    if (o.songs < song || o.decoder->Select(song, &info, nullptr, 0) != song)
        _exit(2);
    ruxplay::SongTimes times;
    times.duration = info->duration > 0 ? info->duration : -1;
    times.loop = info->loopLength;
    times.fade = info->fadeLength > 0 ? info->fadeLength : -1;
    const ruxplay::PlayPlan plan = ruxplay::planPlay(times, ruxplay::PlayOptions());
    uint64_t frames = ruxplay::ticksToFrames(plan.end(), 44100);
    if (kSanitized)
        frames = std::min<uint64_t>(frames, 30 * 44100);
    std::vector<int16_t> pcm(4096 * 2);
    for (uint64_t done = 0; done < frames;) {
        const auto ask = static_cast<uint32_t>(std::min<uint64_t>(4096, frames - done));
        const uint32_t got = o.decoder->Render(pcm.data(), ask);
        done += got;
        if (got < ask)
            break;
    }
    _exit(0);
}

} // namespace

TEST(Corpus, RealFilesPlayLikeLibgme) {
    const auto files = corpusFiles();
    if (files.empty())
        GTEST_SKIP() << "no corpus at " << ZOGME_CORPUS_DIR;
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        const auto bytes = readFile(path);
        const auto content =
            bytes.size() > 2 && bytes[0] == 0x1F ? zogme::gztest::gunzip(bytes) : bytes;
        zogme::ZoGmeContentCheck check;
        ASSERT_TRUE(check.examine(content.data(), content.size(), 44100));
        const bool rewritten = check.data() != content.data();
        const std::vector<uint8_t> given =
            rewritten ? std::vector<uint8_t>(check.data(), check.data() + check.size()) : bytes;
        const uint32_t songs = Host().open(bytes, 44100).songs;
        ASSERT_GT(songs, 0u);
        // The first and the last song, each from a fresh decoder: libgme does not reset every
        // chip when a track is restarted, so a second start may differ from a first.
        for (uint32_t song : {1u, songs}) {
            SCOPED_TRACE(song);
            Host h;
            auto o = h.open(bytes, 44100);
            rux::RuxMediaInfo* info = nullptr;
            ASSERT_EQ(o.decoder->Select(song, &info, nullptr, 0), song);
            GmeReference ref(given, 44100, static_cast<int>(song) - 1);
            ASSERT_TRUE(ref.ok());
            EXPECT_TRUE(render(o.decoder.get(), 44100) == ref.render(44100));
        }
    }
}

// Each song in a child process, a few at a time, so that a libgme abort or a hang is reported
// with its file and song instead of ending the test program.
TEST(Corpus, EverySongPlaysForItsDefaultPlayTime) {
    const auto files = corpusFiles();
    if (files.empty())
        GTEST_SKIP() << "no corpus at " << ZOGME_CORPUS_DIR;
    struct Job {
        std::string what;
        pid_t pid;
    };
    std::vector<Job> jobs;
    const unsigned width = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
    auto reap = [&jobs] {
        int status = 0;
        const pid_t pid = wait(&status);
        auto job =
            std::find_if(jobs.begin(), jobs.end(), [pid](const Job& j) { return j.pid == pid; });
        ASSERT_NE(job, jobs.end());
        if (WIFSIGNALED(status))
            ADD_FAILURE() << job->what << ": killed by signal " << WTERMSIG(status)
                          << (WTERMSIG(status) == SIGALRM ? " (hung)" : "");
        else
            EXPECT_EQ(WEXITSTATUS(status), 0) << job->what;
        jobs.erase(job);
    };
    int songsPlayed = 0;
    for (const std::string& path : files) {
        const auto bytes = readFile(path);
        const uint32_t songs = Host().open(bytes, 44100).songs;
        EXPECT_GT(songs, 0u) << path;
        for (uint32_t song = 1; song <= songs; ++song) {
            while (jobs.size() >= width)
                reap();
            // Far above the slowest song here (a YM2612 VGM of 3:17 in 15 s).
            const pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                alarm(kSanitized ? 240 : 120);
                playToTheEnd(bytes, song);
            }
            jobs.push_back({path + " song " + std::to_string(song), pid});
            ++songsPlayed;
        }
    }
    while (!jobs.empty())
        reap();
    EXPECT_GT(songsPlayed, 0);
}
