// play: the queue on the sound device, song after song, with keys on a terminal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "commands/Commands.h"
#include "plugin/PluginHost.h"
#include "timing/PlayTime.h"

namespace ruxplay {

struct PlayCommandOptions {
    std::vector<std::string> inputs; // files, folders and playlists
    SongChoice choice;
    uint32_t rate = 0;
    bool shuffle = false;
    uint64_t seed = 0;
    bool repeat = false;
    bool keepSilent = false;
    bool noPlaylist = false;
    PlayOptions play;
};

int runPlay(PluginHost& host, const PlayCommandOptions& options);

} // namespace ruxplay
