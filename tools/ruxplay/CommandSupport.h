// Small pieces the commands share: names, tags, fades and the loop that writes a song.
#pragma once

#include <cstdint>
#include <string>

#include "AudioFile.h"
#include "DecoderProcess.h"
#include "PlayTime.h"
#include "Signals.h"

namespace ruxplay {

// The file name without its folder and extension; x.nsf.gz and x.tar.gz lose both ends.
std::string stemOf(const std::string& path);

// The song's tags as the audio file writer takes them.
AudioTags tagsFor(const SongInfo& info);

// The host's fade for the plan at rate; none when the decoder fades or there is no fade.
FadeOut fadeFor(const PlayPlan& plan, uint32_t rate);

// Decodes one started song into a finished file; returns the frames written. The decoder
// process works on the next block while this one is written.
uint64_t renderSong(OpenedFile& file, const SongInfo& info, const PlayOptions& options,
                    const std::string& output, AudioFormat format, bool progressBar = true);

// "out.wav: song 2 (Title), 2:30.000 at 44100 Hz", as render prints it.
std::string renderedLine(const std::string& output, uint64_t frames, uint32_t rate,
                         const SongInfo& info);

// Says why the program stopped; returns the exit status for the signal.
int reportInterrupted(const Interrupted& stop);

// "1 song", "3 songs".
std::string songsText(uint32_t songs);

} // namespace ruxplay
