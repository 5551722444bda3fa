/*
 * Plays a song by pulling PCM from the decoder, fading and scaling it and queueing it on the sound
 * device, while the same loop redraws the status line and answers keys. Position is counted in
 * frames: what has been heard is the next frame to queue minus the frames the device still holds.
 * Seeking and the end of the song both work from that count and the queue. The open device, its
 * rate and the volume are Player members, so they carry over between songs played by one Player.
 */
#include "Playback.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <thread>
#include <vector>

#include "CommandSupport.h"
#include "Progress.h"
#include "Signals.h"
#include "Text.h"

namespace ruxplay {

namespace {

constexpr uint32_t kChunkFrames = 4096;
constexpr int kKeyWaitMs = 10;
constexpr auto kStatusEvery = std::chrono::milliseconds(250);

// Columns a code point takes: 2 for the wide East Asian ranges, else 1.
int columnsOf(uint32_t cp) {
    const bool wide = (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) ||
                      (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
                      (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
                      (cp >= 0xFFE0 && cp <= 0xFFE6) || cp >= 0x20000;
    // Combining marks count as 1 too, so text that has them is measured too wide rather than too
    // narrow.
    return wide ? 2 : 1;
}

// The longest start of utf8 that fits in columns, cut between characters; its width in
// *used.
std::string fitColumns(const std::string& utf8, int columns, int* used = nullptr) {
    int width = 0;
    size_t at = 0;
    while (at < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[at]);
        // The lead byte gives the length, and the mask below keeps its payload bits. E3 81 82 has
        // length 3, the lead gives 3, and the two tails make it 0x3042, which takes 2 columns.
        const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        uint32_t cp = length == 1 ? lead : lead & (0x3F >> (length - 1));
        for (size_t i = 1; i < length && at + i < utf8.size(); ++i)
            cp = cp << 6 | (static_cast<unsigned char>(utf8[at + i]) & 0x3F);
        const int w = columnsOf(cp);
        // A wide character that meets a single free column is left out whole, so the width used
        // can be one less than columns.
        if (width + w > columns)
            break;
        width += w;
        // A sequence cut off at the end of the text must not push at past its size.
        at = std::min(utf8.size(), at + length);
    }
    if (used != nullptr)
        *used = width;
    return utf8.substr(0, at);
}

// Samples are interleaved stereo, two to a frame. There is no clamp, so gain must stay within 0 to
// 1, as volumeGain keeps it.
void applyGain(int16_t* samples, size_t frames, double gain) {
    for (size_t i = 0; i < frames * 2; ++i)
        samples[i] = static_cast<int16_t>(std::lround(samples[i] * gain));
}

} // namespace

// A cubic curve: 50 gives 0.125, 80 gives 0.512 and 100 gives exactly 1. Percentages outside 0 to
// 100 are clamped first.
double volumeGain(int percent) {
    const double v = std::clamp(percent, 0, 100) / 100.0;
    return v * v * v;
}

Player::~Player() {
    // The queue is empty once the device has taken the last buffer, not once it has sounded.
    if (sounding_)
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
}

PlaybackEnd Player::play(OpenedFile& file, const SongInfo& info, const PlayOptions& options,
                         QueuePlace place) {
    const PlayPlan plan = planPlay(info.times, options);
    const uint32_t rate = info.rate;
    // Has no meaning for an endless plan, so each use below tests plan.endless() first.
    const uint64_t end = ticksToFrames(plan.end(), rate);
    const FadeOut fade = fadeFor(plan, rate);

    std::string error;
    // The device is reopened only when the rate changes. rate_ is set after a successful open, so
    // it names the rate of a device that did open.
    if (!output_.isOpen() || rate != rate_) {
        if (!output_.open(rate, &error))
            throw NoAudioDevice{error};
        rate_ = rate;
    }
    sounding_ = false;

    // Many formats name only the game, not each song.
    std::string title = info.tag("title");
    if (title.empty())
        title = info.tag("game");
    if (title.empty())
        title = stemOf(file.path);
    const std::string length = plan.endless() ? "endless" : formatClock(plan.end());
    std::cout << "Playing " << file.path << ", song " << info.number << " of " << file.songs << ": "
              << title << " (" << length << "); "
              << (terminal_.active() ? "? lists the keys" : "Ctrl-C stops") << std::endl;

    const bool status = isatty(STDERR_FILENO) != 0;
    const std::string where = (place.count > 0 ? "[" + std::to_string(place.index) + "/" +
                                                     std::to_string(place.count) + "] "
                                               : std::string()) +
                              std::filesystem::path(file.path).filename().string() + "  song " +
                              std::to_string(info.number) + "/" + std::to_string(file.songs) + "  ";
    std::vector<int16_t> buffer(kChunkFrames * 2);
    // At 48000 Hz this is 12000 frames, which three chunks of 4096 (12288) cover.
    const size_t ahead = rate / 4; // enough queued to ride out a busy moment
    uint64_t produced = 0;         // frame number of the next frame to queue
    bool ended = false;
    bool paused = false;
    auto lastStatus = std::chrono::steady_clock::now() - kStatusEvery;
    std::string shownLine;
    bool redraw = true;

    auto drawStatus = [&] {
        // The min keeps this unsigned subtraction from wrapping if the device holds more than
        // produced counts.
        const uint64_t played = produced - std::min<uint64_t>(produced, output_.pendingFrames());
        std::string right = "  " + formatClock(framesToTicks(played, rate)) + " / " + length;
        if (paused)
            right += "  paused";
        if (volume_ != 100)
            right += "  volume " + std::to_string(volume_) + "%";
        // The last column stays free, as a full line could wrap and the carriage return would then
        // no longer reach its start.
        const int width = terminalWidth() - 1;
        int used = 0, rightUsed = 0;
        const std::string left = fitColumns(where, width, &used);
        fitColumns(right, width, &rightUsed);
        // The title gets what the two fixed parts leave: with a width of 79, 25 columns on the
        // left and 15 on the right, it is cut to 39.
        std::string line = left + fitColumns(title, std::max(0, width - used - rightUsed));
        // Cut once more for a narrow terminal, where the fixed parts alone are wider than the
        // line.
        line = fitColumns(line + right, width);
        if (line != shownLine) {
            std::fprintf(stderr, "\r%s\033[K", line.c_str());
            std::fflush(stderr);
            shownLine = line;
        }
    };
    auto seekBy = [&](int seconds) {
        // Seeks count from the frame being heard, not the last one queued, and so this is read
        // before the queue is cleared.
        const uint64_t played = produced - std::min<uint64_t>(produced, output_.pendingFrames());
        const int64_t delta = int64_t{seconds} * rate;
        // A step back past the start lands on 0: at 48000 Hz, 5 seconds back from frame 144000
        // would be 96000 frames too far.
        const uint64_t target =
            delta < 0 ? played - std::min<uint64_t>(played, static_cast<uint64_t>(-delta))
                      : played + static_cast<uint64_t>(delta);
        output_.clear();
        // Past the planned end nothing is decoded. With the queue just cleared, the main loop then
        // finishes the song as Ended.
        if (!plan.endless() && target >= end) {
            produced = end;
            ended = true;
            return;
        }
        // The count follows the frame the decoder reports, since the next render continues from
        // there. Clearing ended lets a seek back resume a song whose tail was still draining.
        produced = file.decoder->seek(target);
        ended = false;
    };

    PlaybackEnd result = PlaybackEnd::Ended;
    bool moveOn = false;
    // The previous song on this Player may have been left while paused.
    output_.pause(false);
    try {
        while (!interrupted() && !moveOn) {
            // Refilling comes first and loops at once, so status and keys wait until enough is
            // queued. A pause stops the refill too.
            if (!ended && !paused && output_.pendingFrames() < ahead) {
                uint64_t want = kChunkFrames;
                // Shortens the last chunk to stop exactly at the end: with end at 10000 the chunks
                // are 4096, 4096 and 1808.
                if (!plan.endless())
                    want = std::min<uint64_t>(want, end - produced);
                const uint32_t got =
                    want == 0 ? 0
                              : file.decoder->render(buffer.data(), static_cast<uint32_t>(want));
                // Either the planned end is reached or the decoder has no more; what is queued
                // still has to play out.
                if (got == 0) {
                    ended = true;
                    continue;
                }
                // The fade needs the position of the buffer's first frame, so produced moves on
                // only after queueing.
                fade.apply(buffer.data(), produced, got);
                if (volume_ != 100)
                    applyGain(buffer.data(), got, volumeGain(volume_));
                if (!output_.queue(buffer.data(), got, &error))
                    throw Error("the sound device failed: " + error);
                produced += got;
                continue;
            }
            // Until the queue drains the loop keeps running, so the clock moves on and keys still
            // work during the tail.
            if (ended && output_.pendingFrames() == 0) {
                sounding_ = true;
                break;
            }
            const auto now = std::chrono::steady_clock::now();
            if (status && (redraw || now - lastStatus >= kStatusEvery)) {
                lastStatus = now;
                redraw = false;
                drawStatus();
            }
            for (const Key& key : terminal_.readKeys(kKeyWaitMs)) {
                redraw = true;
                switch (actionFor(key)) {
                case KeyAction::None:
                    break;
                case KeyAction::Pause:
                    paused = !paused;
                    output_.pause(paused);
                    break;
                case KeyAction::SeekBack:
                    seekBy(-kSeekSeconds);
                    break;
                case KeyAction::SeekForward:
                    seekBy(kSeekSeconds);
                    break;
                case KeyAction::SeekBackLong:
                    seekBy(-kLongSeekSeconds);
                    break;
                case KeyAction::SeekForwardLong:
                    seekBy(kLongSeekSeconds);
                    break;
                case KeyAction::VolumeDown:
                    volume_ = std::max(0, volume_ - kVolumeStep);
                    break;
                case KeyAction::VolumeUp:
                    volume_ = std::min(100, volume_ + kVolumeStep);
                    break;
                case KeyAction::Help:
                    std::fprintf(stderr, "\r\033[K%s", keyHelp().c_str());
                    std::fflush(stderr);
                    // Forgetting the old line makes the next redraw print even if its text has not
                    // changed.
                    shownLine.clear();
                    break;
                case KeyAction::NextSong:
                    result = PlaybackEnd::NextSong;
                    moveOn = true;
                    break;
                case KeyAction::PreviousSong:
                    result = PlaybackEnd::PreviousSong;
                    moveOn = true;
                    break;
                case KeyAction::NextFile:
                    result = PlaybackEnd::NextFile;
                    moveOn = true;
                    break;
                case KeyAction::PreviousFile:
                    result = PlaybackEnd::PreviousFile;
                    moveOn = true;
                    break;
                case KeyAction::Quit:
                    result = PlaybackEnd::Quit;
                    moveOn = true;
                    break;
                }
                // The breaks above leave only the switch; this one drops any keys read after the
                // one that ended the song.
                if (moveOn)
                    break;
            }
        }
    } catch (const Interrupted&) {
        // A stop that came while waiting for the decoder: handled below like any other.
    }
    if (status)
        std::fprintf(stderr, "\n");
    // Tested before moveOn, so a stop request wins over a key that asked for another song.
    if (interrupted()) {
        output_.stop();
        throw Interrupted{"stopped"};
    }
    // A skipped song must fall silent at once, while one that ended by itself is left to sound
    // out.
    if (moveOn)
        output_.clear();
    return result;
}

// The Player lives for this one song, and its destructor waits for the tail of a finished song
// before this returns.
PlaybackEnd playSong(OpenedFile& file, const SongInfo& info, const PlayOptions& options) {
    Player player;
    return player.play(file, info, options);
}

} // namespace ruxplay
