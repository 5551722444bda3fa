#include "play/Playback.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <thread>
#include <vector>

#include "plugin/PluginHost.h"
#include "system/Signals.h"
#include "text/Progress.h"
#include "text/ShownText.h"
#include "text/Text.h"

namespace ruxplay {

namespace {

constexpr uint32_t kChunkFrames = 4096;
constexpr int kKeyWaitMs = 10;
// What a song still has queued when the next one is made ready behind it, in milliseconds:
// the time a new file's decoder process has to start and open it, or a busy decoder to catch
// up, before the device would run dry. The song's keys and status line last until then.
constexpr uint32_t kNextSongLead = 500;
constexpr auto kStatusEvery = std::chrono::milliseconds(250);

void applyGain(int16_t* samples, size_t frames, double gain) {
    for (size_t i = 0; i < frames * 2; ++i)
        samples[i] = static_cast<int16_t>(std::lround(samples[i] * gain));
}

} // namespace

// One song on the device: what has been queued, the position the listener hears, the
// status line, and what the keys do to them.
class SongRun {
public:
    SongRun(AudioOutput& output, OpenedFile& file, const SongInfo& info, const PlayOptions& options,
            int& volume, StatusPlace where)
        : output_(output), file_(file), plan_(planPlay(info.times, options)), rate_(info.rate),
          end_(ticksToFrames(plan_.end(), rate_)), fade_(fadeFor(plan_, rate_)), volume_(volume),
          where_(std::move(where)), buffer_(kChunkFrames * 2) {
        // Many formats name only the game, not each song.
        title_ = info.tag("title");
        if (title_.empty())
            title_ = info.tag("game");
        if (title_.empty())
            title_ = stemOf(file.path);
        length_ = plan_.endless() ? "endless" : formatClock(plan_.end());
        // The status line is drawn on a terminal, where a title's controls would be obeyed.
        shownTitle_ = escapeControls(title_);
    }

    // Ends the status line however the song ends, so that what is printed next (a death's
    // report, the next song) starts a line of its own.
    ~SongRun() {
        if (drawn_)
            std::fprintf(stderr, "\n");
    }
    SongRun(const SongRun&) = delete;
    SongRun& operator=(const SongRun&) = delete;

    const std::string& title() const { return title_; }
    const std::string& length() const { return length_; }

    // Queues the next chunk when the device runs short; false when there was nothing to do.
    bool feed() {
        // A quarter of a second queued rides out a busy moment and keeps the volume keys quick;
        // a song's last second goes to the device whole (see kNextSongLead).
        const bool lastSecond = !plan_.endless() && end_ - produced_ <= rate_;
        if (ended_ || paused_ || (!lastSecond && output_.pendingFrames() >= rate_ / 4))
            return false;
        uint64_t want = kChunkFrames;
        if (!plan_.endless())
            want = std::min<uint64_t>(want, end_ - produced_);
        const uint32_t got =
            want == 0 ? 0 : file_.decoder->render(buffer_.data(), static_cast<uint32_t>(want));
        if (got == 0) {
            ended_ = true;
            return true;
        }
        fade_.apply(buffer_.data(), produced_, got);
        if (volume_ != 100)
            applyGain(buffer_.data(), got, volumeGain(volume_));
        std::string error;
        if (!output_.queue(buffer_.data(), got, &error))
            throw Error("the sound device failed: " + error);
        produced_ += got;
        // Ended as soon as its last frame is queued, so that the next song is opened and
        // decoded while the device still plays this one's end.
        if (!plan_.endless() && produced_ >= end_)
            ended_ = true;
        return true;
    }

    // The song is over and all of it is queued: the device plays its end while the next
    // song is made ready behind it, with no silence between the two.
    bool done() const { return ended_; }

    // The key's effect; a value when the key ends the song.
    std::optional<PlaybackEnd> act(KeyAction action) {
        switch (action) {
        case KeyAction::None:
            break;
        case KeyAction::Pause:
            paused_ = !paused_;
            output_.pause(paused_);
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
            shownLine_.clear();
            drawn_ = false;
            break;
        case KeyAction::NextSong:
            return PlaybackEnd::NextSong;
        case KeyAction::PreviousSong:
            return PlaybackEnd::PreviousSong;
        case KeyAction::NextFile:
            return PlaybackEnd::NextFile;
        case KeyAction::PreviousFile:
            return PlaybackEnd::PreviousFile;
        case KeyAction::Quit:
            return PlaybackEnd::Quit;
        }
        return std::nullopt;
    }

    // Draws the status line again when it has changed.
    void drawStatus() {
        std::string right = "  " + formatClock(framesToTicks(heard(), rate_)) + " / " + length_;
        if (paused_)
            right += "  paused";
        if (volume_ != 100)
            right += "  volume " + std::to_string(volume_) + "%";
        const std::string line = fitStatusLine(where_, shownTitle_, right, terminalWidth() - 1);
        if (line != shownLine_) {
            std::fprintf(stderr, "\r%s\033[K", line.c_str());
            std::fflush(stderr);
            shownLine_ = line;
            drawn_ = true;
        }
    }

private:
    // The frame the device plays now: what was queued less what still waits.
    uint64_t heard() const {
        return produced_ - std::min<uint64_t>(produced_, output_.pendingFrames());
    }

    // What waits on the device is dropped and the decoder moves; the fade goes by frame
    // number, so it stays where the plan puts it.
    void seekBy(int seconds) {
        const uint64_t now = heard();
        const uint64_t distance = static_cast<uint64_t>(std::abs(seconds)) * rate_;
        const uint64_t target = seconds < 0 ? now - std::min(now, distance) : now + distance;
        output_.clear();
        if (!plan_.endless() && target >= end_) {
            produced_ = end_;
            ended_ = true;
            return;
        }
        produced_ = file_.decoder->seek(target);
        ended_ = false;
    }

    AudioOutput& output_;
    OpenedFile& file_;
    const PlayPlan plan_;
    const uint32_t rate_;
    const uint64_t end_;
    const FadeOut fade_;
    int& volume_;
    const StatusPlace where_; // queue place, file and song, the start of the status line
    std::string title_;
    std::string shownTitle_;
    std::string length_;
    std::vector<int16_t> buffer_;
    uint64_t produced_ = 0; // the frame number of the next frame to queue
    bool ended_ = false;
    bool paused_ = false;
    std::string shownLine_;
    bool drawn_ = false; // the cursor stands at the end of the status line
};

std::string fitStatusLine(const StatusPlace& where, const std::string& title,
                          const std::string& right, int width) {
    // What stays longest comes first: the position and play time, the song, the place in
    // the queue; the file name is cut to what is left, and the title gets the rest. The
    // song and the queue place show whole or not at all: a cut number would mislead.
    int used = 0, budget = std::max(0, width);
    const std::string r = fitColumns(right, budget, &used);
    budget -= used;
    auto whole = [&budget](const std::string& text) {
        int w = 0;
        if (fitColumns(text, budget, &w).size() != text.size())
            return std::string();
        budget -= w;
        return text;
    };
    const std::string song = whole(where.song);
    const std::string queue = whole(where.queue);
    auto cut = [&budget](const std::string& text) {
        int w = 0;
        std::string fitted = fitColumns(text, std::max(0, budget - 2), &w);
        while (!fitted.empty() && fitted.back() == ' ') {
            fitted.pop_back();
            --w;
        }
        if (!fitted.empty())
            budget -= w + 2;
        return fitted;
    };
    const std::string file = cut(where.file);
    const std::string named = cut(title);
    std::string line = queue + file;
    for (const std::string* part : {&song, &named})
        if (!part->empty())
            line += (line.empty() || line == queue ? "" : "  ") + *part;
    return line + r;
}

double volumeGain(int percent) {
    const double v = std::clamp(percent, 0, 100) / 100.0;
    return v * v * v;
}

Player::~Player() {
    drain();
}

void Player::drain() {
    if (!sounding_)
        return;
    sounding_ = false;
    while (output_.pendingFrames() > 0 && !interrupted())
        std::this_thread::sleep_for(std::chrono::milliseconds(kKeyWaitMs));
    // The queue is empty once the device has taken the last buffer, not once it has sounded.
    if (!interrupted())
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
}

namespace {

StatusPlace statusPlace(const OpenedFile& file, const SongInfo& info, QueuePlace place) {
    StatusPlace where;
    if (place.count > 0)
        where.queue = "[" + std::to_string(place.index) + "/" + std::to_string(place.count) + "] ";
    // Drawn on a terminal, where a name's controls would be obeyed.
    where.file = escapeControls(std::filesystem::path(file.path).filename().string());
    where.song = "song " + std::to_string(info.number) + "/" + std::to_string(file.songs);
    return where;
}

} // namespace

void Player::openDevice(uint32_t rate) {
    if (output_.isOpen() && rate == rate_)
        return;
    // A device opened at another rate would cut off what the last song still has queued:
    // that plays out first, the one gap left between songs.
    drain();
    std::string error;
    if (!output_.open(rate, &error))
        throw NoAudioDevice{error};
    rate_ = rate;
}

std::optional<PlaybackEnd> Player::run(SongRun& song, const std::function<bool()>& ahead) {
    const bool status = isatty(STDERR_FILENO) != 0;
    auto lastStatus = std::chrono::steady_clock::now() - kStatusEvery;
    bool keyCame = false;
    std::optional<PlaybackEnd> movedOn;
    try {
        while (!interrupted() && !movedOn) {
            if (song.feed())
                continue;
            if (song.done() && output_.pendingFrames() <= rate_ * kNextSongLead / 1000) {
                sounding_ = true;
                break;
            }
            const auto now = std::chrono::steady_clock::now();
            if (status && (keyCame || now - lastStatus >= kStatusEvery)) {
                lastStatus = now;
                song.drawStatus();
            }
            keyCame = false;
            const bool moreAhead = ahead && ahead();
            for (const Key& key : terminal_.readKeys(moreAhead ? 0 : kKeyWaitMs))
                typed_.push_back(key);
            // Keys typed after one that ends the song are for the songs after it.
            while (!typed_.empty() && !movedOn) {
                keyCame = true;
                movedOn = song.act(actionFor(typed_.front()));
                typed_.pop_front();
            }
        }
    } catch (const Interrupted&) {
        // A stop that came while waiting for the decoder: handled below like any other.
    }
    return movedOn;
}

PlaybackEnd Player::play(OpenedFile& file, const SongInfo& info, const PlayOptions& options,
                         QueuePlace place, const std::function<bool()>& ahead) {
    openDevice(info.rate);
    SongRun song(output_, file, info, options, volume_, statusPlace(file, info, place));
    std::cout << "Playing " << file.path << ", song " << info.number << " of " << file.songs << ": "
              << song.title() << " (" << song.length() << "); "
              << (terminal_.active() ? "? lists the keys" : "Ctrl-C stops") << std::endl;
    output_.pause(false);
    const std::optional<PlaybackEnd> movedOn = run(song, ahead);
    if (interrupted()) {
        output_.stop();
        throw Interrupted{"stopped"};
    }
    if (movedOn) {
        output_.clear();
        return *movedOn;
    }
    return PlaybackEnd::Ended;
}

PlaybackEnd playSong(OpenedFile& file, const SongInfo& info, const PlayOptions& options) {
    Player player;
    return player.play(file, info, options);
}

} // namespace ruxplay
