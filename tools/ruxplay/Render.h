// What render shares between one file and a batch of them.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Commands.h"

namespace ruxplay {

// What one file of a batch came to.
struct FileResult {
    uint32_t songs = 0;
    Ticks audio = 0;
    std::vector<std::string> failures; // one line each
    std::string lines;                 // the files written, as printed
    std::vector<std::string> notes;    // songs left out, one line each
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

// Several inputs, a folder, a playlist or --jobs: the queue in worker processes, into the
// folder -o names.
bool isBatch(const RenderOptions& options);
int runBatch(const PluginHost& host, const RenderOptions& options);

} // namespace ruxplay
