// Gzip-wrapped files through the built plug-in, loaded as the player loads it: each must play
// exactly like the plain file, and content that is no usable gzip member must fail to open
// without leaking the host file.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "DecoderRefusal.h"
#include "GmeFixtures.h"
#include "GzArchives.h"
#include "LoadedPlugin.h"
#include "gzfile/ZoContentLimit.h"

namespace fx = zogme::fixtures;
using namespace zogme::gztest;
using zogme::ZoRefusal;
using zogme::test::Host;
using zogme::test::selectAndRender;

namespace {

constexpr uint32_t kFrames = 22050; // half a second at the default rate

Host& host() {
    static Host* h = new Host();
    return *h;
}

struct Played {
    uint32_t songs = 0;
    std::vector<int16_t> pcm; // the last song
};

// Opens bytes and plays the first and the last song; checks that the view has let go of the
// host file by the time Open returns.
Played play(const Bytes& bytes) {
    Host::Opened opened = host().open(bytes);
    Played played;
    played.songs = opened.songs;
    if (opened.songs == 0)
        return played;
    EXPECT_EQ(opened.file->refCount(), 2) << "only the decoder's reference remains";
    EXPECT_FALSE(selectAndRender(opened.decoder.get(), 1, kFrames).empty());
    played.pcm = selectAndRender(opened.decoder.get(), opened.songs, kFrames);
    opened.decoder.reset();
    EXPECT_EQ(opened.file->refCount(), 1);
    return played;
}

void expectPlaysLike(const Bytes& wrapped, const Bytes& plain) {
    const Played expected = play(plain);
    ASSERT_GT(expected.songs, 0u) << "the plain file must play";
    const Played got = play(wrapped);
    EXPECT_EQ(got.songs, expected.songs);
    EXPECT_EQ(got.pcm.size(), expected.pcm.size());
    EXPECT_TRUE(got.pcm == expected.pcm) << "PCM differs from the plain file's";
}

Bytes tarOf(const Bytes& data, const char* name) {
    return TarWriter().directory("music/").file(std::string("music/") + name, data).finish();
}

TEST(GzFilePlugin, WrappedFilesPlayLikePlainOnes) {
    ASSERT_TRUE(host().module);
    struct Case {
        std::string name;
        Bytes wrapped;
        Bytes plain;
    };
    std::vector<Case> cases;
    for (fx::Type type : fx::allTypes()) {
        const Bytes plain = fx::make(type);
        cases.push_back({std::string("gzip of ") + fx::extension(type), gzip(plain), plain});
    }
    cases.push_back({"tar.gz member spc", gzip(tarOf(fx::spc(), "song.spc")), fx::spc()});
    cases.push_back(
        {"tar.gz member vgm", gzip(tarOf(fx::vgmLooped(), "song.vgm")), fx::vgmLooped()});
    // A trailer claiming more than the content still hands libgme exactly the real bytes, and
    // one claiming less, or a small last member's trailer, cuts nothing.
    const Bytes vgm = fx::vgm();
    cases.push_back(
        {"vgz with a trailer claiming more", withTrailerSize(gzip(vgm), 0x00FFFFFF), vgm});
    cases.push_back({"vgz with a trailer claiming half",
                     withTrailerSize(gzip(vgm), static_cast<uint32_t>(vgm.size() / 2)), vgm});
    const Bytes large = fx::vgmLarge(200000);
    const size_t cut = large.size() - 300;
    cases.push_back({"vgz of two members, the last small",
                     concat(gzip(slice(large, 0, cut)), gzip(slice(large, cut, 300))), large});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectPlaysLike(c.wrapped, c.plain);
    }
}

TEST(GzFilePlugin, UnusableContentFailsToOpen) {
    ASSERT_TRUE(host().module);
    const Bytes vgz = gzip(fx::vgm());
    Bytes firstOnly = vgz;
    firstOnly[1] = 0x00;
    Bytes secondOnly = vgz;
    secondOnly[0] = 0x00;
    struct Case {
        const char* name;
        Bytes bytes;
        bool unwrapped; // read through the view (the host file's Read is used)
        ZoRefusal why;
    };
    const Case cases[] = {
        {"1F without 8B goes to libgme as it is", firstOnly, false, ZoRefusal::UnknownType},
        {"8B only as second byte goes to libgme as it is", secondOnly, false,
         ZoRefusal::UnknownType},
        {"empty file", {}, false, ZoRefusal::UnknownType},
        {"one byte 1F", {0x1F}, false, ZoRefusal::UnknownType},
        {"1F 8B and too short for a gzip header",
         {0x1F, 0x8B, 8, 0, 0},
         true,
         ZoRefusal::DamagedGzip},
        {"tar.gz holding only directories", gzip(TarWriter().directory("a/").finish()), true,
         ZoRefusal::UnknownType},
        {"gzip of no game-music file", gzip(pattern(4000)), true, ZoRefusal::UnknownType},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Host::Opened opened = host().open(c.bytes);
        EXPECT_EQ(opened.songs, 0u);
        EXPECT_EQ(zogme::test::decoderRefusal(c.bytes, 0, host().store.get()), c.why);
        EXPECT_FALSE(opened.decoder);
        EXPECT_EQ(opened.file->refCount(), 1);
        if (c.unwrapped) {
            EXPECT_GT(opened.file->readCalls(), 0);
        } else {
            EXPECT_EQ(opened.file->readCalls(), 0) << "content must reach libgme unchanged";
        }
    }
}

// A small VGZ whose trailer claims 3 GiB must open and play in a process that cannot map more
// than 1 GiB: the decoder may not commit memory for the claim.
TEST(GzFilePlugin, HostileTrailerOpensUnderAddressSpaceLimit) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves far more than 1 GiB of address space";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "the address sanitizer reserves far more than 1 GiB of address space";
#endif
#endif
    const Bytes plain = fx::vgm();
    const Bytes hostile = withTrailerSize(gzip(plain), 0xC0000000u);
    enum Exit { kOk = 0, kNoLimit = 10, kNoPlugin, kPlainFailed, kOpenFailed, kPcmDiffers };

    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const rlim_t limit = rlim_t{1} << 30;
        const rlimit lim{limit, limit};
        if (setrlimit(RLIMIT_AS, &lim) != 0)
            _exit(kNoLimit);
        Host child;
        if (!child.module)
            _exit(kNoPlugin);
        Host::Opened reference = child.open(plain);
        if (reference.songs != 1)
            _exit(kPlainFailed);
        const std::vector<int16_t> expected = selectAndRender(reference.decoder.get(), 1, kFrames);
        Host::Opened opened = child.open(hostile);
        if (opened.songs != 1)
            _exit(kOpenFailed);
        if (expected.empty() || selectAndRender(opened.decoder.get(), 1, kFrames) != expected)
            _exit(kPcmDiffers);
        _exit(kOk);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
    const char* why[] = {"",
                         "setrlimit failed",
                         "plug-in did not load",
                         "plain VGM failed",
                         "the hostile VGZ failed to open",
                         "the hostile VGZ played different PCM"};
    const int code = WEXITSTATUS(status);
    EXPECT_EQ(code, 0) << (code >= kNoLimit && code <= kPcmDiffers ? why[code - kNoLimit + 1]
                                                                   : "unexpected exit");
}

struct ChildRun {
    int exit = -1;    // -1: ended by a signal
    long peakKiB = 0; // the child's peak resident memory
};

// Runs body in a child process (whose exit code it returns) and reports its peak memory.
template <typename Body> ChildRun inChild(Body body) {
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const int code = body();
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        const long peak = usage.ru_maxrss;
        if (write(fds[1], &peak, sizeof peak) != sizeof peak)
            _exit(99);
        _exit(code);
    }
    close(fds[1]);
    ChildRun run;
    if (pid < 0 || read(fds[0], &run.peakKiB, sizeof run.peakKiB) != sizeof run.peakKiB)
        run.peakKiB = -1;
    close(fds[0]);
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        run.exit = WEXITSTATUS(status);
    return run;
}

// Gzip bombs and huge plain files: the open fails, in well under a second, and the player's
// process never holds more than the content limit's worth however much the file would give,
// nor a plain file's copy. Each case runs in a fresh process so that its peak is its own.
TEST(GzFilePlugin, OversizedContentFailsWithBoundedMemory) {
    constexpr uint64_t kLimit = zogme::kMaxContentSize;
    // A bomb fills one buffer up to the limit before it is known to be one; a plain file is
    // refused before anything is copied.
    // (The address sanitizer copies on every reallocation and keeps freed blocks resident: the
    // buffer's growth from 16 MiB then costs twice the limit.)
#if defined(__SANITIZE_ADDRESS__)
    constexpr uint64_t kBombBound = 3 * kLimit;
#else
    constexpr uint64_t kBombBound = kLimit + (kLimit >> 1);
#endif
    constexpr long kBombBoundKiB = static_cast<long>(kBombBound >> 10);
    constexpr long kPlainBoundKiB = 64 << 10;
    const Bytes head = slice(fx::vgm(), 0, 64);
    const Bytes bomb = gzipZeros(head, uint64_t{3} << 29); // 1.5 GiB of zeros, 1.5 MB
    const std::filesystem::path sparse =
        std::filesystem::temp_directory_path() / ("zogme-sparse-" + std::to_string(getpid()));
    {
        std::ofstream out(sparse, std::ios::binary);
        const Bytes nsf = fx::make(fx::Type::NSF);
        out.write(reinterpret_cast<const char*>(nsf.data()), static_cast<long>(nsf.size()));
    }
    std::error_code error;
    std::filesystem::resize_file(sparse, kLimit + 1, error);
    struct Case {
        const char* name;
        Bytes bytes; // empty: the sparse file
    };
    const Case cases[] = {
        {"VGM header and 1.5 GiB of zeros", bomb},
        {"the same, trailer claiming 0xFFFFFFFF", withTrailerSize(bomb, 0xFFFFFFFFu)},
        {"a plain NSF one byte over the limit (sparse, mapped)", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.bytes.empty() && error) {
            ADD_FAILURE() << "cannot make a sparse file: " << error.message();
            continue;
        }
        const ChildRun run = inChild([&] {
            Host child;
            if (!child.module)
                return 10;
            ruxhost::RuxPtr<ruxhost::MemoryFile> file =
                c.bytes.empty() ? ruxhost::openDiskFile(sparse.string(), nullptr)
                                : ruxhost::MemoryFile::create(c.bytes);
            if (!file)
                return 11;
            rux::RuxMediaInfo request{};
            ruxhost::RuxPtr<rux::IRuxDecoder> decoder;
            if (child.module->Open(&request, file.get(), nullptr, decoder.put()) != 0 || decoder)
                return 12;
            if (file->refCount() != 1)
                return 13;
            // The next file opens as ever.
            return child.open(fx::vgm()).songs == 1 ? 0 : 14;
        });
        EXPECT_EQ(run.exit, 0) << "10: no plug-in, 11: no file, 12: it opened, 13: file held, "
                                  "14: the next file failed";
        EXPECT_GT(run.peakKiB, 0);
        EXPECT_LT(run.peakKiB, c.bytes.empty() ? kPlainBoundKiB : kBombBoundKiB);
        std::printf("[ %s: peak %ld KiB ]\n", c.name, run.peakKiB);
    }
    std::filesystem::remove(sparse, error);
}

// Real files: every VGZ of the corpus plays like the VGM inside it, and every VGM of the corpus
// gzip-wrapped plays like itself.
TEST(GzFilePlugin, CorpusFiles) {
    const std::filesystem::path corpus = ZOGME_CORPUS_DIR;
    if (!std::filesystem::is_directory(corpus))
        GTEST_SKIP() << "no corpus at " << corpus;
    ASSERT_TRUE(host().module);
    auto load = [](const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    };
    int files = 0;
    for (const char* dir : {"vgz", "vgm"}) {
        if (!std::filesystem::is_directory(corpus / dir))
            continue;
        for (const auto& entry : std::filesystem::directory_iterator(corpus / dir)) {
            SCOPED_TRACE(entry.path().string());
            const Bytes bytes = load(entry.path());
            if (std::string(dir) == "vgz")
                expectPlaysLike(bytes, gunzip(bytes));
            else
                expectPlaysLike(gzip(bytes), bytes);
            ++files;
        }
    }
    if (files == 0)
        GTEST_SKIP() << "no VGM or VGZ files in the corpus";
}

} // namespace
