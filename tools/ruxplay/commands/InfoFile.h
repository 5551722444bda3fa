// What info gathers about one file, apart from the two ways it is shown.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/InfoCommand.h"
#include "isolation/DecoderProcess.h"
#include "queue/Queue.h"

namespace ruxplay {

using Tags = std::vector<std::pair<std::string, std::string>>;

// One song as info shows it: with the playlist's title and times put over the file's, and
// its place in that playlist (track 0: none).
struct InfoRow {
    SongInfo info;
    PlayOptions play;
    TrackPlace track;
    // With --loudness: the song decoded as render writes it.
    bool measured = false;
    std::optional<double> lufs;
    double peak = 0;
    uint64_t clipped = 0;
};

struct InfoFile {
    std::string path;
    ContentKind kind;
    uint32_t songs = 0;
    uint32_t rate = 0;
    bool switchedOff = false;  // its type is off in the settings
    std::string switchCommand; // then, for the text, what turns it on ("" when nothing can)
    std::string chips;         // the note on a VGM's chips, "" when none
    std::string sidecar;       // the playlist beside it, when read
    std::vector<InfoRow> rows;
    Tags shared; // the tags every song shown carries alike
};

// A file named once or more, with the entries of the queue that name it.
struct NamedFile {
    std::string path;
    std::vector<const QueueEntry*> entries;
};

// The queue's files in order, each once: the same file named twice is described once, with
// the songs its playlist lines name.
std::vector<NamedFile> namedFiles(const Queue& queue);

// Opens the file and reads every song it shows; with --loudness decodes each one.
InfoFile gatherFile(const PluginHost& host, const ModuleView& view, const NamedFile& named,
                    const InfoOptions& options);

Tags ownTags(const SongInfo& song, const Tags& shared);

// The text of a file for info; asked is what the command line asked for.
std::string infoText(const InfoFile& file, const PlayOptions& asked);
nlohmann::ordered_json infoJson(const InfoFile& file);

} // namespace ruxplay
