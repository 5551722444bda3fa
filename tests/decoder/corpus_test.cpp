// Real game-music files, when the shared corpus is present: each plain file plays through the
// plug-in exactly as through libgme.
#include <dirent.h>

#include <fstream>
#include <iterator>
#include <string>

#include "GmeReference.h"
#include "LoadedPlugin.h"

using zogme::test::GmeReference;
using zogme::test::Host;
using zogme::test::render;

namespace {

std::vector<std::string> corpusFiles() {
    std::vector<std::string> files;
    for (const char* type : {"ay", "gbs", "nsf", "sap", "spc", "vgm"}) {
        const std::string dir = std::string(ZOGME_CORPUS_DIR) + "/" + type;
        DIR* d = opendir(dir.c_str());
        if (d == nullptr)
            continue;
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                files.push_back(dir + "/" + e->d_name);
        closedir(d);
    }
    return files;
}

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

} // namespace

TEST(Corpus, RealFilesPlayLikeLibgme) {
    const auto files = corpusFiles();
    if (files.empty())
        GTEST_SKIP() << "no corpus at " << ZOGME_CORPUS_DIR;
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        const auto bytes = readFile(path);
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
            GmeReference ref(bytes, 44100, static_cast<int>(song) - 1);
            ASSERT_TRUE(ref.ok());
            EXPECT_TRUE(render(o.decoder.get(), 44100) == ref.render(44100));
        }
    }
}
