// Playing one started song on the sound device, with a status line on stderr.
#pragma once

#include <string>

#include "DecoderProcess.h"
#include "PlayTime.h"

namespace ruxplay {

// There is no sound device to open; why says what SDL reported.
struct NoAudioDevice {
    std::string why;
};

// What ended a song, for the caller that walks the queue.
enum class PlaybackEnd { Ended, NextSong, PreviousSong, NextFile, PreviousFile, Quit };

// Plays info's song of file (already selected) to its planned end. Throws NoAudioDevice
// when no device opens and Interrupted when the program is asked to stop.
PlaybackEnd playSong(OpenedFile& file, const SongInfo& info, const PlayOptions& options);

} // namespace ruxplay
