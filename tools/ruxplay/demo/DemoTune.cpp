#include "demo/DemoTune.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "GmeFixtures.h"

namespace ruxplay {

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kClock = 3579545;
constexpr uint32_t kSamplesPerFrame = 735; // one 60 Hz frame at 44100 Hz
constexpr int kFramesPerStep = 7;          // a sixteenth note: about 129 beats a minute
constexpr int kStepsPerBar = 16;
constexpr int kIntroBars = 2;
constexpr int kLoopBars = 8;

// Notes as MIDI numbers; 0 is a rest. Each entry is a note and its length in sixteenths.
struct Note {
    int pitch;
    int steps;
};

constexpr int C3 = 48, A2 = 45, F3 = 53, G3 = 55;

// Chords of the loop, one per bar: C, Am, F, G twice; the intro is C and G.
const std::array<std::array<int, 3>, 4> kChords = {
    {{60, 64, 67}, {57, 60, 64}, {53, 57, 60}, {55, 59, 62}}};
const std::array<int, 4> kRoots = {C3, A2, F3, G3};
const int kIntroChords[kIntroBars] = {0, 3};

const std::vector<Note> kMelody = {
    {76, 2}, {79, 2}, {84, 4}, {83, 2}, {81, 2}, {79, 4},          // C
    {81, 2}, {84, 2}, {88, 4}, {86, 2}, {84, 2}, {81, 4},          // Am
    {77, 2}, {81, 2}, {84, 4}, {81, 2}, {77, 2}, {79, 2}, {81, 2}, // F
    {79, 6}, {77, 2}, {76, 2}, {74, 2}, {71, 4},                   // G
    {72, 2}, {76, 2}, {79, 2}, {84, 2}, {88, 4}, {86, 2}, {84, 2}, // C
    {81, 4}, {76, 2}, {81, 2}, {84, 4}, {83, 2}, {81, 2},          // Am
    {77, 2}, {81, 2}, {84, 2}, {89, 2}, {88, 4}, {86, 4},          // F
    {86, 2}, {84, 2}, {83, 4}, {79, 4}, {0, 4},                    // G
};

// The chip's tone period for a pitch; the lowest notes it can reach are about 110 Hz.
unsigned period(int pitch) {
    const double hz = 440.0 * std::pow(2.0, (pitch - 69) / 12.0);
    const long n = std::lround(kClock / (32.0 * hz));
    return static_cast<unsigned>(std::min(1023L, std::max(1L, n)));
}

// What each channel should sound in one frame: a pitch (0 for none) and an attenuation
// (0 loudest, 15 silent).
struct Voice {
    int pitch = 0;
    int attenuation = 15;
};

// An envelope: starts at `start` and grows quieter by one step every `every` frames, down to
// `floor`.
int envelope(int frameInNote, int start, int every, int floor) {
    return std::min(floor, start + frameInNote / every);
}

class Writer {
public:
    void frame(const std::array<Voice, 3>& tones, int noiseAttenuation, int noiseMode) {
        for (int ch = 0; ch < 3; ++ch) {
            const Voice& v = tones[ch];
            if (v.pitch != 0 && v.pitch != last_[ch].pitch) {
                const unsigned n = period(v.pitch);
                write(0x80 | (ch << 5) | (n & 0x0F));
                write((n >> 4) & 0x3F);
            }
            const int att = v.pitch == 0 ? 15 : v.attenuation;
            if (att != lastAttenuation_[ch]) {
                write(0x90 | (ch << 5) | att);
                lastAttenuation_[ch] = att;
            }
            if (v.pitch != 0)
                last_[ch] = v;
        }
        if (noiseMode != lastNoiseMode_ && noiseMode >= 0) {
            write(0xE0 | noiseMode);
            lastNoiseMode_ = noiseMode;
        }
        if (noiseAttenuation != lastNoiseAttenuation_) {
            write(0xF0 | noiseAttenuation);
            lastNoiseAttenuation_ = noiseAttenuation;
        }
        stream.push_back(0x62); // wait one 60 Hz frame
    }
    size_t position() const { return stream.size(); }
    Bytes stream;

private:
    void write(int value) {
        stream.push_back(0x50);
        stream.push_back(static_cast<uint8_t>(value));
    }
    std::array<Voice, 3> last_{};
    std::array<int, 3> lastAttenuation_{{-1, -1, -1}};
    int lastNoiseMode_ = -1;
    int lastNoiseAttenuation_ = -1;
};

// The melody's note and the frame within it at a step of the loop, or pitch 0.
Note melodyAt(int step, int* stepInNote) {
    int at = 0;
    for (const Note& n : kMelody) {
        if (step < at + n.steps) {
            *stepInNote = step - at;
            return n;
        }
        at += n.steps;
    }
    *stepInNote = 0;
    return {0, 1};
}

void writeBar(Writer& w, int chord, int loopBar) {
    for (int step = 0; step < kStepsPerBar; ++step) {
        for (int f = 0; f < kFramesPerStep; ++f) {
            std::array<Voice, 3> v{};
            if (loopBar >= 0) {
                int inNote = 0;
                const Note n = melodyAt(loopBar * kStepsPerBar + step, &inNote);
                const int frameInNote = inNote * kFramesPerStep + f;
                // A short gap before each note keeps repeated pitches apart.
                const bool gap = frameInNote >= n.steps * kFramesPerStep - 1;
                v[0] = {gap ? 0 : n.pitch, envelope(frameInNote, 1, 4, 6)};
            }
            // Bass: root on the beat, its octave on the off-beat, in eighths.
            const int bassPitch = kRoots[chord] + ((step / 2) % 2 == 1 ? 12 : 0);
            const int bassFrame = (step % 2) * kFramesPerStep + f;
            v[1] = {bassFrame < 2 * kFramesPerStep - 2 ? bassPitch : 0,
                    envelope(bassFrame, 2, 3, 8)};
            // Arpeggio over the chord, an octave up, soft.
            const int arp = kChords[chord][static_cast<size_t>(step % 4 == 3 ? 1 : step % 4)] + 12;
            v[2] = {arp, envelope(f, loopBar >= 0 ? 8 : 6, 2, 13)};
            // Hi-hat on each eighth, a snare on beats two and four.
            int noise = 15;
            int mode = -1;
            if (step % 8 == 4) {
                noise = envelope(bassFrame, 4, 2, 15);
                mode = 0x05; // white noise, middle rate
            } else if (step % 2 == 0) {
                noise = envelope(f, 9, 1, 15);
                mode = 0x04; // white noise, high rate
            } else if (step % 8 == 5) {
                noise = envelope(bassFrame, 4, 2, 15); // the snare rings on
            } else {
                noise = envelope(kFramesPerStep + f, 9, 1, 15);
            }
            w.frame(v, noise, mode);
        }
    }
}

} // namespace

uint32_t demoIntroSamples() {
    return kIntroBars * kStepsPerBar * kFramesPerStep * kSamplesPerFrame;
}
uint32_t demoLoopSamples() {
    return kLoopBars * kStepsPerBar * kFramesPerStep * kSamplesPerFrame;
}

std::vector<uint8_t> demoTune() {
    Writer w;
    for (int bar = 0; bar < kIntroBars; ++bar)
        writeBar(w, kIntroChords[bar], -1);
    const size_t loopStart = w.position();
    // Force every register to be written again where the loop starts, so the loop sounds
    // the same on every pass whatever state the end of the previous pass left.
    Writer loop;
    for (int bar = 0; bar < kLoopBars; ++bar)
        writeBar(loop, bar % 4, bar);
    w.stream.insert(w.stream.end(), loop.stream.begin(), loop.stream.end());
    w.stream.push_back(0x66);
    return zogme::fixtures::vgmSn76489(w.stream, demoIntroSamples() + demoLoopSamples(),
                                       static_cast<long>(loopStart), demoLoopSamples(),
                                       {u"zogme demo tune", u"", u"zogme", u"",
                                        u"Sega Master System", u"", u"the zogme developers", u"",
                                        u"2026", u"ruxplay",
                                        u"Written by the project's own code for the SN76489."});
}

} // namespace ruxplay
