// Bad input through the loaded plug-in: every row either opens and plays or fails cleanly
// (0 songs and a null decoder), and the host file's reference count ends where it started.
// A crash, hang or leak fails the run itself (the sanitizer builds and valgrind catch leaks).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "DecoderRefusal.h"
#include "GmeFixtures.h"
#include "GzArchives.h"
#include "LibgmeFate.h"
#include "LoadedPlugin.h"

namespace fx = zogme::fixtures;
using zogme::ZoRefusal;
using zogme::gztest::Bytes;
using zogme::gztest::TarWriter;
using zogme::test::Host;

namespace {

// CrashesInsideLibgme: a crash this libgme has and no check of the bytes can foresee
// (docs/reliability.md); kept here so that a libgme that stops crashing shows.
enum class Expect { Plays, Fails, Either, CrashesInsideLibgme };

struct Row {
    std::string name;
    Bytes bytes;
    uint32_t rate = 0;
    Expect expect = Expect::Either;
    ZoRefusal why = ZoRefusal::None; // of a row that fails
};

Host& host() {
    static Host* h = new Host();
    return *h;
}

// Opens the row's bytes and, when they open, plays up to three songs with a seek forward and
// back in each. Runs in a child process, so it reports what went wrong instead of asserting.
std::string exercise(const Row& row) {
    Host::Opened o = host().open(row.bytes, row.rate);
    if ((o.songs == 0) != !o.decoder)
        return "songs and decoder disagree";
    if (row.expect == Expect::Plays && o.songs == 0)
        return "does not open";
    if (row.expect == Expect::Fails && o.songs != 0)
        return "opens with " + std::to_string(o.songs) + " songs";
    const ZoRefusal why = zogme::test::decoderRefusal(row.bytes, row.rate, host().store.get());
    if ((o.songs == 0) != (why != ZoRefusal::None))
        return "the plug-in and its decoder disagree";
    if (row.expect == Expect::Fails && why != row.why)
        return std::string("refused as ") + zogme::refusalText(why);
    if (o.decoder) {
        if (o.file->refCount() != 2)
            return "the decoder does not hold the file once";
        std::vector<int16_t> pcm(2 * 4096);
        for (uint32_t song : {1u, 2u, o.songs}) {
            if (song > o.songs)
                continue;
            rux::RuxMediaInfo* info = nullptr;
            if (o.decoder->Select(song, &info, nullptr, 0) != song)
                continue;
            const uint32_t rate = info->sampleRate;
            if (o.decoder->Render(pcm.data(), 4096) > 4096 ||
                o.decoder->Seek(rate, 0) != static_cast<int64_t>(rate) ||
                o.decoder->Render(pcm.data(), 1024) > 1024 ||
                o.decoder->Seek(rate / 10, 0) != static_cast<int64_t>(rate / 10) ||
                o.decoder->Render(pcm.data(), 1024) > 1024)
                return "song " + std::to_string(song) + " renders or seeks out of bounds";
        }
        o.decoder.reset();
    }
    if (o.file->refCount() != 1)
        return "the host file keeps " + std::to_string(o.file->refCount()) + " references";
    return "";
}

Bytes cut(Bytes b, size_t size) {
    b.resize(std::min(size, b.size()));
    return b;
}

std::vector<Row> rows() {
    std::vector<Row> r;
    r.push_back({"0 bytes", {}, 0, Expect::Fails, ZoRefusal::UnknownType});
    r.push_back({"1 byte", {'V'}, 0, Expect::Fails, ZoRefusal::UnknownType});
    r.push_back({"3 bytes", {'V', 'g', 'm'}, 0, Expect::Fails, ZoRefusal::UnknownType});
    r.push_back({"unknown header", Bytes(64, 'x'), 0, Expect::Fails, ZoRefusal::UnknownType});
    r.push_back({"gzip magic only", {0x1F, 0x8B}, 0, Expect::Fails, ZoRefusal::DamagedGzip});

    for (fx::Type t : fx::allTypes()) {
        const std::string ext = fx::extension(t);
        const Bytes whole = fx::make(t);
        for (size_t at : {size_t{4}, size_t{16}, size_t{0x40}, size_t{0x100}, whole.size() / 2,
                          whole.size() - 1})
            if (at < whole.size()) {
                // A HES cut inside its ROM image runs its init code into the filler libgme
                // puts there, slides past $FFFF and reads a wild pointer (closed in the source
                // build, whose program counter wraps).
                const Expect e = t == fx::Type::HES && at >= 0x40 && !zogme::test::kLibgmeFromSource
                                     ? Expect::CrashesInsideLibgme
                                     : Expect::Either;
                r.push_back({ext + " cut to " + std::to_string(at), cut(whole, at), 0, e});
            }
        // Rates a host may pass on unchanged: 0 takes the setting; 1 Hz and 10 MHz are beyond
        // what libgme can run, 8000 Hz is not.
        r.push_back({ext + " at 0 Hz", whole, 0, Expect::Plays});
        r.push_back({ext + " at 1 Hz", whole, 1, Expect::Fails, ZoRefusal::RateOutsideWindow});
        r.push_back({ext + " at 8000 Hz", whole, 8000, Expect::Plays});
        r.push_back(
            {ext + " at 10 MHz", whole, 10000000, Expect::Fails, ZoRefusal::RateOutsideWindow});
    }

    const Bytes song = fx::vgm();
    const Bytes gz = zogme::gztest::gzip(song);
    Bytes header = gz;
    header[2] = 0x07; // no such compression method
    r.push_back({"gzip with a broken header", header, 0, Expect::Fails, ZoRefusal::UnknownType});
    r.push_back({"gzip with a small trailer size",
                 zogme::gztest::withTrailerSize(gz, static_cast<uint32_t>(song.size() / 3))});
    r.push_back({"gzip with a huge trailer size", zogme::gztest::withTrailerSize(gz, 0xFFFFFFF0u),
                 0, Expect::Plays});
    Bytes stream = gz;
    for (size_t i = 12; i < stream.size() - 8; i += 7)
        stream[i] ^= 0x5A;
    r.push_back({"gzip with a broken deflate stream", stream});
    r.push_back({"gzip cut in half", cut(gz, gz.size() / 2)});
    r.push_back({"gzip without its trailer", cut(gz, gz.size() - 8)});

    TarWriter::Entry bad{"song.vgm", '0', song};
    bad.badChecksum = true;
    // A header that fails its checksum is no tar header: the archive is taken as the content.
    r.push_back({"tar with a broken checksum", zogme::gztest::gzip(TarWriter().add(bad).finish()),
                 0, Expect::Fails, ZoRefusal::UnknownType});
    TarWriter::Entry huge{"song.vgm", '0', song};
    huge.claimedSize = 077777777777;
    r.push_back({"tar with an absurd member size",
                 zogme::gztest::gzip(TarWriter().add(huge).finish()), 0, Expect::Plays});
    TarWriter::Entry skip{"dir", '5', {}};
    skip.claimedSize = 077777777777;
    r.push_back({"tar skipping an absurd entry",
                 zogme::gztest::gzip(TarWriter().add(skip).file("song.vgm", song).finish()), 0,
                 Expect::Fails, ZoRefusal::UnknownType});
    r.push_back({"tar cut inside its member",
                 cut(zogme::gztest::gzip(TarWriter().file("song.vgm", song).finish()), 300)});
    return r;
}

} // namespace

TEST(BadInputDeathTest, OpensAndPlaysOrFailsCleanly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        if (row.expect == Expect::CrashesInsideLibgme) {
            EXPECT_DEATH(exercise(row), "");
            continue;
        }
        EXPECT_EXIT(
            {
                const std::string fault = exercise(row);
                std::fprintf(stderr, "%s\n", fault.c_str());
                std::exit(fault.empty() ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}
