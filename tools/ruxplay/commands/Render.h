// The render command, and what it shares between one file and a batch of them.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "audio/AudioFile.h"
#include "audio/Loudness.h"
#include "commands/Commands.h"
#include "isolation/DecoderProcess.h"
#include "plugin/PluginHost.h"
#include "queue/Queue.h"

namespace ruxplay {

struct RenderOptions {
    std::vector<std::string> inputs; // files, folders and playlists
    SongChoice choice;
    std::string output;
    std::optional<AudioFormat> format; // --format, for --all-songs
    uint32_t rate = 0;
    bool overwrite = false;
    unsigned jobs = 0; // 0: one per core
    bool jobsGiven = false;
    bool keepSilent = false; // render silent slots too
    bool noPlaylist = false;
    bool replayGain = false; // measure each song and tag it
    PlayOptions play;
};

int runRender(PluginHost& host, const RenderOptions& options);

// What one file of a batch came to.
struct FileResult {
    std::string path; // the entry's
    uint32_t songs = 0;
    Ticks audio = 0;
    std::vector<std::string> failures; // one line each
    std::string lines;                 // the files written, as printed
    std::vector<std::string> notes;    // songs left out, one line each
    // The songs left out on purpose, by why ("silent"), for the summary.
    std::map<std::string, uint32_t> leftOut;
};

// The output file for a song of an opened file.
using OutputName = std::function<std::string(const OpenedFile&, const SongInfo&)>;

// Renders the songs an entry of the queue stands for into the outputs given by name(info),
// with the entry's title and times; a song whose decoder dies is reported and the next song
// gets a new decoder process. Silent slots are left out and noted, unless options keep them
// or one song is named.
FileResult renderFile(const PluginHost& host, const ModuleView& view, const QueueEntry& entry,
                      const RenderOptions& options, const OutputName& name,
                      const std::vector<std::string>& inputs, bool progressBar);

// "  loudness -14.2 LUFS, true peak -0.3 dBTP; 12 samples clipped by libgme", under a song's
// rendered line.
std::string loudnessLine(const LoudnessMeter& meter);

// Several inputs, a folder, a playlist or --jobs: the queue in worker processes, into the
// folder -o names.
bool isBatch(const RenderOptions& options);
int runBatch(const PluginHost& host, const RenderOptions& options);

// The batch's last line: "rendered 3 of 4 files: 5 songs, 0:10.000 of audio, 7 songs left out
// (7 silent), 1 file with nothing written, 0 failures"; a part is there only when it
// counts something, but for the failures.
std::string summaryLine(size_t rendered, size_t files, uint32_t songs, Ticks audio,
                        const std::map<std::string, uint32_t>& leftOut, size_t empty,
                        size_t failures);

} // namespace ruxplay
