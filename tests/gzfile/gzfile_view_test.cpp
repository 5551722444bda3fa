// The gzip view over a host file: what it exposes of plain gzip content and of tar archives,
// how Read and Seek behave at the edges of the exposed region, and what it does with damaged
// streams.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "GmeFixtures.h"
#include "GzArchives.h"
#include "HostFiles.h"
#include "gzfile/ZoContentLimit.h"
#include "gzfile/ZoGzFile.h"
#include "gzfile/ZoGzUnwrap.h"
#include "gzfile/ZoTarHeader.h"

namespace fx = zogme::fixtures;
using namespace zogme::gztest;
using ruxhost::MemoryFile;
using ruxhost::RuxPtr;
using zogme::ZoGzFile;
using Failure = zogme::ZoUnwrappedContent::Failure;

namespace {

struct ViewReleaser {
    void operator()(ZoGzFile* view) const { view->Release(); }
};
using ViewPtr = std::unique_ptr<ZoGzFile, ViewReleaser>;

ViewPtr attached(MemoryFile* file) {
    ViewPtr view(ZoGzFile::create());
    if (!view->attach(file))
        return nullptr;
    return view;
}

// Reads everything the view delivers, in Reads of `chunk` bytes, asking for `limit` bytes in
// all.
Bytes readAll(ZoGzFile* view, size_t limit, uint32_t chunk) {
    Bytes out(limit);
    size_t filled = 0;
    while (filled < limit) {
        const auto ask = static_cast<uint32_t>(std::min<size_t>(chunk, limit - filled));
        const uint32_t got = view->Read(out.data() + filled, ask);
        filled += got;
        if (got < ask)
            break;
    }
    out.resize(filled);
    return out;
}

// The tar archive most cases start from: a directory entry, then the file.
Bytes tarOf(const Bytes& data) {
    return TarWriter().directory("music/").file("music/song.spc", data).finish();
}

struct ViewCase {
    const char* name;
    Bytes file;    // the host file's content
    bool attaches; // false: attach fails and nothing else is checked
    uint64_t size; // GetSize
    Bytes content; // everything Read delivers
};

std::vector<ViewCase> viewCases() {
    const Bytes vgm = fx::vgm();
    const Bytes spc = fx::spc();
    const Bytes text = pattern(5000);
    const Bytes gzText = gzip(text);
    const Bytes gzVgm = gzip(vgm);
    const Bytes firstHalf = slice(text, 0, 2500);
    const Bytes unfinished = gzipUnfinished(firstHalf);
    const Bytes skipped = noise(40000); // spans several input blocks
    const Bytes tarred = tarOf(spc);

    std::vector<ViewCase> cases;
    cases.push_back({"vgz exposed whole", gzVgm, true, vgm.size(), vgm});
    cases.push_back({"tar: directory then song.spc", gzip(tarred), true, spc.size(), spc});
    cases.push_back({"tar of directories only",
                     gzip(TarWriter().directory("a/").directory("a/b/").finish()),
                     true,
                     0,
                     {}});
    cases.push_back({"tar: entry with data before the file, member beyond the first input block",
                     gzip(TarWriter()
                              .add({"././@PaxHeader", 'x', skipped})
                              .file("song.spc", spc)
                              .file("other.vgm", vgm)
                              .finish(),
                          1),
                     true, spc.size(), spc});
    {
        // Headers that fall across the steps in which the stream is decompressed: those steps
        // end where a block of compressed input does, so the headers carry names that do not
        // compress, as the data does not.
        TarWriter many;
        for (uint32_t i = 0; i < 300; ++i) {
            const Bytes letters = noise(99, i + 1000);
            std::string name;
            for (uint8_t b : letters)
                name += static_cast<char>('a' + b % 26);
            many.add({name, 'x', noise(i * 7919 % 3000, i)});
        }
        cases.push_back({"tar: 300 entries of odd sizes before the file",
                         gzip(many.file("song.spc", spc).file("other.vgm", vgm).finish()), true,
                         spc.size(), spc});
    }
    cases.push_back({"tar: old-style header without ustar magic, space-padded numbers",
                     gzip(TarWriter().add({"song.spc", '0', spc, -1, true}).finish()), true,
                     spc.size(), spc});
    {
        const Bytes badSum = TarWriter().add({"song.spc", '0', spc, -1, false, true}).finish();
        cases.push_back({"tar header with a bad checksum is content", gzip(badSum), true,
                         badSum.size(), badSum});
    }
    {
        const Bytes shortTar = slice(tarred, 0, 300);
        cases.push_back({"content shorter than 512 bytes is never tar", gzip(shortTar), true,
                         shortTar.size(), shortTar});
    }
    {
        const Bytes cut =
            slice(TarWriter()
                      .add({"song.spc", '0', slice(spc, 0, 3000), 100000, false, false, true})
                      .bytes(),
                  0, 512 + 3000);
        cases.push_back({"tar member claiming more than the stream holds", gzip(cut), true, 100000,
                         slice(spc, 0, 3000)});
    }
    // The trailer's size is only a hint: it is what GetSize reports, while Reads deliver what
    // the stream holds. The members of a stream follow one another, as gzip -d joins them; a
    // later member's trailer (the file's last 4 bytes) cuts nothing.
    cases.push_back(
        {"trailer larger than the content", withTrailerSize(gzText, 6000), true, 6000, text});
    cases.push_back(
        {"trailer smaller than the content", withTrailerSize(gzText, 1234), true, 1234, text});
    cases.push_back({"hostile trailer claiming 3 GiB", withTrailerSize(gzVgm, 0xC0000000u), true,
                     0xC0000000u, vgm});
    cases.push_back({"two members, joined", concat(gzText, gzip(pattern(3000))), true, 3000,
                     concat(text, pattern(3000))});
    cases.push_back({"two members, the first short", concat(gzip(pattern(100)), gzText), true, 5000,
                     concat(pattern(100), text)});
    {
        // Small members, so that member ends fall at every place in the input blocks.
        Bytes many;
        Bytes joined;
        size_t last = 0;
        for (uint32_t i = 0; i < 400; ++i) {
            last = i * 37 % 500;
            const Bytes part = noise(last, i);
            many = concat(many, gzip(part));
            joined = concat(joined, part);
        }
        cases.push_back({"400 small members", many, true, last, joined});
    }
    cases.push_back(
        {"tar split across two members, inside a header and inside the file",
         concat(gzip(slice(tarred, 0, 700)), gzip(slice(tarred, 700, tarred.size() - 700))), true,
         spc.size(), spc});
    {
        Bytes badCrc = gzText;
        badCrc[badCrc.size() - 8] ^= 0x01;
        cases.push_back({"a first member failing its CRC-32 ends the data",
                         concat(badCrc, gzip(pattern(3000))), true, 3000, text});
    }
    cases.push_back({"what follows the last member is not content",
                     concat(gzText, concat(Bytes(7, 0), Bytes{0x78, 0x9C, 0x03, 0x00})), true,
                     0x00039C78u, text});
    {
        // A header field longer than an input block: the first calls produce nothing.
        Bytes commented = slice(gzText, 0, 10);
        commented[3] |= 0x10; // FCOMMENT
        Bytes comment(40000, 'c');
        comment.push_back(0);
        commented = concat(concat(commented, comment), slice(gzText, 10, gzText.size() - 10));
        cases.push_back(
            {"a comment longer than an input block", commented, true, text.size(), text});
    }
    // A full flush ends the data on a byte boundary with 00 00 FF FF, which the view then
    // takes for the trailer's size.
    cases.push_back({"truncated deflate stream", unfinished, true, 0xFFFF0000u, firstHalf});
    {
        // After the flushed half, a block of type 3 (reserved) is an error at once.
        Bytes corrupt = concat(unfinished, Bytes(16, 0xFF));
        corrupt = concat(corrupt, slice(gzText, gzText.size() - 8, 8));
        cases.push_back({"corrupt deflate stream", corrupt, true, text.size(), firstHalf});
    }
    {
        Bytes badHeader = gzText;
        badHeader[3] = 0xE0; // reserved flag bits: zlib refuses the header
        cases.push_back({"gzip header zlib refuses", badHeader, true, text.size(), {}});
    }
    cases.push_back({"empty gzip member", gzip({}), true, 0, {}});
    {
        Bytes notGzip = gzText;
        notGzip[1] = 0x8C;
        cases.push_back({"second byte not 8B", notGzip, false, 0, {}});
    }
    cases.push_back({"shorter than a gzip header", slice(gzText, 0, 9), false, 0, {}});
    return cases;
}

TEST(GzFileView, ExposesRegion) {
    for (const ViewCase& c : viewCases()) {
        for (const bool block : {true, false}) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(block ? "host file in one block" : "host file read in steps");
            auto host = MemoryFile::create(c.file, u"case.gz");
            host->setBlockAvailable(block);
            ViewPtr view = attached(host.get());
            ASSERT_EQ(view != nullptr, c.attaches);
            if (!c.attaches) {
                EXPECT_EQ(host->refCount(), 1);
                continue;
            }
            EXPECT_EQ(host->refCount(), 2);
            EXPECT_EQ(view->GetSize(), c.size);

            const size_t limit = c.content.size() + 70000;
            EXPECT_EQ(readAll(view.get(), limit, static_cast<uint32_t>(limit)), c.content);
            uint8_t byte = 0;
            EXPECT_EQ(view->Read(&byte, 1), 0u) << "nothing after the end";

            // After a rewind the same bytes come again, also in small odd-sized Reads.
            EXPECT_EQ(view->Seek(0, 0), 0u);
            EXPECT_EQ(readAll(view.get(), limit, 777), c.content);

            // A seek past the end, whatever the headers claim, stops where the content ends.
            EXPECT_EQ(view->Seek(static_cast<int64_t>(c.content.size()) + 70000, 0),
                      c.content.size());
            EXPECT_FALSE(view->overLimit());

            view.reset();
            EXPECT_EQ(host->refCount(), 1) << "the view released its reference";
        }
    }
}

// Seeks on a tar member that starts well into the stream, so that positions relative to the
// region start and restarts from the stream's beginning both show.
TEST(GzFileView, SeekMovesWithinRegion) {
    const Bytes member = pattern(30000);
    const Bytes archive =
        TarWriter().add({"pad.bin", 'x', noise(20000)}).file("m.bin", member).finish();
    // What the seek does to the host file: a restart has to read it again from the start, a
    // seek to where the view stands must not touch it, a forward seek may or may not need
    // more compressed input. A host file that is one block in memory is never read through
    // Read: the view decompresses it in place.
    enum HostReads { kNone, kRestart, kMaybe };
    struct Step {
        const char* name;
        int64_t offset;
        uint32_t origin;
        uint64_t expect; // Seek's answer
        HostReads host;
    };
    const auto size = static_cast<int64_t>(member.size());
    const Step steps[] = {
        {"forward from the start", 10000, 0, 10000, kMaybe},
        {"to the current position", 10000, 0, 10000, kNone},
        {"zero from the current position", 0, 1, 10000, kNone},
        {"forward from the current position", 5000, 1, 15000, kMaybe},
        {"backward restarts", 2000, 0, 2000, kRestart},
        {"from the end", -1000, 2, static_cast<uint64_t>(size - 1000), kMaybe},
        {"past the end stops at the end", 50000, 1, static_cast<uint64_t>(size), kMaybe},
        {"at the end, from the end", 0, 2, static_cast<uint64_t>(size), kNone},
        {"before the region's start goes to its start", -600, 0, 0, kRestart},
        {"unknown origin counts from the start", 123, 7, 123, kMaybe},
    };
    for (const bool block : {false, true}) {
        SCOPED_TRACE(block ? "host file in one block" : "host file read in steps");
        auto host = MemoryFile::create(gzip(archive));
        host->setBlockAvailable(block);
        ViewPtr view = attached(host.get());
        ASSERT_TRUE(view);
        ASSERT_EQ(view->GetSize(), member.size());
        for (const Step& s : steps) {
            SCOPED_TRACE(s.name);
            const int readsBefore = host->readCalls();
            const uint64_t hostPositionBefore = host->position();
            EXPECT_EQ(view->Seek(s.offset, s.origin), s.expect);
            if (s.host == kNone || block) {
                EXPECT_EQ(host->readCalls(), readsBefore);
                EXPECT_EQ(host->position(), hostPositionBefore);
            } else if (s.host == kRestart) {
                EXPECT_GT(host->readCalls(), readsBefore);
            }
            // The next bytes are the member's from there on.
            const size_t at = static_cast<size_t>(s.expect);
            EXPECT_EQ(readAll(view.get(), 100, 100),
                      slice(member, at, std::min<size_t>(100, member.size() - at)));
            view->Seek(static_cast<int64_t>(s.expect), 0);
        }
    }
}

TEST(GzFileView, ForwardsNameAndAnswersTheRestWithNothing) {
    auto host = MemoryFile::create(gzip(pattern(100)), u"title.vgz");
    ViewPtr view = attached(host.get());
    ASSERT_TRUE(view);
    rux::WideChar name[32] = {u'x'};
    EXPECT_EQ(view->GetName(name, 32), 9);
    EXPECT_EQ(std::u16string(name), u"title.vgz");

    const uint8_t* block = reinterpret_cast<const uint8_t*>(1);
    uint64_t blockSize = 1;
    EXPECT_EQ(view->GetBuffer(&block, &blockSize), 0u);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(blockSize, 0u);
    uintptr_t value = 1;
    EXPECT_EQ(view->Reserved6(&value), 0);
    EXPECT_EQ(value, 0u);
    value = 1;
    EXPECT_EQ(view->Reserved8(&value), 0);
    EXPECT_EQ(value, 0u);
    value = 1;
    EXPECT_EQ(view->Reserved9(&value), 0);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(view->Reserved11(), 0);

    void* out = nullptr;
    EXPECT_EQ(view->QueryInterface(&rux::kIID_IRuxFile, &out), rux::kOk);
    EXPECT_EQ(out, static_cast<rux::IRuxFile*>(view.get()));
    EXPECT_EQ(view->Release(), 1u);
    EXPECT_EQ(view->QueryInterface(&rux::kIID_IRuxDecoder, &out), rux::kNoInterface);
    EXPECT_EQ(out, nullptr);
}

// What the decoder's unwrapping hands on to libgme: for gzip content exactly what the view
// delivers (at most its size, the real content when that is shorter), however the buffer had to
// grow to hold it; anything else untouched and uncopied.
TEST(GzUnwrap, HandsOnWhatTheViewDelivers) {
    const Bytes text = pattern(5000);
    const Bytes large = pattern((size_t{17} << 20) + 12345); // more than one first buffer
    const Bytes gzLarge = gzip(large, 1);
    Bytes refused = gzip(text);
    refused[3] = 0xE0; // reserved header flags
    struct Case {
        const char* name;
        Bytes file;
        bool loads;
        Bytes content;
    };
    const Case cases[] = {
        {"gzip member", gzip(text), true, text},
        // The trailer only sizes the first buffer: what decompresses is handed on.
        {"trailer smaller than the content", withTrailerSize(gzip(text), 999), true, text},
        {"trailer claiming nothing", withTrailerSize(gzip(text), 0), true, text},
        {"two members", concat(gzip(slice(text, 0, 4000)), gzip(slice(text, 4000, 1000))), true,
         text},
        {"small file claiming 3 GiB", withTrailerSize(gzip(text), 0xC0000000u), true, text},
        {"large content, honest trailer", gzLarge, true, large},
        {"large content claiming 3 GiB", withTrailerSize(gzLarge, 0xC0000000u), true, large},
        {"large content, trailer one byte short",
         withTrailerSize(gzLarge, static_cast<uint32_t>(large.size() - 1)), true, large},
        {"header zlib refuses delivers nothing", refused, true, {}},
        {"tar of directories only", gzip(TarWriter().directory("d/").finish()), true, {}},
        {"gzip magic but no header", {0x1F, 0x8B, 0, 0}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto host = MemoryFile::create(c.file);
        const uint8_t* block = nullptr;
        uint64_t size = 0;
        ASSERT_NE(host->GetBuffer(&block, &size), 0u);
        {
            zogme::ZoUnwrappedContent content;
            ASSERT_EQ(content.load(host.get(), block, size), c.loads);
            EXPECT_EQ(content.failure(), c.loads ? Failure::None : Failure::Damaged);
            EXPECT_EQ(host->refCount(), 1) << "the view is gone once load returns";
            if (!c.loads)
                continue;
            ASSERT_EQ(content.size(), c.content.size());
            EXPECT_TRUE(content.size() == 0 ||
                        std::memcmp(content.data(), c.content.data(), c.content.size()) == 0);
        }
    }

    const Bytes plain = {'V', 'g', 'm', ' ', 1, 2, 3};
    auto host = MemoryFile::create(plain);
    const uint8_t* block = nullptr;
    uint64_t size = 0;
    host->GetBuffer(&block, &size);
    zogme::ZoUnwrappedContent content;
    ASSERT_TRUE(content.load(host.get(), block, size));
    EXPECT_EQ(content.data(), block) << "plain content is not copied";
    EXPECT_EQ(content.size(), plain.size());
    EXPECT_EQ(host->readCalls(), 0);
}

// Content that reaches past the limit is refused, archived or not: exactly the limit is
// used, one byte more is not, and a tar entry skipped on the way counts too. (Each case
// inflates 256 MiB, about half a second: the boundary is all they show.)
TEST(GzUnwrap, RefusesContentPastTheLimit) {
    constexpr uint64_t kLimit = zogme::kMaxContentSize;
    const Bytes head = slice(fx::vgm(), 0, 64);
    auto tarHeader = [](char type) {
        return TarWriter()
            .add({"big", type, {}, static_cast<int64_t>(kLimit), false, false, true})
            .bytes();
    };
    struct Case {
        const char* name;
        Bytes file;
        bool loads;
    };
    const Case cases[] = {
        {"exactly the limit", gzipZeros(head, kLimit - head.size()), true},
        {"one byte more", gzipZeros(head, kLimit - head.size() + 1), false},
        {"a tar member reaching past the limit", gzipZeros(tarHeader('0'), kLimit), false},
        {"a skipped tar entry reaching past the limit", gzipZeros(tarHeader('x'), kLimit), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto host = MemoryFile::create(c.file);
        const uint8_t* block = nullptr;
        uint64_t size = 0;
        host->GetBuffer(&block, &size);
        zogme::ZoUnwrappedContent content;
        ASSERT_EQ(content.load(host.get(), block, size), c.loads);
        EXPECT_EQ(content.failure(), c.loads ? Failure::None : Failure::TooLarge);
        if (c.loads) {
            EXPECT_EQ(content.size(), kLimit);
            EXPECT_TRUE(std::memcmp(content.data(), head.data(), head.size()) == 0);
        }
    }

    // Plain content, a sparse file mapped: used in place at the limit, refused past it.
    const std::filesystem::path sparse =
        std::filesystem::temp_directory_path() / ("zogme-plain-" + std::to_string(getpid()));
    std::ofstream(sparse, std::ios::binary)
        .write(reinterpret_cast<const char*>(head.data()), static_cast<long>(head.size()));
    for (const uint64_t size : {kLimit, kLimit + 1}) {
        SCOPED_TRACE(size);
        std::error_code error;
        std::filesystem::resize_file(sparse, size, error);
        ASSERT_FALSE(error) << error.message();
        auto host = ruxhost::openDiskFile(sparse.string(), nullptr);
        ASSERT_TRUE(host);
        const uint8_t* block = nullptr;
        uint64_t got = 0;
        host->GetBuffer(&block, &got);
        zogme::ZoUnwrappedContent content;
        ASSERT_EQ(content.load(host.get(), block, got), size == kLimit);
        EXPECT_EQ(content.failure(), size == kLimit ? Failure::None : Failure::TooLarge);
        if (size == kLimit) {
            EXPECT_EQ(content.data(), block);
            EXPECT_EQ(content.size(), kLimit);
        }
    }
    std::filesystem::remove(sparse);
}

// The numeric fields of tar headers as real writers fill them.
TEST(TarHeader, OctalField) {
    struct Case {
        const char* name;
        const char* text; // up to 12 bytes; the rest of the field is zero
        uint32_t value;
    };
    static const Case cases[] = {
        {"zero-padded with NUL", "00000001750", 01750},
        {"leading and trailing spaces", "     1750 ", 01750},
        {"a space inside is skipped", "17 50", 01750},
        {"a non-octal digit ends it", "17850", 017},
        {"a high byte ends it",
         "17\x80"
         "50",
         017},
        {"empty", "", 0},
        {"wraps at 32 bits", "777777777777", 0xFFFFFFFFu},
        {"the field's width bounds it", "1234567012345", 0x9CBB829Cu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t field[12] = {};
        std::memcpy(field, c.text, std::min<size_t>(std::strlen(c.text), sizeof field));
        EXPECT_EQ(zogme::tarOctal(field), c.value);
    }
}

} // namespace
