// Where render's audio can go and what it says about files libgme cannot fully play: WAV, raw
// PCM and FLAC on standard output, a reader that leaves early, VGM chips libgme does not
// emulate, and lengths beyond the end libgme puts on every track.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sndfile.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "DyingFiles.h"
#include "GmeFixtures.h"
#include "GmeReference.h"
#include "GzArchives.h"
#include "ProgramRun.h"
#include "content/VgmChips.h"
#include "timing/PlayTime.h"

namespace fs = std::filesystem;
namespace fx = zogme::fixtures;
using namespace ruxplay;
using ruxtest::Audio;
using ruxtest::Launch;
using ruxtest::lineCount;
using ruxtest::readAudio;
using ruxtest::RunResult;

namespace {

using Bytes = std::vector<uint8_t>;

// Writes v lowest byte first, as VGM headers store numbers: 0x150 at offset 8 becomes the bytes 50
// 01 00 00. The buffer grows with zeros when the field reaches past its end, so a write never
// lands outside it.
void putLe32(Bytes& b, size_t at, uint32_t v) {
    if (b.size() < at + 4)
        b.resize(at + 4);
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The reverse of putLe32, for bytes held in a string. Nothing checks the range, so callers make
// sure that at + 4 lies within s.
uint32_t le32(const std::string& s, size_t at) {
    uint32_t v = 0;
    // Starts from the highest byte and shifts it up. The cast to uint8_t matters because a plain
    // char of 0x80 or more could be negative and would set all the bits above it.
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<uint8_t>(s[at + i]);
    return v;
}

// A VGM of the given version whose header (headerSize bytes, the data offset pointing past
// it) holds the clocks given, then stream. The total samples say 3 s.
Bytes vgmWith(uint32_t version, const std::vector<std::pair<uint32_t, uint32_t>>& clocks,
              const Bytes& stream, uint32_t headerSize = 0x100) {
    // Every field not written below stays zero, which in a clock field means that the chip is
    // absent.
    Bytes f(headerSize, 0);
    std::memcpy(f.data(), "Vgm ", 4);
    putLe32(f, 0x08, version);
    putLe32(f, 0x18, 3 * 44100);
    // The data offset counts from its own position, so a 0x100 byte header stores 0xCC. Files
    // before 1.50 have no such field and their commands start at 0x40, which is why the 1.01 cases
    // pass 0x40 as headerSize.
    if (version >= 0x150)
        putLe32(f, 0x34, headerSize - 0x34);
    // Each pair is a byte position in the header and a clock in Hz. The version is not consulted,
    // so a test can put a clock where the file's version defines none.
    for (const auto& [offset, clock] : clocks)
        putLe32(f, offset, clock);
    f.insert(f.end(), stream.begin(), stream.end());
    // The end-of-file offset also counts from its own position at 4. It can only be set once the
    // stream is in, since it depends on the final size.
    putLe32(f, 0x04, static_cast<uint32_t>(f.size() - 4));
    return f;
}

// YM2151 writes, 3 s of waits, the end.
Bytes ym2151Stream() {
    Bytes s;
    // Command 0x54 is followed by a register and a value. These bytes sit in the stream wherever a
    // test needs a first FM command that names the YM2151.
    for (const auto& [reg, value] :
         std::vector<std::pair<uint8_t, uint8_t>>{{0x20, 0xC7}, {0x28, 0x4A}, {0x08, 0x78}})
        s.insert(s.end(), {0x54, reg, value});
    // 0x61 waits for a 16-bit count of samples, low byte first: 0xAC44 is 44100, one second. Three
    // of them match the 3 s that vgmWith puts in the header.
    for (int i = 0; i < 3; ++i)
        s.insert(s.end(), {0x61, 0x44, 0xAC});
    s.push_back(0x66);
    return s;
}

// Byte offsets of the clock fields in the VGM header, used as the first half of vgmWith's pairs.
constexpr uint32_t kSn = 0x0C, kYm2413 = 0x10, kYm2612 = 0x2C, kYm2151 = 0x30, kSegaPcm = 0x38,
                   kYm2203 = 0x44;
constexpr uint32_t kClock = 3579545;

// Each case is judged twice: what vgmChips reads from the bytes is compared with the table, then
// the table's claims are tried on the linked libgme. A change in libgme's behaviour therefore
// fails here even if vgmChips still agrees with the table.
TEST(VgmChips, HeaderClocksAgainstWhatLibgmeEmulates) {
    // Tone 0 of the PSG for one second: 0x8E and 0x0F give the divider 0xFE, or 254, so 3579545 /
    // 32 / 254 is about 440 Hz, and 0x90 sets full volume. The check against libgme searches files
    // for exactly this byte run.
    const Bytes psgTone = {0x50, 0x8E, 0x50, 0x0F, 0x50, 0x90, 0x61, 0x44, 0xAC, 0x66};
    struct Case {
        const char* name;
        Bytes file;
        std::vector<std::string> unemulated;
        // These are independent answers: emulated can be true for a refused file, as with the
        // SN76489 beside a YM2413, and silent is expected only where nothing emulated is used and
        // the file still opens.
        bool emulated, refused, silent;
        const char* note;
    };
    // Order counts in the expected names: the 1.51 case gives the YM2203 clock first and still
    // expects SegaPCM first, because its field at 0x38 comes before 0x44.
    const Case cases[] = {
        {"SN76489 alone", vgmWith(0x150, {{kSn, kClock}}, psgTone), {}, true, false, false, ""},
        {"YM2151 alone",
         vgmWith(0x150, {{kYm2151, kClock}}, ym2151Stream()),
         {"YM2151"},
         false,
         false,
         true,
         "uses only YM2151, which libgme does not emulate: it plays as silence"},
        {"YM2151 beside the SN76489",
         vgmWith(0x150, {{kSn, kClock}, {kYm2151, kClock}}, ym2151Stream()),
         {"YM2151"},
         true,
         false,
         false,
         "uses YM2151, which libgme does not emulate: that part is silent"},
        {"no SN76489 clock, but PSG commands libgme plays anyway",
         vgmWith(0x150, {{kYm2151, kClock}}, psgTone),
         {"YM2151"},
         true,
         false,
         false,
         "uses YM2151, which libgme does not emulate: that part is silent"},
        {"YM2413 beside a YM2612: libgme drops the YM2413",
         vgmWith(0x150, {{kYm2413, kClock}, {kYm2612, 7670453}}, psgTone),
         {"YM2413"},
         true,
         false,
         false,
         "uses YM2413, which libgme does not emulate: that part is silent"},
        {"YM2413 as the only FM chip: libgme refuses the file",
         vgmWith(0x150, {{kSn, kClock}, {kYm2413, kClock}}, psgTone),
         {"YM2413"},
         true,
         true,
         false,
         "uses YM2413, which libgme does not emulate: libgme refuses to play the file"},
        {"two 1.51 chips, in header order",
         vgmWith(0x151, {{kYm2203, 3993600}, {kSegaPcm, 4000000}}, {0x66}),
         {"SegaPCM", "YM2203"},
         false,
         false,
         true,
         "uses only SegaPCM and YM2203, which libgme does not emulate: it plays as silence"},
        {"a 1.51 field in a 1.50 file is no clock",
         vgmWith(0x150, {{kSn, kClock}, {kYm2203, 3993600}}, psgTone),
         {},
         true,
         false,
         false,
         ""},
        {"header bytes past the data offset are commands",
         vgmWith(0x151, {{kSn, kClock}}, Bytes{0x61, 0x44, 0xAC, 0x61, 0x44, 0xAC, 0x66}, 0x40),
         {},
         true,
         false,
         false,
         ""},
        {"1.01: the one FM clock goes to the YM2151 its first FM command names",
         vgmWith(0x101, {{kYm2413, kClock}}, ym2151Stream(), 0x40),
         {"YM2151"},
         false,
         false,
         true,
         "uses only YM2151, which libgme does not emulate: it plays as silence"},
        {"1.01: a YM2612 command makes the clock the YM2612's",
         vgmWith(0x101, {{kYm2413, 7670453}}, Bytes{0x52, 0x28, 0xF0, 0x62, 0x66}, 0x40),
         {},
         true,
         false,
         false,
         ""},
        // Before 1.61 a reserved 40-4E has one argument byte, so the command after it is read.
        {"1.01: a YM2612 command after a reserved 40",
         vgmWith(0x101, {{kYm2413, 7670453}}, Bytes{0x40, 0x00, 0x52, 0x28, 0xF0, 0x62, 0x66},
                 0x40),
         {},
         true,
         false,
         false,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto chips = vgmChips(c.file.data(), c.file.size());
        // The lines below dereference the result, so an empty one has to end the test here.
        ASSERT_TRUE(chips);
        EXPECT_EQ(chips->unemulated, c.unemulated);
        EXPECT_EQ(chips->emulated, c.emulated);
        EXPECT_EQ(chips->refused, c.refused);
        EXPECT_EQ(silentForLibgme(*chips), c.silent);
        EXPECT_EQ(chipNote(*chips), c.note);

        // What the note says of libgme holds for the linked one (0.6.3 or 0.6.5): a refused
        // file does not open, a silent one plays only zeros, and the PSG tone sounds wherever
        // the file is played.
        zogme::test::GmeReference ref(c.file, 44100, 0);
        EXPECT_EQ(!ref.ok(), c.refused);
        // A refused file has nothing to render; for it the check above is the whole comparison.
        if (ref.ok()) {
            const std::vector<int16_t> pcm = ref.render(44100);
            const bool sounds = std::any_of(pcm.begin(), pcm.end(), [](int16_t v) { return v; });
            // Whether the tone is in the file is found from its bytes, so a case added with
            // psgTone gets the sound check without another field in the table.
            const bool tone = std::search(c.file.begin(), c.file.end(), psgTone.begin(),
                                          psgTone.end()) != c.file.end();
            // Both checks work in one direction only. A silent file must not sound and a file with
            // the tone must, while a file that is neither, such as the one with a lone YM2612 key
            // command, may do either.
            EXPECT_FALSE(c.silent && sounds);
            EXPECT_FALSE(tone && !sounds);
        }
    }
    // Data that is no VGM, and a VGM whose header is followed by no commands, both give an empty
    // result and not a list without chips. The second holds a YM2151 clock, so the clock alone is
    // not enough for an answer.
    const Bytes nsf = fx::nsf();
    EXPECT_FALSE(vgmChips(nsf.data(), nsf.size()));
    const Bytes headerOnly = vgmWith(0x150, {{kYm2151, kClock}}, {}, 0x40);
    EXPECT_FALSE(vgmChips(headerOnly.data(), headerOnly.size()));
}

// The file is read in steps, not whole: a 1.01 file whose one FM clock goes to the chip of
// its first FM command, which follows a data block larger than the steps, so that only a walk
// that carries on past it (plain, gzip in one or two members, tar.gz behind an entry with
// data, which the type's sniff still sees in its 64 KiB) finds a YM2151.
TEST(VgmChips, FileInsideGzipAndTar) {
    namespace gz = zogme::gztest;
    const fs::path dir = ruxtest::temporaryFolder("ruxplay-chips");
    ASSERT_FALSE(dir.empty());
    // A data block is 0x67 0x66, a type byte and a 32-bit size, then the data. The loop below adds
    // the size lowest byte first: 200000 becomes 40 0D 03 00. A wrong size would make the walk
    // take noise for commands.
    Bytes stream = {0x67, 0x66, 0x00};
    const Bytes block = gz::noise(200000);
    for (int i = 0; i < 4; ++i)
        stream.push_back(static_cast<uint8_t>(block.size() >> (8 * i)));
    stream = gz::concat(gz::concat(stream, block), ym2151Stream());
    // The clock sits in the YM2413 field, so an answer taken from the header alone would name the
    // wrong chip. Only the 0x54 commands after the block turn it into a YM2151.
    const Bytes vgm = vgmWith(0x101, {{kYm2413, kClock}}, stream, 0x40);
    // The file has 64 + 7 + 200000 + 19 = 200090 bytes, so the cut at 100045 falls inside the data
    // block. A reader that stopped after the first gzip member would never reach the FM commands.
    const size_t half = vgm.size() / 2;
    const std::pair<const char*, Bytes> files[] = {
        {"plain.vgm", vgm},
        {"packed.vgz", gz::gzip(vgm)},
        {"members.vgz", gz::concat(gz::gzip(gz::slice(vgm, 0, half)),
                                   gz::gzip(gz::slice(vgm, half, vgm.size() - half)))},
        {"set.tar.gz", gz::gzip(gz::TarWriter()
                                    .add({"PaxHeader", 'x', gz::noise(20000, 7)})
                                    .directory("d/")
                                    .file("d/a.vgm", vgm)
                                    .finish())},
        {"other.nsf", fx::nsf()},
    };
    // Each stream is a temporary that is destroyed at the end of its statement, so every file is
    // flushed and closed before it is read below.
    for (const auto& [name, bytes] : files)
        std::ofstream(dir / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    // All four forms hold the same VGM and must give the same answer, however it is packed.
    for (const char* name : {"plain.vgm", "packed.vgz", "members.vgz", "set.tar.gz"}) {
        SCOPED_TRACE(name);
        const auto chips = vgmChipsOfFile((dir / name).string());
        ASSERT_TRUE(chips);
        EXPECT_EQ(chips->unemulated, std::vector<std::string>{"YM2151"});
        EXPECT_FALSE(chips->refused);
    }
    // Another file type and a path that does not exist both come back as an empty result.
    EXPECT_FALSE(vgmChipsOfFile((dir / "other.nsf").string()));
    EXPECT_FALSE(vgmChipsOfFile((dir / "missing.vgm").string()));
    fs::remove_all(dir);
}

// The expected limits are 2^29 frames divided by the rate and cut to whole milliseconds: 536870912
// / 44100 is 12173.9435 s, kept as 12173943 ms, and at 32000 Hz it is exactly 16777.216 s. A new
// rate for the table can be worked out the same way.
TEST(PlayTime, LongestPlayIsLibgmesEndAtEachRate) {
    constexpr Ticks ms = kTicksPerMs;
    const struct {
        uint32_t rate;
        Ticks longest;
    } cases[] = {
        {44100, 12'173'943 * ms}, // 3:22:53.943
        {48000, 11'184'810 * ms}, // 3:06:24.810
        {32000, 16'777'216 * ms}, {8000, 67'108'864 * ms}, {192000, 2'796'202 * ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        EXPECT_EQ(longestPlay(c.rate), c.longest);
        // The maximum itself plays; a millisecond more does not.
        PlayOptions at;
        // The limit is inclusive, so it is tried from both sides: an error of one millisecond in
        // either direction fails one of the two checks.
        at.length = c.longest;
        EXPECT_FALSE(beyondLibgme(planPlay({}, at), c.rate));
        at.length = c.longest + ms;
        EXPECT_TRUE(beyondLibgme(planPlay({}, at), c.rate));
    }
    // A looping song's plan counts its loops.
    const SongTimes looping{40 * kTicksPerSecond, 30 * kTicksPerSecond, -1};
    PlayOptions loops;
    // 400 loops come to 12018 s, under the 12173.943 s of 44100 Hz. 405 would make 12168 s and
    // still fit, so the 406 tried next, 12198 s, is the first count that goes beyond.
    loops.loops = 400; // 10 s + 400 x 30 s + 8 s
    EXPECT_FALSE(beyondLibgme(planPlay(looping, loops), 44100));
    loops.loops = 406;
    EXPECT_TRUE(beyondLibgme(planPlay(looping, loops), 44100));
    PlayOptions endless;
    // An endless plan has no end to hold against the limit, so it is not refused.
    endless.endless = true;
    EXPECT_FALSE(beyondLibgme(planPlay(looping, endless), 44100));
}

// Runs the program in a Sandbox of its own for each test. Most tests here end by comparing the
// complete file listing of work(), so a test that saves a helper file there must also name it in
// its expected list.
class RuxplayOutput : public ::testing::Test, protected ruxtest::Sandbox {
protected:
    void saveText(const fs::path& path, const std::string& text) const {
        std::ofstream(path, std::ios::binary).write(text.data(), text.size());
    }
    // The program with its standard output on out (a file or a pipe), stderr to err.
    pid_t start(const std::vector<std::string>& args, int out, int err) const {
        // The caller keeps its own copies of out and err and must close them, or a reader of the
        // same pipe never sees its end.
        return ruxtest::startWithOutput(launch(args), out, err);
    }
    // Gives the exit status, 128 + signal for a program that was killed, or -1 when waitpid fails.
    // It blocks without a limit, so a pipe the program may fill has to be read before this is
    // called.
    static int wait(pid_t pid) {
        int status = 0;
        if (waitpid(pid, &status, 0) != pid)
            return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
};

// The WAV written to a named file is the reference; each streamed format must decode to exactly
// its samples.
TEST_F(RuxplayOutput, WavAndRawOnStdoutAreTheSongAFileRenderGets) {
    const fs::path vgm = write("tune.vgm", fx::vgm());
    ASSERT_EQ(run({"render", vgm.string(), "-o", "file.wav"}).status, 0);
    const Audio file = readAudio(work() / "file.wav");
    ASSERT_EQ(file.frames(), 2 * 44100);

    // Standard output is the test's pipe here: nothing can be mended afterwards.
    const RunResult wav = run({"render", vgm.string(), "-o", "-"});
    ASSERT_EQ(wav.status, 0) << wav.err;
    // The report goes to standard error, because standard output carries the audio and one line of
    // text in it would spoil the stream.
    EXPECT_EQ(wav.err, "standard output: song 1 (" + std::string(fx::kVgmTrack) +
                           "), 0:02.000 at 44100 Hz\n");
    // 44 bytes is the size of the plainest WAV header. Stopping here keeps the reads at fixed
    // offsets below inside the string.
    ASSERT_GT(wav.out.size(), 44u);
    EXPECT_EQ(wav.out.compare(0, 4, "RIFF"), 0);
    // The RIFF size leaves out the first 8 bytes, the tag and the size itself.
    EXPECT_EQ(le32(wav.out, 4), wav.out.size() - 8);
    // The audio ends the file, so the size of its chunk is the four bytes just before it. Counting
    // back from the end, 88200 frames x 4 = 352800 bytes and 4 more, works whatever title data
    // stands in between.
    EXPECT_EQ(le32(wav.out, wav.out.size() - file.frames() * 4 - 4), file.frames() * 4)
        << "the data size, given before any audio";
    saveText(work() / "stream.wav", wav.out);
    const Audio stream = readAudio(work() / "stream.wav");
    EXPECT_EQ(stream.rate, 44100);
    EXPECT_EQ(stream.channels, 2);
    EXPECT_EQ(stream.title(), fx::kVgmTrack);
    EXPECT_EQ(stream.samples, file.samples);

    const RunResult raw = run({"render", vgm.string(), "-o", "-", "--format", "raw"});
    ASSERT_EQ(raw.status, 0) << raw.err;
    EXPECT_NE(raw.err.find("at 44100 Hz"), std::string::npos);
    // Raw output has no header at all, just two bytes for each sample of each channel. The loop
    // below indexes raw.out by the size of the reference, so the sizes must agree first.
    ASSERT_EQ(raw.out.size(), file.samples.size() * 2);
    std::vector<int16_t> pcm(file.samples.size());
    // Puts the samples together as little-endian. The casts to uint8_t keep a low byte of 0x80 or
    // more from spilling its sign into the high one.
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<int16_t>(static_cast<uint8_t>(raw.out[2 * i]) |
                                      static_cast<uint8_t>(raw.out[2 * i + 1]) << 8);
    EXPECT_EQ(pcm, file.samples);

    // FLAC's header cannot be rewound on a pipe either: its length stays unknown.
    const RunResult flac = run({"render", vgm.string(), "-o", "-", "--format", "flac"});
    ASSERT_EQ(flac.status, 0) << flac.err;
    EXPECT_EQ(flac.out.compare(0, 4, "fLaC"), 0);
    saveText(work() / "stream.flac", flac.out);
    const Audio decoded = readAudio(work() / "stream.flac");
    EXPECT_EQ(decoded.title(), fx::kVgmTrack);
    EXPECT_EQ(decoded.samples, file.samples);
    // Nothing else may be left behind, neither a file called "-" nor a temporary one.
    EXPECT_EQ(filesIn(work()),
              (std::vector<std::string>{"file.wav", "stream.flac", "stream.wav", "tune.vgm"}));
}

// What a reader program wrote when the program's stream was piped into it.
TEST_F(RuxplayOutput, ReadersTakeTheStreamFromAPipe) {
    const fs::path vgm = write("tune.vgm", fx::vgm());
    ASSERT_EQ(run({"render", vgm.string(), "-o", "file.wav"}).status, 0);
    // The reference samples as little-endian bytes, the form ffmpeg is asked to write, so its
    // output can be compared byte for byte.
    std::string pcm;
    for (const int16_t sample : readAudio(work() / "file.wav").samples) {
        pcm += static_cast<char>(static_cast<uint16_t>(sample) & 0xFF);
        pcm += static_cast<char>(static_cast<uint16_t>(sample) >> 8);
    }
    ASSERT_EQ(pcm.size(), 2u * 44100 * 4);
    // Reads the container from standard input and writes bare 16-bit PCM to standard output, with
    // only errors reported.
    const std::vector<std::string> ffmpeg = {"ffmpeg", "-v", "error", "-i",
                                             "-",      "-f", "s16le", "-"};
    // The Python reader prints the frame count from the header and then the number of frames it
    // could read. Both must be 88200, which a placeholder length in the header would not give.
    const struct {
        std::vector<std::string> reader;
        const char* format;
        std::string expected;
    } cases[] = {
        {{"python3", "-c",
          "import sys, wave; w = wave.open(sys.stdin.buffer); print(w.getframerate(), "
          "w.getnchannels(), w.getnframes(), len(w.readframes(1 << 30)) // 4)"},
         "wav",
         "44100 2 88200 88200\n"},
        {ffmpeg, "wav", pcm},
        {ffmpeg, "flac", pcm},
    };
    int ran = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reader.front() + " reading " + c.format);
        if (std::system(("command -v " + c.reader.front() + " >/dev/null").c_str()) != 0)
            continue; // not installed here
        ++ran;
        // Close-on-exec keeps each child from inheriting the pipe ends meant for others. If the
        // reader kept the write end of its own input, it would wait for an end that never comes.
        // The copies made by dup2 do not carry the flag, so they survive execvp.
        int toReader[2], fromReader[2], err[2];
        ASSERT_EQ(pipe2(toReader, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(fromReader, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
        const pid_t reader = fork();
        if (reader == 0) {
            dup2(toReader[0], STDIN_FILENO);
            dup2(fromReader[1], STDOUT_FILENO);
            std::vector<char*> argv;
            for (const std::string& a : c.reader)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            // execvp returns only when it fails. _exit then ends the child without running the
            // exit handlers or flushing the buffers it copied from the test process.
            execvp(argv[0], argv.data());
            _exit(127);
        }
        // The parent gives up the ends it does not use. With fromReader[1] still open here, the
        // read loop below would never see the end of the reader's output.
        close(toReader[0]);
        close(fromReader[1]);
        const pid_t program =
            start({"render", vgm.string(), "-o", "-", "--format", c.format}, toReader[1], err[1]);
        // The program now holds the last write end, so the reader gets its end of file when the
        // program finishes.
        close(toReader[1]);
        close(err[1]);
        std::string said;
        std::vector<char> buf(65536);
        // The output is drained before either process is waited for. ffmpeg writes 352800 bytes,
        // more than a pipe usually holds, so waiting first could leave all three processes blocked
        // on one another.
        for (ssize_t n; (n = read(fromReader[0], buf.data(), buf.size())) > 0;)
            said.append(buf.data(), static_cast<size_t>(n));
        close(fromReader[0]);
        close(err[0]);
        EXPECT_EQ(wait(program), 0);
        EXPECT_EQ(wait(reader), 0);
        // The sizes are compared separately, and the contents through a bool, so that a mismatch
        // prints two numbers and not hundreds of kilobytes of samples.
        EXPECT_EQ(said.size(), c.expected.size());
        EXPECT_TRUE(said == c.expected);
    }
    if (ran == 0)
        GTEST_SKIP() << "neither python3 nor ffmpeg is installed";
}

TEST_F(RuxplayOutput, StreamThatEndsEarlyIsMendedWhenStdoutIsAFile) {
    // The header promises 5 s; the commands end after 1 s, and so does libgme's track.
    const Bytes tone = {0x50, 0x8E, 0x50, 0x0F, 0x50, 0x90, 0x61, 0x44, 0xAC, 0x66};
    const fs::path vgm = write("short.vgm", fx::vgmSn76489(tone, 5 * 44100, -1, 0, {}));
    // A regular file can be rewound, unlike the pipes of the tests above, so the sizes written
    // ahead of the audio can still be corrected at the end.
    const int out =
        open((work() / "out.wav").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err =
        open((work() / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(out, 0);
    ASSERT_EQ(wait(start({"render", vgm.string(), "-o", "-"}, out, err)), 0);
    close(out);
    close(err);
    std::ifstream in(work() / "out.wav", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const Audio w = readAudio(work() / "out.wav");
    ASSERT_GT(w.frames(), 0);
    // The end is only bounded, not fixed to the frame. Anything under 2 s shows that the program
    // did not fill up to the 5 s promised.
    EXPECT_LT(w.frames(), 2 * 44100);
    // Both sizes must match what was really written. The promised 5 s would have left 5 x 44100 x
    // 4 = 882000 in the data size.
    EXPECT_EQ(le32(bytes, 4), bytes.size() - 8);
    EXPECT_EQ(le32(bytes, bytes.size() - w.frames() * 4 - 4), w.frames() * 4);
}

TEST_F(RuxplayOutput, ReaderThatLeavesEndsTheRenderQuietly) {
    const fs::path vgm = write("tune.vgm", fx::vgmLooped());
    for (const char* format : {"wav", "raw", "flac"}) {
        SCOPED_TRACE(format);
        int audio[2], err[2];
        ASSERT_EQ(pipe2(audio, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
        // Ten minutes is 105840000 bytes as WAV or raw, far more than the pipe and the 16 KiB read
        // below take up, so the program is still busy when its reader goes away.
        const pid_t pid =
            start({"render", vgm.string(), "--seconds", "600", "-o", "-", "--format", format},
                  audio[1], err[1]);
        close(audio[1]);
        close(err[1]);
        std::string head(16 * 1024, '\0');
        size_t got = 0;
        // A read from a pipe may return less than was asked for, so it is repeated until 16 KiB
        // are in or the stream ends.
        while (got < head.size()) {
            const ssize_t n = read(audio[0], head.data() + got, head.size() - got);
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        EXPECT_EQ(got, head.size());
        // This was the only read end, so the program's next write raises SIGPIPE. The status
        // expected below is that of a death by this signal, not of an error the program reports.
        close(audio[0]);
        EXPECT_EQ(wait(pid), 128 + SIGPIPE);
        std::string said;
        char buf[512];
        for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;)
            said.append(buf, static_cast<size_t>(n));
        close(err[0]);
        EXPECT_EQ(said, "");
    }
    EXPECT_EQ(filesIn(work()), std::vector<std::string>{"tune.vgm"});
}

TEST_F(RuxplayOutput, StdoutTakesOneSongOfOneFileAndNoTerminal) {
    const std::string vgm = write("tune.vgm", fx::vgm()).string();
    const std::string other = write("other.vgm", fx::vgm()).string();
    fs::create_directories(work() / "folder");
    // These combinations are refused as usage errors: status 2, one line on standard error, and
    // not a byte on standard output.
    const struct {
        std::vector<std::string> args;
        int status;
        const char* says;
    } cases[] = {
        {{"render", vgm, "-o", "-", "--all-songs"}, 2, "streams one song"},
        {{"render", vgm, other, "-o", "-"}, 2, "streams one song"},
        {{"render", "folder", "-o", "-"}, 2, "streams one song"},
        {{"render", vgm, "-o", "-", "-j", "2"}, 2, "streams one song"},
        {{"render", vgm, "-o", "x.raw", "--format", "raw"}, 2, "standard output only"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[2] + " " + c.args.back());
        const RunResult r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(lineCount(r.err), 1) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // On a terminal everything the program prints arrives together, so the message is looked for
    // in r.out. The missing RIFF tag shows that no audio was sent before the refusal.
    Launch onTerminal = launch({"render", vgm, "-o", "-"});
    onTerminal.terminal = true;
    const RunResult r = ruxtest::run(onTerminal);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("standard output, which is a terminal"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("RIFF"), std::string::npos);
    EXPECT_EQ(filesIn(work()), (std::vector<std::string>{"folder", "other.vgm", "tune.vgm"}));
}

TEST_F(RuxplayOutput, VgmOfChipsLibgmeDoesNotEmulateIsNamed) {
    const std::string silent =
        write("ym2151.vgm", vgmWith(0x150, {{kYm2151, kClock}}, ym2151Stream())).string();
    // The PSG tone without a wait or an end command of its own: the YM2151 stream appended below
    // brings both. An end command here would cut the FM part off.
    Bytes mixedStream = {0x50, 0x8E, 0x50, 0x0F, 0x50, 0x90};
    const Bytes fm = ym2151Stream();
    mixedStream.insert(mixedStream.end(), fm.begin(), fm.end());
    const std::string mixed =
        write("arcade.vgm", vgmWith(0x150, {{kSn, kClock}, {kYm2151, kClock}}, mixedStream))
            .string();
    // The same commands as the mixed file, but with a YM2413 clock beside the SN76489, which is
    // the combination libgme refuses to open.
    const std::string sms =
        write("sms-fm.vgm", vgmWith(0x150, {{kSn, kClock}, {kYm2413, kClock}}, mixedStream))
            .string();

    // For info the note is information, not an error: the status stays 0 and both files are
    // described in one run.
    const RunResult info = run({"info", silent, mixed});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("  note       uses only YM2151, which libgme does not emulate: it "
                            "plays as silence\n"),
              std::string::npos)
        << info.out;
    EXPECT_NE(info.out.find("  note       uses YM2151, which libgme does not emulate: that part "
                            "is silent\n"),
              std::string::npos);
    const RunResult json = run({"info", "--json", silent});
    EXPECT_NE(json.out.find("\"note\": \"uses only YM2151"), std::string::npos) << json.out;

    // Nothing to hear: refused rather than written as silence.
    for (const char* command : {"render", "play"}) {
        SCOPED_TRACE(command);
        const RunResult r = run({command, silent});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "ruxplay: " + silent +
                             ": uses only YM2151, which libgme does not emulate: it plays as "
                             "silence; skipped\n");
    }
    // With one chip that sounds, the song is still rendered and the run succeeds; the note on
    // standard error tells what is absent from it.
    const RunResult part = run({"render", mixed, "-o", "arcade.wav"});
    EXPECT_EQ(part.status, 0) << part.err;
    EXPECT_EQ(part.err, "ruxplay: note: " + mixed +
                            ": uses YM2151, which libgme does not emulate: that part is silent\n");
    const RunResult refused = run({"render", sms});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "ruxplay: " + sms +
                               ": uses YM2413, which libgme does not emulate: libgme refuses to "
                               "play the file\n");
    // Of all the commands above only the partly audible song wrote a file.
    EXPECT_EQ(filesIn(work()),
              (std::vector<std::string>{"arcade.vgm", "arcade.wav", "sms-fm.vgm", "ym2151.vgm"}));
}

TEST_F(RuxplayOutput, LengthBeyondLibgmesEndIsRefusedWithTheMaximum) {
    const std::string looped = write("loop.vgm", fx::vgmLooped()).string();
    // The limit depends on the rate: 3:10:00 is 11400 s, which fits at 44100 Hz but not within the
    // 11184.81 s of 48000 Hz. 20:00:00 exceeds even 18:38:28.864, the 67108.864 s possible at 8000
    // Hz, and is refused as a usage error with status 2.
    const struct {
        std::vector<std::string> args;
        int status;
        const char* says;
    } cases[] = {
        {{"--seconds", "3:30:00"},
         1,
         "song 1 would play 3:30:00.000 (--seconds), longer than libgme can play at 44100 Hz: at "
         "most 3:22:53.943"},
        {{"--seconds", "3:10:00", "--rate", "48000"}, 1, "at 48000 Hz: at most 3:06:24.810"},
        {{"--loops", "1000"},
         1,
         "song 1 would play 5:33:38.000 (1000 loops), longer than libgme can play at 44100 Hz"},
        {{"--seconds", "20:00:00"}, 2, "--seconds: at most 18:38:28.864"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1]);
        std::vector<std::string> args = {"render", looped, "-o", "long.wav"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = run(args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(lineCount(r.err), 1) << r.err;
    }
    // info does not refuse such a plan; it adds the limit to what it prints.
    const RunResult info = run({"info", looped, "--loops", "1000"});
    EXPECT_NE(info.out.find("; longer than libgme can play at 44100 Hz (at most 3:22:53.943)\n"),
              std::string::npos)
        << info.out;
    const RunResult play = run({"play", looped, "--seconds", "3:30:00"});
    EXPECT_EQ(play.status, 1);
    EXPECT_NE(play.err.find("at most 3:22:53.943"), std::string::npos) << play.err;
    // The refusals come without long.wav or any partial file being left.
    EXPECT_EQ(filesIn(work()), std::vector<std::string>{"loop.vgm"});

    // The maximum given is itself played in full, not cut.
    const RunResult most =
        run({"render", looped, "--seconds", "3:22:53.943", "--format", "wav", "-o", "/dev/null"});
    EXPECT_EQ(most.status, 0) << most.err;
    EXPECT_NE(most.out.find(", 3:22:53.943 at 44100 Hz"), std::string::npos) << most.out;
}

// Everything in dir and below, hidden names included, as paths relative to it.
std::vector<std::string> treeOf(const fs::path& dir) {
    // Directories are listed as well as files, so tests that want only files filter them out. The
    // iterator promises no order, and sorting makes the list comparable.
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        names.push_back(e.path().lexically_relative(dir).string());
    std::sort(names.begin(), names.end());
    return names;
}

// A file size limit stands in for a full disk: one byte less than the finished file needs
// fails only the last write (libsndfile's FLAC encoder ends the file in sf_close, which
// reported no error for it). The limit leaves room for the decoder's 12 MiB of shared sound
// blocks, so the songs are longer than that.
TEST_F(RuxplayOutput, FullDiskIsAnErrorAndLeavesNoFile) {
    write("tune.vgm", fx::vgmLooped());
    // Every case runs three times: without a limit to learn the size, with one byte too few, and
    // with exactly enough.
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* output;
    } cases[] = {
        {"WAV", {"--seconds", "80", "-o", "a.wav"}, "a.wav"},
        {"FLAC", {"--seconds", "80", "--rate", "192000", "-o", "a.flac"}, "a.flac"},
        {"FLAC in a batch",
         {"-j", "1", "--seconds", "80", "--rate", "192000", "--format", "flac", "-o", "out"},
         "out/tune.flac"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"render", "tune.vgm"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ASSERT_EQ(run(args).status, 0);
        const uint64_t size = fs::file_size(work() / c.output);
        // 13 MiB is 13631488 bytes, above the 12 MiB the decoder needs. 80 s of WAV make 14112000
        // bytes; the FLAC cases use 192000 Hz to stay above the mark after compression.
        ASSERT_GT(size, 13u << 20);
        fs::remove(work() / c.output);
        {
            Launch l = launch(args);
            l.fileSizeLimit = size - 1;
            const RunResult r = ruxtest::run(l);
            EXPECT_EQ(r.status, 1) << r.err;
            // This is the system's text for a write beyond the limit. Both streams are searched,
            // so the check does not depend on where a batch reports its failures.
            EXPECT_NE((r.err + r.out).find(": File too large"), std::string::npos) << r.err;
            std::vector<std::string> left;
            // Only files count here: a batch may leave its output folder behind, but no partial
            // song in it, not even under a hidden name.
            for (const std::string& name : treeOf(work()))
                if (!fs::is_directory(work() / name))
                    left.push_back(name);
            EXPECT_EQ(left, std::vector<std::string>{"tune.vgm"});
        }
        // The control run: with room for exactly the finished file the same command succeeds, so
        // the failure above came from the single byte withheld.
        Launch fits = launch(args);
        fits.fileSizeLimit = size;
        EXPECT_EQ(ruxtest::run(fits).status, 0);
        EXPECT_EQ(fs::file_size(work() / c.output), size);
        fs::remove(work() / c.output);
    }
}

// A symbolic link at the output is a file there, whether or not it leads anywhere; -y
// replaces the link itself, never the file it names.
TEST_F(RuxplayOutput, SymbolicLinkAtTheOutputIsKeptWithoutOverwrite) {
    write("tune.vgm", fx::vgm());
    saveText(work() / "target.txt", "keep me");
    // A relative target is resolved from the folder of the link, so live.wav leads to the text
    // file saved above, while the folder dangling.wav points into does not exist.
    fs::create_symlink("target.txt", work() / "live.wav");
    fs::create_symlink("nowhere/none.wav", work() / "dangling.wav");
    for (const char* output : {"live.wav", "dangling.wav"}) {
        SCOPED_TRACE(output);
        const RunResult r = run({"render", "tune.vgm", "-o", output});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string("ruxplay: ") + output +
                             ": exists; pass -y (--overwrite) to replace it\n");
        // is_symlink looks at the link itself. An ordinary existence test follows it and would
        // report dangling.wav as absent.
        EXPECT_TRUE(fs::is_symlink(work() / output));
    }
    EXPECT_FALSE(fs::exists(work() / "nowhere"));
    const RunResult y = run({"render", "-y", "tune.vgm", "-o", "dangling.wav"});
    EXPECT_EQ(y.status, 0) << y.err;
    // The new song must be a regular file in the link's place, not something written through the
    // link.
    EXPECT_FALSE(fs::is_symlink(work() / "dangling.wav"));
    EXPECT_EQ(readAudio(work() / "dangling.wav").frames(), 2u * 44100);
    std::ifstream in(work() / "target.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
}

// A file that appears under the output's name while the song is rendered is kept: the check
// before rendering is not what protects it.
TEST_F(RuxplayOutput, FileMadeWhileRenderingIsNotReplaced) {
    write("loop.vgm", fx::vgmLooped());
    for (const bool overwrite : {false, true}) {
        SCOPED_TRACE(overwrite ? "-y" : "no -y");
        // Twenty minutes of sound keep the render going long enough for the file to be put in its
        // way.
        std::vector<std::string> args = {"render", "loop.vgm", "--seconds",
                                         "1200",   "-o",       "late.wav"};
        if (overwrite)
            args.push_back("-y");
        ruxtest::Running child(launch(args));
        // Once the program writes into the folder, its check before rendering has already passed.
        // Making late.wav any earlier would test that check and not the final step.
        ASSERT_TRUE(ruxtest::waitUntil([&] { return ruxtest::writingInto(work()); }));
        saveText(work() / "late.wav", "made meanwhile");
        const RunResult r = child.finish();
        std::ifstream in(work() / "late.wav", std::ios::binary);
        const std::string now(std::istreambuf_iterator<char>(in), {});
        // Only -y lets the finished song take the name. Without it the whole render is given up
        // and the other file keeps its text.
        if (overwrite) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(now.compare(0, 4, "RIFF"), 0);
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "ruxplay: late.wav: exists; pass -y (--overwrite) to replace it\n");
            EXPECT_EQ(now, "made meanwhile");
        }
        // treeOf lists hidden names too, so a temporary file left over in either case would show
        // up here.
        EXPECT_EQ(treeOf(work()), (std::vector<std::string>{"late.wav", "loop.vgm"}));
        fs::remove(work() / "late.wav");
    }
}

// The longest names a file system takes: no temporary name is longer than the output's, and a
// name made from the input's is cut to fit, at a character boundary.
TEST_F(RuxplayOutput, LongestInputNamesRender) {
    // 246 letters and ".nsf" make a name of 250 bytes. With ".flac" it grows to 251 and still fits
    // without a cut.
    const std::string stem250(246, 'a');
    std::string stem255;
    // Stops at 125 characters, or 250 bytes, and the "b" makes 251, so the input's name is exactly
    // 255 bytes. A ".flac" in place of ".nsf" would need 256, which forces the cut, and it has to
    // fall between two-byte characters.
    while (stem255.size() + 2 <= 251)
        stem255 += "\xc3\xa9"; // é, two bytes each
    stem255 += "b";
    for (const std::string& stem : {stem250, stem255}) {
        SCOPED_TRACE(stem.size());
        const std::string input = stem + ".nsf";
        ASSERT_LE(input.size(), 255u);
        write(input, fx::nsf());
        // The three ways a name is made from the input's: beside it, for all the songs of a file,
        // and in a batch. The empty folder stands for work() itself.
        const struct {
            std::vector<std::string> args;
            const char* folder;
        } cases[] = {
            {{"render", input, "--seconds", "0.1", "--format", "flac"}, ""},
            {{"render", input, "--all-songs", "--seconds", "0.1", "-o", "album"}, "album"},
            {{"render", input, "-j", "1", "-s", "2-3", "--seconds", "0.1", "-o", "batch"}, "batch"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.folder);
            const RunResult r = run(c.args);
            EXPECT_EQ(r.status, 0) << r.err << r.out;
            size_t written = 0;
            for (const auto& e : fs::recursive_directory_iterator(work() / c.folder)) {
                const std::string name = e.path().filename().string();
                EXPECT_LE(name.size(), 255u);
                // The first case writes next to the input, which must not be counted as output.
                if (e.is_regular_file() && name != input)
                    ++written;
            }
            EXPECT_GE(written, 1u);
            // Clears away everything but the input, so the next case counts only what it wrote
            // itself.
            for (const auto& e : fs::directory_iterator(work()))
                if (e.path().filename() != input)
                    fs::remove_all(e.path());
        }
        fs::remove(work() / input);
    }
}

// The test process adopts what the program leaves when it ends (a subreaper), so a worker or
// decoder that outlives it would be seen here.
class Adopting : public RuxplayOutput {
protected:
    // Processes whose parent has ended are from now on handed to the test process instead of init,
    // which makes them appear among its children.
    void SetUp() override { ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
    // Kills whatever a failed test left behind, collects those that have ended and then gives up
    // the role, so that later tests start without foreign children.
    void TearDown() override {
        for (const pid_t pid : ruxtest::childrenOf(getpid()))
            kill(pid, SIGKILL);
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        prctl(PR_SET_CHILD_SUBREAPER, 0);
    }
    // What is still a child of this process, given time to end.
    static std::vector<pid_t> leftWithin(std::chrono::milliseconds limit) {
        // Ended children are collected before the list is taken, so only running ones can be
        // returned. waitpid(-1) takes the status of any child, so this may be called only after
        // the program itself has been waited for.
        const auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            while (waitpid(-1, nullptr, WNOHANG) > 0) {
            }
            const std::vector<pid_t> left = ruxtest::childrenOf(getpid());
            if (left.empty() || std::chrono::steady_clock::now() > until)
                return left;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
};

TEST_F(Adopting, NoDecoderOutlivesTheCommands) {
    write("a.gbs", fx::gbs());
    write("b.nsf", fx::nsf());
    write("dies.gbs", ruxtest::gbsThatDies(true));
    // Covers a single decoder, several songs, a batch with two workers and a decoder that dies on
    // its own, and playing.
    const std::vector<std::string> commands[] = {
        {"info", "a.gbs", "b.nsf"},
        {"render", "b.nsf", "--all-songs", "--seconds", "0.2", "-o", "album"},
        {"render", "a.gbs", "b.nsf", "dies.gbs", "-j", "2", "--seconds", "2", "-o", "batch"},
        {"play", "a.gbs", "--seconds", "0.2"},
    };
    for (const auto& args : commands) {
        SCOPED_TRACE(args[0] + " " + args.back());
        // The result is ignored: the batch includes a file that kills its decoder, and only the
        // processes left behind matter here.
        run(args);
        // Nothing is waited for: once the program has ended nothing of it may be left, not
        // even a child that ended and was not collected.
        size_t left = ruxtest::childrenOf(getpid()).size();
        // A child that had not ended when the list was taken may be collected now, so it is added
        // to the count instead of being quietly cleared away.
        while (waitpid(-1, nullptr, WNOHANG) > 0)
            ++left;
        EXPECT_EQ(left, 0u);
    }
}

TEST_F(Adopting, KilledProgramLeavesNoProcessAndNoFile) {
    write("loop.vgm", fx::vgmLooped());
    write("more.vgm", fx::vgmLooped());
    const std::vector<std::string> commands[] = {
        {"render", "loop.vgm", "--seconds", "1200", "-o", "one.flac"},
        {"render", "loop.vgm", "more.vgm", "-j", "2", "--seconds", "1200", "-o", "out"},
    };
    for (const auto& args : commands) {
        SCOPED_TRACE(args.back());
        ruxtest::Running child(launch(args));
        ASSERT_TRUE(ruxtest::waitUntil([&] { return ruxtest::writingInto(work()); }));
        // SIGKILL cannot be caught, so no cleanup code of the program runs. Its decoders and
        // workers have to end, and its unfinished files have to vanish, without its help.
        child.signal(SIGKILL);
        EXPECT_EQ(child.finish().status, 128 + SIGKILL);
        // The program is gone and collected by finish, so whatever remains is an orphan. Unlike in
        // the test above, orphans get up to ten seconds to notice and end.
        EXPECT_EQ(leftWithin(std::chrono::seconds(10)), std::vector<pid_t>{});
        std::vector<std::string> files;
        // The output folder of the batch may stay, but no file in it, whether finished or
        // temporary.
        for (const std::string& name : treeOf(work()))
            if (!fs::is_directory(work() / name))
                files.push_back(name);
        EXPECT_EQ(files, (std::vector<std::string>{"loop.vgm", "more.vgm"}));
        EXPECT_FALSE(ruxtest::writingInto(work()));
    }
}

} // namespace
