// Small pieces the commands share: names, tags, fades and the loop that writes a song.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio/AudioFile.h"
#include "audio/Loudness.h"
#include "isolation/DecoderProcess.h"
#include "system/Signals.h"
#include "timing/PlayTime.h"

namespace ruxplay {

// The song's tags as the audio file writer takes them.
AudioTags tagsFor(const SongInfo& info);

// openFile, with what a VGM's chips mean: the plug-in's refusal of one whose FM chip libgme
// does not emulate says so, a file of which libgme would sound nothing is refused when
// refuseSilent is set, and note gets the line for one that is partly silent ("" otherwise),
// also for a KSS that flags a sound unit libgme does not emulate.
OpenedFile openChecked(const PluginHost& host, const ModuleView& view, const std::string& path,
                       uint32_t rate, bool refuseSilent, std::string* note, bool endless = false);

// Throws Error, before anything is decoded, when the song's plan ends beyond what libgme can
// play at the song's rate, with the longest time it can.
void checkPlayable(const OpenedFile& file, const SongInfo& info, const PlayOptions& options);

// Decodes one started song into a finished file; returns the frames written. The decoder
// process works on the next block while this one is written. With loudness, the song is
// measured as it is written and a FLAC file gets its ReplayGain track tags. Only with replace
// does the file take the place of one that exists when it is finished.
uint64_t renderSong(OpenedFile& file, const SongInfo& info, const PlayOptions& options,
                    const std::string& output, AudioFormat format, bool progressBar = true,
                    LoudnessMeter* loudness = nullptr, bool replace = false);

// Decodes one started song as it would be written, into the meter only; returns the frames.
uint64_t measureSong(OpenedFile& file, const SongInfo& info, const PlayOptions& options,
                     LoudnessMeter& loudness);

// "out.wav: song 2 (Title), 2:30.000 at 44100 Hz", as render prints it.
std::string renderedLine(const std::string& output, uint64_t frames, uint32_t rate,
                         const SongInfo& info);

// Says why the program stopped; returns the exit status for the signal.
int reportInterrupted(const Interrupted& stop);

// "1 song", "3 songs".
std::string songsText(uint32_t songs);

// "01 - Title.wav" for --all-songs; digits is the width of the song numbers.
std::string songFileName(uint32_t song, int digits, const std::string& title,
                         const std::string& fallback, AudioFormat format);

// Throws Error when output exists and overwrite is off (devices such as /dev/null excepted; a
// symbolic link exists even when what it names does not), or when it is one of the inputs,
// compared by device and inode so no other name for the same file gets through. The check
// before rendering, so that nothing is decoded in vain: the writer's exclusive link is what
// keeps a file that appears meanwhile.
void checkOutput(const std::string& output, const std::vector<std::string>& inputs, bool overwrite);

} // namespace ruxplay
