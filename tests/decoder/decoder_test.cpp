// The decoder through the loaded plug-in: opening every file type, songs, times, tags,
// rendering, and the failures of the opening.
#include <algorithm>
#include <cstring>
#include <optional>

#include "FadeFixtures.h"
#include "GmeFixtures.h"
#include "LoadedPlugin.h"
#include "WideText.h"

using namespace ruxhost;
using namespace zogme::fixtures;
using zogme::test::Host;
using zogme::test::render;
using zogme::test::rms;

namespace {

// One second in the unit of the record's time fields, so 30 * kSecond is 300000000. Times given in
// milliseconds are multiplied by 10000 instead.
constexpr int64_t kSecond = 10000000; // in 100-ns units

const char* name(Type t) {
    return extension(t);
}

// Starts the song and returns the record Select hands out. A wrong answer from Select is only a
// non-fatal failure here, so the result can still be null and callers that must not crash check
// it. The record is shared with the decoder: a later Select changes what this pointer shows.
rux::RuxMediaInfo* selectSong(rux::IRuxDecoder* d, uint32_t song,
                              rux::IRuxTagSink* sink = nullptr) {
    rux::RuxMediaInfo* info = nullptr;
    EXPECT_EQ(d->Select(song, &info, sink, 0), song);
    return info;
}

// The record after opening file and selecting song, copied out; empty when either fails.
std::optional<rux::RuxMediaInfo> selectedRecord(const std::vector<uint8_t>& file, uint32_t song) {
    Host h;
    auto o = h.open(file);
    if (!o.decoder)
        return std::nullopt;
    const rux::RuxMediaInfo* info = selectSong(o.decoder.get(), song);
    if (info == nullptr)
        return std::nullopt;
    // The record is copied while the decoder still exists, since o and h are destroyed on return
    // and a pointer kept from them could dangle.
    return *info;
}

} // namespace

// Takes one fixture of each type through open, select, render and release. The song count is
// checked twice, as the answer of the opening and as songCount in the record, and the two must
// agree.
TEST(Decoder, EveryTypeOpensAndSounds) {
    struct Case {
        Type type;
        uint32_t songs;
    };
    const Case cases[] = {
        {Type::AY, 1},  {Type::GBS, 1},  {Type::GYM, 1}, {Type::HES, 256}, {Type::KSS, 256},
        {Type::NSF, 3}, {Type::NSFE, 2}, {Type::SAP, 1}, {Type::SPC, 1},   {Type::VGM, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(name(c.type));
        Host h;
        auto o = h.open(make(c.type));
        ASSERT_EQ(o.songs, c.songs);
        ASSERT_TRUE(o.decoder);
        // The decoder holds one reference to the host file, besides ours.
        EXPECT_EQ(o.file->refCount(), 2);
        rux::RuxMediaInfo* info = selectSong(o.decoder.get(), 1);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->songCount, c.songs);
        // 44100 frames of two interleaved channels make 88200 samples, whatever the sample rate.
        // The level check after it tells real sound from a full-length buffer of silence.
        const auto pcm = render(o.decoder.get(), 44100);
        EXPECT_EQ(pcm.size(), 88200u);
        EXPECT_GT(rms(pcm), 1000.0);
        // Dropping the decoder must give back its reference to the file: the count falls from 2 to
        // 1, and the one left is o.file. From here on info must not be read.
        o.decoder.reset();
        EXPECT_EQ(o.file->refCount(), 1);
    }
}

// Checks the record as raw bytes at fixed offsets, not through its named fields, because a host
// relies on the binary layout. A field that was moved or resized would still read correctly by
// name but fails here.
TEST(Decoder, MediaRecordAfterOpenAndSelect) {
    Host h;
    auto o = h.open(nsf(), 48000);
    ASSERT_EQ(o.songs, 3u);
    rux::RuxMediaInfo* info = selectSong(o.decoder.get(), 2);
    uint8_t b[100];
    std::memcpy(b, info, sizeof b);
    // The values are copied out with memcpy because a byte array promises no alignment for wider
    // types, and reading it through a cast pointer would be undefined.
    auto u32 = [&b](int at) {
        uint32_t v;
        std::memcpy(&v, b + at, 4);
        return v;
    };
    auto i64 = [&b](int at) {
        int64_t v;
        std::memcpy(&v, b + at, 8);
        return v;
    };
    // The record begins with its own size, 100, which is also the number of bytes copied above.
    // The next two values are the selected song, 2, and the song count, 3; offset 16 holds the
    // rate passed to the opening.
    EXPECT_EQ(u32(0), 100u);
    EXPECT_EQ(u32(4), 2u);
    EXPECT_EQ(u32(8), 3u);
    EXPECT_EQ(u32(12), 0u);
    EXPECT_EQ(u32(16), 48000u);
    EXPECT_EQ(u32(20), 16u);
    EXPECT_EQ(u32(24), 2u);
    EXPECT_EQ(u32(28), 0u);
    EXPECT_EQ(i64(32), -1); // an NSF gives no times
    EXPECT_EQ(i64(40), -1);
    EXPECT_EQ(i64(48), -1);
    EXPECT_EQ(u32(56), 0u);
    EXPECT_EQ(u32(60), 0u);
    EXPECT_EQ(u32(64), 1u);
    // The last 32 bytes, 68 to 99, must be zero, so leftover memory never reaches the host in
    // them.
    for (int at = 68; at < 100; ++at)
        EXPECT_EQ(b[at], 0) << "offset " << at;
}

// The cases fix the order of precedence. A negative setting wins over everything and counts by its
// size. Otherwise a missing request gives 44100, a request with a rate gives that rate, and a
// request with rate 0 falls back to the setting.
TEST(Decoder, SampleRateResolution) {
    struct Case {
        const char* name;
        // Separates a null request from a request whose rate is 0. With the setting 96000 the
        // first resolves to 44100 and the second to 96000.
        bool hasRequest;
        uint32_t request;
        const char16_t* setting; // null: not stored
        uint32_t resolved;
    };
    // The list of accepted rates binds the setting only: 22050 is honoured as a request but reads
    // as 44100 when stored.
    const Case cases[] = {
        {"request wins over a positive setting", true, 22050, u"44100", 22050},
        {"no wish takes the setting", true, 0, u"96000", 96000},
        {"negative setting ignores the request", true, 22050, u"-48000", 48000},
        {"negative setting without request", false, 0, u"-192000", 192000},
        {"no request at all is 44100", false, 0, u"96000", 44100},
        {"setting outside the list reads as 44100", true, 0, u"22050", 44100},
        {"default setting", true, 0, nullptr, 44100},
        {"only the low 32 bits count", true, 0, u"4295015296", 48000}, // 2^32 + 48000
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Host h;
        // Stored before Open, so that the value is in place when the decoder is made. A null
        // setting is left out altogether, which differs from storing an empty text.
        if (c.setting != nullptr)
            h.set(u"General", u"SampleRate", c.setting);
        auto file = MemoryFile::create(vgm());
        rux::RuxMediaInfo request{};
        request.sampleRate = c.request;
        RuxPtr<rux::IRuxDecoder> decoder;
        // Open is called on the module itself because the request pointer has to be null in some
        // cases. Its answer is the song count, 1 for this VGM.
        ASSERT_EQ(
            h.module->Open(c.hasRequest ? &request : nullptr, file.get(), nullptr, decoder.put()),
            1u);
        EXPECT_EQ(selectSong(decoder.get(), 1)->sampleRate, c.resolved);
    }
}

// One decoder goes through all the steps, and each step relies on the state the one before it
// left, so their order matters.
TEST(Decoder, SelectRules) {
    Host h;
    auto o = h.open(nsf());
    ASSERT_EQ(o.songs, 3u);
    rux::IRuxDecoder* d = o.decoder.get();
    auto sink = RecordingTagSink::create();

    // A song that has never been started renders nothing.
    int16_t pcm[64];
    // The buffer holds 64 samples, that is 32 stereo frames; the render of 32 frames further down
    // fills it exactly.
    EXPECT_EQ(d->Render(pcm, 16), 0u);

    // A null record pointer reports the tags only: the song is not started.
    EXPECT_EQ(d->Select(2, nullptr, sink.get(), 0), 2u);
    EXPECT_EQ(sink->beginCalls, 1);
    EXPECT_EQ(sink->valueOf(u"game"), kNsfTitle);
    EXPECT_EQ(d->Render(pcm, 16), 0u);
    EXPECT_EQ(d->Seek(100, 0), 0); // nothing to seek in

    // Song 3 starts although only the tags of song 2 were asked for before, and from here Render
    // delivers frames. The pointer is kept to watch the decoder's record through the refused calls
    // below.
    rux::RuxMediaInfo* info = selectSong(d, 3);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->currentSong, 3u);
    EXPECT_EQ(d->Render(pcm, 32), 32u);

    // Beyond the count: refused, nothing changes.
    rux::RuxMediaInfo* untouched = reinterpret_cast<rux::RuxMediaInfo*>(uintptr_t{0x10});
    // The address 0x10 is a marker that is compared and never dereferenced. If it is still there
    // after the call, Select did not write to the caller's pointer on refusal.
    EXPECT_EQ(d->Select(4, &untouched, nullptr, 0), 0u);
    EXPECT_EQ(untouched, reinterpret_cast<rux::RuxMediaInfo*>(uintptr_t{0x10}));
    EXPECT_EQ(info->currentSong, 3u);
    // The largest song number guards the range check against wrapping: taken as signed it would be
    // -1 and pass a plain comparison with the count.
    EXPECT_EQ(d->Select(0xFFFFFFFFu, &untouched, nullptr, 0), 0u);

    // Song 0 with a record pointer: refused, but the current song becomes 0.
    EXPECT_EQ(d->Select(0, &untouched, nullptr, 0), 0u);
    EXPECT_EQ(untouched, reinterpret_cast<rux::RuxMediaInfo*>(uintptr_t{0x10}));
    EXPECT_EQ(info->currentSong, 0u);

    // Song 0 without one: one BeginTags, no values.
    sink->clear();
    EXPECT_EQ(d->Select(0, nullptr, sink.get(), 0), 0u);
    EXPECT_EQ(sink->beginCalls, 1);
    EXPECT_TRUE(sink->values.empty());

    // A null sink is simply not called.
    EXPECT_EQ(d->Select(1, nullptr, nullptr, 0), 1u);
    // The decoder recovers from song 0: song 1 starts normally and Select hands out the same
    // record as the first time, not a new one.
    EXPECT_EQ(d->Select(1, &untouched, nullptr, 0), 1u);
    EXPECT_EQ(untouched, info);
    EXPECT_EQ(sink->unexpectedCalls, 0);
}

TEST(Decoder, TagsInTableOrderOnlyWhenNotEmpty) {
    struct Case {
        Type type;
        std::vector<std::pair<std::u16string, std::string>> tags;
    };
    const Case cases[] = {
        // The GD3 notes never reach libgme's comment, so the VGM has none.
        {Type::VGM,
         {{u"system", kVgmSystem},
          {u"game", kVgmGame},
          {u"title", kVgmTrack},
          {u"author", kVgmAuthor},
          {u"copyright", kVgmDate},
          {u"dumper", kVgmRipper}}},
        {Type::SPC,
         {{u"system", "Super Nintendo"},
          {u"game", kSpcGame},
          {u"title", kSpcSong},
          {u"author", kSpcArtist},
          {u"comment", kSpcComment},
          {u"dumper", kSpcDumper}}},
        {Type::HES, {{u"system", "PC Engine"}, {u"game", kHesTitle}, {u"author", kHesAuthor}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(name(c.type));
        Host h;
        auto o = h.open(make(c.type));
        ASSERT_TRUE(o.decoder);
        auto sink = RecordingTagSink::create();
        selectSong(o.decoder.get(), 1, sink.get());
        EXPECT_EQ(sink->beginCalls, 1);
        EXPECT_TRUE(sink->beginArgsAllZero);
        // The equal count is what shows that a tag the file lacks is left out, not passed with an
        // empty value: the HES case expects no title at all. It is fatal because the loop below
        // indexes both lists.
        ASSERT_EQ(sink->values.size(), c.tags.size());
        for (size_t i = 0; i < c.tags.size(); ++i) {
            EXPECT_EQ(toUtf8(sink->values[i].name), toUtf8(c.tags[i].first));
            EXPECT_EQ(sink->values[i].value, c.tags[i].second);
            EXPECT_EQ(sink->values[i].a, -1);
            EXPECT_EQ(sink->values[i].b, -1);
        }
    }
}

TEST(Decoder, TimesInHundredNanosecondUnits) {
    // Three lines for three songs, each in another form: hundredths, thousandths with a loop mark,
    // and a single minute digit without a fraction.
    const auto sap3 = sapTimed({"03:04.50", "00:35.000 LOOP", "1:02"});
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        uint32_t song;
        int64_t duration;
        int64_t loop;
        int64_t fade;
    };
    // In these cases -1 means the file gives no such time, while a VGM without a loop reports a
    // loop of 0. A looped VGM lasts its intro and one loop, 10 s + 20 s = 30 s. The text 03:04.50
    // is 184.5 s, hence 184500 ms times 10000.
    const Case cases[] = {
        {"intro 10 s and loop 20 s", vgmLooped(), 1, 30 * kSecond, 20 * kSecond, -1},
        {"VGM without loop: intro only", vgm(), 1, 2 * kSecond, 0, -1},
        {"length and the NSFE's fade", nsfe(), 1, 150 * kSecond, -1, 3 * kSecond},
        {"length and fade, second track", nsfe(), 2, 12345 * 10000LL, -1, 3 * kSecond},
        {"SPC length and fade tags", spc(), 1, 30 * kSecond, -1, 5 * kSecond},
        {"nothing given", nsf(), 1, -1, -1, -1},
        // libgme reads no SAP time line; the decoder does, one per song in order.
        {"SAP time in hundredths", sap3, 1, 184500 * 10000LL, -1, -1},
        {"SAP time that loops: the whole song", sap3, 2, 35 * kSecond, 35 * kSecond, -1},
        {"SAP minutes of one digit, no fraction", sap3, 3, 62 * kSecond, -1, -1},
        {"SAP tenths, three minute digits", sapTimed({"100:00.5"}), 1, 6000500 * 10000LL, -1, -1},
        {"SAP song past the time lines", sapTimed({"00:10.000", "00:20.000"}), 2, 20 * kSecond, -1,
         -1},
        {"SAP time line of the plain fixture", sap(), 1, 60 * kSecond, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto info = selectedRecord(c.file, c.song);
        // Fatal, because an empty optional would be dereferenced just below.
        ASSERT_TRUE(info);
        // Packed 8-byte fields are read by value: binding a reference would be misaligned.
        EXPECT_EQ(int64_t{info->duration}, c.duration);
        EXPECT_EQ(int64_t{info->loopLength}, c.loop);
        EXPECT_EQ(int64_t{info->fadeLength}, c.fade);
    }
}

// Where the fade is read from, and what does not count as one. The fade is only reported
// where the song also has a length, since only then does the decoder play it.
TEST(Decoder, TaggedFadesOfEveryForm) {
    auto noId666 = spcWithFade(30, SpcFade::Text, 5000);
    // 0x23 is the header byte that says whether an ID666 tag is present. The text fade of 5000 ms
    // stays in the file, so only this mark can make the decoder pass over it.
    noId666[0x23] = 0x1B;
    // The two fades differ on purpose: 4000 ms in the xid6 chunk and 2000 ms in the ID666 field.
    // The reported value therefore shows which of them was read.
    auto cutXid6 = spcWithFade(30, SpcFade::Xid6, 4000, 2000);
    cutXid6.resize(cutXid6.size() - 2); // the sub-chunk runs past the end of the file
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        uint32_t song;
        int64_t fadeMs;
    };
    // A fade of 0 and a binary one of 100000, which has six digits, both count as none, while
    // 12000 still passes. In the playlist case the order {1, 0} makes song 1 the second track, so
    // it takes that track's 2500 ms and not 1500.
    const Case cases[] = {
        {"SPC text", spcWithFade(30, SpcFade::Text, 2500), 1, 2500},
        {"SPC text of five digits", spcWithFade(30, SpcFade::Text, 12000), 1, 12000},
        {"SPC binary", spcWithFade(30, SpcFade::Binary, 2560), 1, 2560},
        {"SPC binary, longer than five digits hold", spcWithFade(30, SpcFade::Binary, 100000), 1,
         -1},
        {"SPC xid6 wins over the ID666 field", spcWithFade(30, SpcFade::Xid6, 4000, 2000), 1, 4000},
        {"SPC xid6 cut short: the ID666 field", cutXid6, 1, 2000},
        {"SPC fade 0", spcWithFade(30, SpcFade::Text, 0), 1, -1},
        {"SPC marked as without ID666", noId666, 1, -1},
        {"SPC fade without a length", spcWithFade(0, SpcFade::Text, 5000), 1, -1},
        {"NSFE per track", nsfeWithFades({1500, 2500}), 2, 2500},
        {"NSFE -1 is none", nsfeWithFades({1500, -1}), 2, -1},
        {"NSFE chunk shorter than the tracks", nsfeWithFades({1500}), 2, -1},
        {"NSFE no fade chunk", nsfeWithFades({}), 1, -1},
        {"NSFE through the playlist", nsfeWithFades({1500, 2500}, {1, 0}), 1, 2500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto info = selectedRecord(c.file, c.song);
        ASSERT_TRUE(info);
        // The -1 for no fade is kept as it is and must not be scaled; 2500 ms becomes 25000000.
        EXPECT_EQ(int64_t{info->fadeLength}, c.fadeMs < 0 ? -1 : c.fadeMs * 10000);
    }
}

// A SAP time line that does not read as a time leaves its song without one and the next line
// still goes to the next song.
TEST(Decoder, SapTimeLinesThatAreNoTimes) {
    // The entries break the form in different ways: one digit for the seconds, seconds of 60, no
    // colon, four minute digits, no minutes, a point with nothing or with four digits after it,
    // stray characters, and a loop mark alone. 00:00.000 is well formed, but a length of zero
    // counts as none.
    const char* bad[] = {"",      "1:2",       "1:60",      "12",    "1234:00", ":30",
                         "1:30.", "1:30.1234", "00:00.000", "x1:30", "1:30x",   "LOOP"};
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        // The good second line shows that a bad one still uses up its place. If it were dropped,
        // song 1 would get the 7.25 s. With the loop mark, both duration and loop of song 2 are
        // 7250 ms.
        const auto file = sapTimed({text, "00:07.25 LOOP"});
        const auto first = selectedRecord(file, 1);
        ASSERT_TRUE(first);
        EXPECT_EQ(int64_t{first->duration}, -1);
        EXPECT_EQ(int64_t{first->loopLength}, -1);
        const auto second = selectedRecord(file, 2);
        ASSERT_TRUE(second);
        EXPECT_EQ(int64_t{second->duration}, 7250 * 10000LL);
        EXPECT_EQ(int64_t{second->loopLength}, 7250 * 10000LL);
    }
}

TEST(Decoder, OpeningFailuresLeaveNothingBehind) {
    std::vector<uint8_t> unknown(64, 'x');
    std::vector<uint8_t> truncated = vgm();
    // The first 32 bytes keep the VGM signature but not the whole header, so the type is
    // recognised and the opening has to fail later than for an unknown header.
    truncated.resize(32);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool blockAvailable;
    };
    const Case cases[] = {
        {"no content block", vgm(), false},
        {"empty", {}, true},
        {"three bytes of a known header", {'N', 'E', 'S'}, true},
        {"unknown header", unknown, true},
        {"no songs", nsf(0), true},
        {"truncated header", truncated, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Host h;
        auto file = MemoryFile::create(c.bytes);
        // The first case uses a valid VGM, so the unavailable block is the only reason for its
        // failure.
        file->setBlockAvailable(c.blockAvailable);
        // Starts as a non-null marker to prove that a failed Open writes null to it. Select
        // differs here: it leaves the caller's pointer alone when it refuses.
        rux::IRuxDecoder* decoder = reinterpret_cast<rux::IRuxDecoder*>(uintptr_t{0x10});
        EXPECT_EQ(h.module->Open(nullptr, file.get(), nullptr, &decoder), 0u);
        EXPECT_EQ(decoder, nullptr);
        // Only the test's own reference may remain. A reference kept by a failed opening could
        // never be released, as there is no decoder to release it.
        EXPECT_EQ(file->refCount(), 1);
    }
}

TEST(Decoder, OutlivesItsModule) {
    // The Host is local to the lambda and destroyed when it returns, so only the opened file and
    // decoder come out. Select and Render afterwards must work without the host's hold on the
    // module.
    auto o = [] {
        Host h;
        return h.open(vgm());
    }();
    ASSERT_TRUE(o.decoder);
    selectSong(o.decoder.get(), 1);
    EXPECT_GT(rms(render(o.decoder.get(), 4410)), 1000.0);
}

TEST(Decoder, ReservedSlotAnswersZero) {
    Host h;
    auto o = h.open(vgm());
    ASSERT_TRUE(o.decoder);
    EXPECT_EQ(o.decoder->Reserved(nullptr), 0);
}

// A SAP may declare more songs than the content check's table of unsafe tracks holds; those
// songs must still select and report their tags (fuzzing found the table indexed past its end).
TEST(Decoder, SongsBeyondTheUnsafeTrackTable) {
    std::vector<uint8_t> bytes = sap();
    // The line end is part of the search text, so a count that merely begins with 1, such as 10,
    // would not match. The replacement is longer, and the bytes after it move up by two.
    const std::string one = "SONGS 1\r\n";
    const std::string many = "SONGS 300\r\n";
    auto at = std::search(bytes.begin(), bytes.end(), one.begin(), one.end());
    // Must be fatal: erasing from end() would be undefined.
    ASSERT_NE(at, bytes.end());
    // Erasing invalidates the old iterator, so the returned one is taken as the place to insert.
    // It is not used after the insert, which may move the whole buffer.
    at = bytes.erase(at, at + static_cast<long>(one.size()));
    bytes.insert(at, many.begin(), many.end());
    Host h;
    auto o = h.open(bytes);
    ASSERT_EQ(o.songs, 300u);
    auto sink = RecordingTagSink::create();
    // Without a record pointer the last song only reports its tags and is not started. The call
    // for song 257 below passes one, so both ways through Select are tried with high song numbers.
    EXPECT_EQ(o.decoder->Select(300, nullptr, sink.get(), 0), 300u);
    EXPECT_EQ(sink->beginCalls, 1);
    EXPECT_EQ(sink->valueOf(u"game"), kSapName);
    selectSong(o.decoder.get(), 257);
}
