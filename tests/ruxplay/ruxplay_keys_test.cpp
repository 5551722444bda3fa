// Keys while playing: the decoding of terminal input, and every key pressed on a
// pseudo-terminal while the program plays into SDL's disk driver.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "DyingFiles.h"
#include "GmeFixtures.h"
#include "ProgramRun.h"
#include "play/Keys.h"
#include "play/Playback.h"

namespace fs = std::filesystem;
namespace fx = zogme::fixtures;
using namespace ruxplay;

namespace {

std::string describe(const std::vector<Key>& keys) {
    static const char* const names[] = {"Char", "Enter", "Escape", "Up",       "Down",
                                        "Left", "Right", "PageUp", "PageDown", "Other"};
    std::string text;
    for (const Key& k : keys) {
        text += names[static_cast<int>(k.code)];
        if (k.code == KeyCode::Char)
            text += std::string("(") + k.ch + ")";
        text += " ";
    }
    return text;
}

std::vector<Key> decodeInPieces(const std::string& bytes, const std::vector<size_t>& cuts) {
    KeyDecoder decoder;
    std::vector<Key> keys;
    size_t from = 0;
    for (const size_t cut : cuts) {
        decoder.feed(bytes.substr(from, cut - from), keys);
        from = cut;
    }
    decoder.feed(bytes.substr(from), keys);
    decoder.expire(keys);
    return keys;
}

TEST(KeyDecoder, EveryKeyWholeCutAnywhereAndByteByByte) {
    const Key up{KeyCode::Up, 0}, down{KeyCode::Down, 0}, left{KeyCode::Left, 0},
        right{KeyCode::Right, 0}, pgUp{KeyCode::PageUp, 0}, pgDn{KeyCode::PageDown, 0},
        esc{KeyCode::Escape, 0}, enter{KeyCode::Enter, 0}, other{KeyCode::Other, 0};
    auto ch = [](char c) { return Key{KeyCode::Char, c}; };
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<Key> keys;
    };
    const Case cases[] = {
        {"letters, space, ?", "nN p?", {ch('n'), ch('N'), ch(' '), ch('p'), ch('?')}},
        {"Enter as CR and as LF", "\r\n", {enter, enter}},
        {"arrows", "\x1b[A\x1b[B\x1b[C\x1b[D", {up, down, right, left}},
        {"arrows in application mode", "\x1bOA\x1bOB\x1bOC\x1bOD", {up, down, right, left}},
        {"arrows with a modifier", "\x1b[1;5C\x1b[1;2D", {right, left}},
        {"PgUp, PgDn", "\x1b[5~\x1b[6~", {pgUp, pgDn}},
        {"a lone ESC", "\x1b", {esc}},
        {"ESC ESC", "\x1b\x1b", {esc, esc}},
        {"ESC then a sequence", "\x1b\x1b[A", {esc, up}},
        {"keys around a sequence", "q\x1b[Dn", {ch('q'), left, ch('n')}},
        {"unbound sequences", "\x1b[3~\x1b[H\x1bOP", {other, other, other}},
        {"Alt-q is not q", "\x1bq", {other}},
        {"a sequence cut off at the end", "\x1b[1;", {other}},
        {"a sequence cut by a new one", "\x1b[5\x1b[A", {other, up}},
        {"a sequence cut by a control byte", "\x1b[\x03n", {other, other, ch('n')}},
        {"an overlong sequence keeps its digits",
         "\x1b[" + std::string(40, '9') + "A0",
         {other, ch('0')}},
        {"UTF-8 and control bytes", "\xc3\xa9\x7f", {other, other, other}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string want = describe(c.keys);
        EXPECT_EQ(describe(decodeInPieces(c.bytes, {})), want);
        for (size_t cut = 1; cut < c.bytes.size(); ++cut) {
            SCOPED_TRACE("cut at " + std::to_string(cut));
            EXPECT_EQ(describe(decodeInPieces(c.bytes, {cut})), want);
        }
        std::vector<size_t> everyByte;
        for (size_t i = 1; i < c.bytes.size(); ++i)
            everyByte.push_back(i);
        EXPECT_EQ(describe(decodeInPieces(c.bytes, everyByte)), want);
    }
}

TEST(KeyDecoder, HoldsOnlyWhatMayStillGrow) {
    KeyDecoder d;
    std::vector<Key> keys;
    d.feed("\x1b", keys);
    EXPECT_TRUE(d.pending());
    d.feed("[", keys);
    EXPECT_TRUE(d.pending());
    d.feed("A", keys);
    EXPECT_FALSE(d.pending());
    d.feed("n", keys);
    EXPECT_FALSE(d.pending());
    EXPECT_EQ(keys.size(), 2u);
}

// ---- The program on a pseudo-terminal.

constexpr int kRate = 44100;
constexpr size_t kFrameBytes = 4;

// How fast SDL's disk driver takes the sound: at the pace of a sound card, or (by default)
// about nine times faster, each 2048-frame buffer taken 5 ms after the last. The tests wait for
// seconds of sound the device has taken, not for seconds on the clock, so what they hear is the
// same either way; only the program's own delays (between two keys typed together) sound longer.
enum class Pace { Fast, RealTime };

// The program with its stdin, stdout and stderr on a pseudo-terminal whose settings the test
// chose, so that they can be compared once it is gone. The sound goes to SDL's disk driver.
class OnTerminal {
public:
    // The launch's environment, with SDL's disk driver writing to device.
    OnTerminal(ruxtest::Launch launch, const fs::path& device, Pace pace) : device_(device) {
        termios settings{};
        cfmakeraw(&settings); // then made a plain cooked terminal, as a shell leaves it
        settings.c_iflag = ICRNL | IXON | IUTF8;
        settings.c_oflag = OPOST | ONLCR;
        settings.c_cflag = CS8 | CREAD;
        settings.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | IEXTEN | ECHOCTL | ECHOKE;
        settings.c_cc[VMIN] = 1;
        settings.c_cc[VTIME] = 0;
        settings.c_cc[VINTR] = 3;
        settings.c_cc[VSUSP] = 26;
        settings.c_cc[VERASE] = 127;
        cfsetspeed(&settings, B38400);
        winsize size{};
        size.ws_col = 200;
        size.ws_row = 24;
        launch.env["SDL_AUDIODRIVER"] = "disk";
        launch.env["SDL_DISKAUDIOFILE"] = device_.string();
        if (pace == Pace::Fast)
            launch.env["SDL_DISKAUDIODELAY"] = "5";
        pid_ = ruxtest::startOnTerminal(launch, &master_, &slave_, &settings, &size, &original_);
        if (pid_ < 0)
            return;
        fcntl(master_, F_SETFL, O_NONBLOCK);
    }
    ~OnTerminal() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0)
            close(master_);
        if (slave_ >= 0)
            close(slave_);
    }

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    const std::string& output() const { return output_; }

    void type(const std::string& keys) {
        EXPECT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    // Waits (reading what the program writes) until done() holds, for up to 20 s.
    template <class F> bool waitFor(F done) {
        return ruxtest::waitUntil([&] {
            pump();
            return done();
        });
    }
    bool waitForOutput(const std::string& text) {
        return waitFor([&] { return output_.find(text) != std::string::npos; });
    }
    // Seconds of sound the device has written, silence included.
    double deviceSeconds() const {
        std::error_code ec;
        const auto size = fs::file_size(device_, ec);
        return ec ? 0 : static_cast<double>(size) / kFrameBytes / kRate;
    }
    // Lets the device play on for seconds more.
    bool playOn(double seconds) {
        const double until = deviceSeconds() + seconds;
        return waitFor([&] { return deviceSeconds() >= until; });
    }
    // Lets the device play on for seconds, types keys and waits for text to show after
    // *seen, which then moves to it.
    bool pressAndSee(double seconds, const std::string& keys, const std::string& text,
                     size_t* seen) {
        if (!playOn(seconds))
            return false;
        type(keys);
        const auto at = [&] { return output_.find(text, *seen + 1); };
        if (!waitFor([&] { return at() != std::string::npos; }))
            return false;
        *seen = at();
        return true;
    }
    bool keysMode() {
        termios now{};
        return tcgetattr(slave_, &now) == 0 && (now.c_lflag & (ICANON | ECHO)) == 0;
    }
    // The terminal's settings as the test set them.
    bool restored() {
        termios now{};
        if (tcgetattr(slave_, &now) != 0)
            return false;
        return now.c_iflag == original_.c_iflag && now.c_oflag == original_.c_oflag &&
               now.c_cflag == original_.c_cflag && now.c_lflag == original_.c_lflag &&
               std::memcmp(now.c_cc, original_.c_cc, sizeof now.c_cc) == 0;
    }
    // The exit status, or 128 + signal; -1 when it did not end within 20 s.
    int wait() {
        int status = 0;
        if (!waitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }))
            return -1;
        pid_ = -1;
        pump();
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    bool waitStopped() {
        int status = 0;
        return waitFor([&] {
            return waitpid(pid_, &status, WUNTRACED | WNOHANG) == pid_ && WIFSTOPPED(status);
        });
    }
    std::vector<int16_t> pcm() const {
        std::ifstream in(device_, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
        std::vector<int16_t> samples(bytes.size() / 2);
        std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
        return samples;
    }

private:
    void pump() {
        char buf[4096];
        for (ssize_t n; (n = read(master_, buf, sizeof buf)) > 0;)
            output_.append(buf, static_cast<size_t>(n));
    }

    fs::path device_;
    int master_ = -1, slave_ = -1;
    pid_t pid_ = -1;
    termios original_{};
    std::string output_;
};

// The PCM cut into windows of a tenth of a second, each told by its pitch and loudness.
struct Window {
    double hz = 0;  // 0: silent or no steady tone
    double rms = 0; // of the left channel
};
constexpr size_t kWindowFrames = kRate / 10;

std::vector<Window> windows(const std::vector<int16_t>& pcm) {
    std::vector<Window> out;
    for (size_t at = 0; at + kWindowFrames * 2 <= pcm.size(); at += kWindowFrames * 2) {
        Window w;
        double sum = 0;
        double first = -1, last = -1;
        int crossings = 0;
        for (size_t i = 0; i < kWindowFrames; ++i) {
            const double s = pcm[at + i * 2];
            sum += s * s;
            if (i == 0)
                continue;
            const double before = pcm[at + (i - 1) * 2];
            if (before < 0 && s >= 0) {
                const double x = static_cast<double>(i) - s / (s - before);
                if (first < 0)
                    first = x;
                last = x;
                ++crossings;
            }
        }
        w.rms = std::sqrt(sum / kWindowFrames);
        if (w.rms > 300 && crossings >= 10)
            w.hz = (crossings - 1) * kRate / (last - first);
        out.push_back(w);
    }
    return out;
}

// Which of the tones a window holds: its index, or -1 when it holds none of them (silence,
// a window across a change).
int toneIndex(const Window& w, const std::vector<double>& tones) {
    for (size_t i = 0; i < tones.size(); ++i)
        if (w.hz > 0 && std::abs(w.hz / tones[i] - 1) < 0.008)
            return static_cast<int>(i);
    return -1;
}

// The tones in the order they sounded, each run of windows counted once. A window across a
// change may sound like a tone in between, so a tone counts from two windows in a row.
std::vector<int> toneRuns(const std::vector<Window>& ws, const std::vector<double>& tones) {
    std::vector<int> runs;
    int previous = -1;
    for (const Window& w : ws) {
        const int t = toneIndex(w, tones);
        if (t >= 0 && t == previous && (runs.empty() || runs.back() != t))
            runs.push_back(t);
        previous = t;
    }
    return runs;
}

// A VGM that says where it is: second i plays a tone of its own, a quarter tone above the
// last, for kMarkerSeconds. The SN76489 divides 3579545 / 32 by a whole number.
constexpr int kMarkerSeconds = 60;
int markerDivider(int second) {
    return static_cast<int>(std::lround(3579545.0 / 32 / (300 * std::pow(2.0, second / 24.0))));
}
std::vector<double> markerTones() {
    std::vector<double> tones;
    for (int i = 0; i < kMarkerSeconds; ++i)
        tones.push_back(3579545.0 / 32 / markerDivider(i));
    return tones;
}
std::vector<uint8_t> markerTune() {
    std::vector<uint8_t> s{0x50, 0x90}; // tone 0 at full volume
    for (int i = 0; i < kMarkerSeconds; ++i) {
        const int n = markerDivider(i);
        s.insert(s.end(), {0x50, static_cast<uint8_t>(0x80 | (n & 0x0F)), 0x50,
                           static_cast<uint8_t>((n >> 4) & 0x3F)});
        s.insert(s.end(), {0x61, kRate & 0xFF, kRate >> 8});
    }
    s.push_back(0x66);
    return fx::vgmSn76489(s, kMarkerSeconds * kRate, -1, 0,
                          {u"Markers", u"", u"Test", u"", u"", u"", u"", u"", u"", u"", u""});
}

class Keys : public ::testing::Test {
protected:
    fs::path write(const std::string& name, const std::vector<uint8_t>& bytes) {
        return box_.write(name, bytes);
    }
    // Starts the program on a terminal and waits until it plays, keys taken.
    std::unique_ptr<OnTerminal> start(const std::vector<std::string>& args,
                                      Pace pace = Pace::Fast) {
        auto t = std::make_unique<OnTerminal>(box_.launch(args), box_.root() / "pcm", pace);
        EXPECT_TRUE(t->started());
        EXPECT_TRUE(t->waitForOutput("? lists the keys")) << t->output();
        EXPECT_TRUE(t->keysMode());
        return t;
    }

    ruxtest::Sandbox box_;
};

TEST_F(Keys, ArrowsSeekByFiveAndThirtySeconds) {
    const fs::path tune = write("markers.vgm", markerTune());
    auto t = start({"play", tune.string()});
    ASSERT_TRUE(t->playOn(1.5));
    for (const char* key : {"\x1b[C", "\x1b[A", "\x1b[D", "\x1b[B"}) {
        t->type(key);
        ASSERT_TRUE(t->playOn(0.6));
    }
    t->type("q");
    EXPECT_EQ(t->wait(), 0) << t->output();
    EXPECT_TRUE(t->restored());

    // Apart from the seconds that follow one another, the PCM jumps as the keys said. A key
    // that came in the first tenth of a second leaves too little of that second to be told,
    // so a jump may count one second more.
    const std::vector<int> runs = toneRuns(windows(t->pcm()), markerTones());
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs.front(), 0);
    std::vector<int> jumps;
    for (size_t i = 1; i < runs.size(); ++i)
        if (runs[i] != runs[i - 1] + 1)
            jumps.push_back(runs[i] - runs[i - 1]);
    const std::vector<int> asked{5, 30, -5, -30};
    ASSERT_EQ(jumps.size(), asked.size()) << ::testing::PrintToString(jumps);
    for (size_t i = 0; i < asked.size(); ++i)
        EXPECT_TRUE(jumps[i] == asked[i] || jumps[i] == asked[i] + 1)
            << ::testing::PrintToString(jumps);
}

TEST_F(Keys, ASeekIntoTheFadePlaysTheFadeFromThere) {
    const fs::path tune = write("markers.vgm", markerTune());
    // Fading from 29 s to the end at 33 s; the seek lands at about 30.5 s.
    auto t = start({"play", tune.string(), "--seconds", "33", "--fade", "4"});
    ASSERT_TRUE(t->playOn(0.5));
    t->type("\x1b[A");
    EXPECT_EQ(t->wait(), 0) << t->output(); // the song ends by itself

    const std::vector<Window> ws = windows(t->pcm());
    const std::vector<double> tones = markerTones();
    size_t jump = 0;
    while (jump < ws.size() && toneIndex(ws[jump], tones) < 29)
        ++jump;
    ASSERT_LT(jump + 2, ws.size()) << "no seek in the PCM";
    double full = 0;
    for (size_t i = 0; i < jump; ++i)
        full = std::max(full, ws[i].rms);
    // Gain ((33 - p) / 4)^2 at position p: about 0.39 at 30.5 s, falling.
    const double first = ws[jump + 1].rms / full;
    EXPECT_GT(first, 0.2);
    EXPECT_LT(first, 0.55);
    EXPECT_LT(ws[jump + 10].rms, ws[jump + 1].rms * 0.7);
    size_t sounding = 0;
    for (size_t i = jump; i < ws.size(); ++i)
        sounding += ws[i].rms > 1 ? 1 : 0;
    EXPECT_NEAR(sounding, 25, 4) << "the rest of the fade, 2.5 s";
}

TEST_F(Keys, SpacePausesInPlaceAndVolumeKeysScaleTheSound) {
    const fs::path tune = write("markers.vgm", markerTune());
    auto t = start({"play", tune.string()});
    ASSERT_TRUE(t->playOn(1.2));
    t->type("9/9"); // 70 %
    ASSERT_TRUE(t->waitForOutput("volume 70%"));
    ASSERT_TRUE(t->playOn(0.8));
    t->type(" ");
    ASSERT_TRUE(t->waitForOutput("paused"));
    ASSERT_TRUE(t->playOn(2));
    t->type(" *0"); // on again, 90 %
    ASSERT_TRUE(t->waitForOutput("volume 90%"));
    ASSERT_TRUE(t->playOn(0.8));
    t->type("q");
    EXPECT_EQ(t->wait(), 0) << t->output();

    const std::vector<Window> ws = windows(t->pcm());
    const std::vector<double> tones = markerTones();
    // The pause: the longest silence with sound after it.
    size_t gapStart = 0, gapLength = 0;
    for (size_t i = 0, run = 0; i + 1 < ws.size(); ++i) {
        run = ws[i].rms < 1 ? run + 1 : 0;
        if (run > gapLength && ws[i + 1].rms >= 1) {
            gapLength = run;
            gapStart = i + 1 - run;
        }
    }
    ASSERT_GE(gapLength, 15u) << "no pause in the PCM";
    // The position stood still: the second after the pause is the one before it, or the next.
    const std::vector<int> before = toneRuns({ws.begin(), ws.begin() + gapStart}, tones);
    const std::vector<int> after = toneRuns({ws.begin() + gapStart, ws.end()}, tones);
    ASSERT_FALSE(before.empty());
    ASSERT_FALSE(after.empty());
    EXPECT_TRUE(after.front() == before.back() || after.front() == before.back() + 1)
        << before.back() << " then " << after.front();
    const std::vector<int> runs = toneRuns(ws, tones);
    for (size_t i = 1; i < runs.size(); ++i)
        EXPECT_EQ(runs[i], runs[i - 1] + 1) << "a jump in the PCM";

    // The gain follows the volume, cubed: 0.343 at 70 %, 0.729 at 90 %.
    double full = 0; // nothing plays louder than 100 %
    for (const Window& w : ws)
        full = std::max(full, w.rms);
    size_t last = ws.size() - 1;
    while (last > 0 && ws[last].hz == 0)
        --last;
    // Half a second before the pause and before the end, at the volume set; the loudest
    // window, since one the device ran short in is quieter.
    auto loudest = [&](size_t from, size_t to) {
        double rms = 0;
        for (size_t i = from; i < to; ++i)
            rms = std::max(rms, ws[i].rms);
        return rms;
    };
    EXPECT_NEAR(loudest(gapStart - 5, gapStart) / full, 0.343, 0.02);
    EXPECT_NEAR(loudest(last - 4, last) / full, 0.729, 0.02);
}

TEST_F(Keys, SongKeysMoveBetweenSongsHelpLeavesItPlayingEscQuits) {
    const fs::path tune = write("three.nsf", fx::nsf(3));
    // Song 2 must be left at once for the second n of "nn": at the disk driver's fast pace,
    // the moment the program takes between the two would already play two windows of it.
    auto t = start({"play", tune.string(), "--endless"}, Pace::RealTime);
    struct Step {
        const char* keys;
        const char* then;
    };
    const Step steps[] = {
        {"n", "song 2 of 3"},   {"\x1b[6~", "song 3 of 3"},
        {"p", "song 2 of 3"},   {"\x1b[5~", "song 1 of 3"},
        {"?", "previous song"}, {"nn", "song 3 of 3"}}; // the second n is for song 2
    size_t seen = t->output().find("song 1 of 3");
    ASSERT_NE(seen, std::string::npos);
    for (const Step& step : steps)
        ASSERT_TRUE(t->pressAndSee(0.5, step.keys, step.then, &seen)) << step.keys << "\n"
                                                                      << t->output();
    std::string help; // as the terminal shows it, each line end CR LF
    for (const char c : keyHelp())
        help += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_NE(t->output().find(help), std::string::npos);
    // The status line: file, song, title, position and play time.
    EXPECT_NE(
        t->output().find(std::string("three.nsf  song 3/3  ") + fx::kNsfTitle + "  0:00 / endless"),
        std::string::npos)
        << t->output();
    ASSERT_TRUE(t->playOn(0.5));
    t->type("\x1b");
    EXPECT_EQ(t->wait(), 0) << t->output();
    EXPECT_TRUE(t->restored());

    std::vector<double> tones;
    for (int song = 0; song < 3; ++song)
        tones.push_back(fx::nsfToneHz(song));
    // The help did not stop song 1; song 2 after it was left at once.
    EXPECT_EQ(toneRuns(windows(t->pcm()), tones), (std::vector<int>{0, 1, 2, 1, 0, 2}));
}

TEST_F(Keys, FileKeysMoveInTheQueue) {
    const fs::path markers = write("markers.vgm", markerTune());
    const fs::path tone = write("tone.nsf", fx::nsf(1));
    auto t = start({"play", markers.string(), tone.string()});
    const std::string second = "Playing " + tone.string();
    const std::string first = "Playing " + markers.string();
    struct Step {
        const char* keys;
        const std::string& then;
    };
    const Step steps[] = {{"\r", second}, {"<", first}, {"N", second}, {"P", first}, {">", second}};
    size_t seen = 0;
    for (const Step& step : steps)
        ASSERT_TRUE(t->pressAndSee(0.5, step.keys, step.then, &seen)) << step.keys << "\n"
                                                                      << t->output();
    EXPECT_NE(t->output().find("[2/2] tone.nsf  song 1/1  "), std::string::npos) << t->output();
    ASSERT_TRUE(t->playOn(0.5));
    t->type("q");
    EXPECT_EQ(t->wait(), 0) << t->output();

    // Each file from its start: the first second's tone of the markers, the NSF's tone.
    const std::vector<double> tones{markerTones()[0], fx::nsfToneHz(0)};
    EXPECT_EQ(toneRuns(windows(t->pcm()), tones), (std::vector<int>{0, 1, 0, 1, 0, 1}));
}

TEST_F(Keys, TerminalSettingsComeBackOnEveryWayOut) {
    const fs::path tune = write("tune.gbs", fx::gbs());
    const fs::path dying = write("dies.gbs", ruxtest::gbsThatDies(true));
    struct Case {
        const char* name;
        fs::path file;
        int signal; // 0: q typed, or the decoder dies by itself
        int status;
    };
    const Case cases[] = {
        {"q", tune, 0, 0},
        {"SIGTERM", tune, SIGTERM, 128 + SIGTERM},
        {"SIGINT", tune, SIGINT, 130},
        {"SIGHUP", tune, SIGHUP, 128 + SIGHUP},
        {"a dying decoder", dying, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.file == dying && ruxtest::libgmeSurvivesDyingFiles())
            continue; // the patched libgme plays it
        auto t = start({"play", c.file.string(), "--endless"});
        ASSERT_TRUE(t->playOn(0.3));
        if (c.signal != 0)
            kill(t->pid(), c.signal);
        else if (c.file == tune)
            t->type("q");
        EXPECT_EQ(t->wait(), c.status) << t->output();
        EXPECT_TRUE(t->restored());
        // Every report starts a line of its own, not at the end of the status line.
        if (c.status != 0) {
            EXPECT_NE(t->output().find("\r\nruxplay: "), std::string::npos) << t->output();
        }
    }
}

TEST_F(Keys, SuspendGivesTheTerminalBackAndResumeTakesItAgain) {
    const fs::path tune = write("tune.gbs", fx::gbs());
    auto t = start({"play", tune.string(), "--endless"});
    ASSERT_TRUE(t->playOn(0.3));
    kill(t->pid(), SIGTSTP);
    ASSERT_TRUE(t->waitStopped());
    EXPECT_TRUE(t->restored());
    kill(t->pid(), SIGCONT);
    EXPECT_TRUE(t->waitFor([&] { return t->keysMode(); }));
    EXPECT_TRUE(t->playOn(0.3));
    t->type("q");
    EXPECT_EQ(t->wait(), 0) << t->output();
    EXPECT_TRUE(t->restored());
}

} // namespace
