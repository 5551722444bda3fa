// Playing started songs on the sound device, with a status line on stderr and, when stdin is
// a terminal, keys that pause, seek, set the volume and move between songs and files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "audio/AudioOutput.h"
#include "isolation/DecoderProcess.h"
#include "play/Terminal.h"
#include "timing/PlayTime.h"

namespace ruxplay {

// There is no sound device to open; why says what SDL reported.
struct NoAudioDevice {
    std::string why;
};

// What ended a song, for the caller that walks the queue.
enum class PlaybackEnd { Ended, NextSong, PreviousSong, NextFile, PreviousFile, Quit };

// Where the song's file stands in the queue, for the status line; count 0 shows nothing.
struct QueuePlace {
    size_t index = 0; // from 1
    size_t count = 0;
};

// Plays one song after another on one sound device, in key-at-a-time mode on the terminal
// for as long as it lives (see Terminal), so keys typed between two songs count too. The
// volume is kept from song to song.
class SongRun; // one song on the device, in Playback.cpp

class Player {
public:
    Player() = default;
    // Lets the last song's end sound before the device closes.
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // Plays info's song of file (already selected) to its planned end or until a key moves
    // on. Throws NoAudioDevice when no device opens and Interrupted when the program is asked
    // to stop.
    // ahead, when given, is called while the device has enough queued: work for the songs to
    // come, a few milliseconds at a time, that returns true while more is left.
    PlaybackEnd play(OpenedFile& file, const SongInfo& info, const PlayOptions& options,
                     QueuePlace place = {}, const std::function<bool()>& ahead = {});
    // Percent, 0 to 100.
    int volume() const { return volume_; }

private:
    // Waits until the device has played what a song that ended left queued.
    void drain();
    // Opens the device at rate unless it is open at that rate already.
    void openDevice(uint32_t rate);
    // Feeds the song and acts on the keys until it has played out (nullopt), a key moved on,
    // or the program was asked to stop.
    std::optional<PlaybackEnd> run(SongRun& song, const std::function<bool()>& ahead);

    Terminal terminal_;
    AudioOutput output_;
    uint32_t rate_ = 0; // the device's
    int volume_ = 100;
    bool sounding_ = false; // the device may still hold the end of a song that played out
    std::deque<Key> typed_; // read but not yet acted on
};

// One song with a player of its own.
PlaybackEnd playSong(OpenedFile& file, const SongInfo& info, const PlayOptions& options);

// The start of the status line: "[2/5] ", "three.nsf", "song 2/3".
struct StatusPlace {
    std::string queue;
    std::string file;
    std::string song;
};

// The status line fitted to width columns. The position and play time (right, which starts
// with its own gap) and the song always show; the title gives way first, then the file
// name, then the place in the queue.
std::string fitStatusLine(const StatusPlace& where, const std::string& title,
                          const std::string& right, int width);

// Volume in percent as a gain on the samples: cubic, as mpv's, so that every step sounds
// about as large.
double volumeGain(int percent);

} // namespace ruxplay
