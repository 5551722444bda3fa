// info: each file's type, songs, times and tags, as text or JSON.
#pragma once

#include <string>
#include <vector>

#include "commands/Commands.h"
#include "plugin/PluginHost.h"
#include "timing/PlayTime.h"

namespace ruxplay {

struct InfoOptions {
    std::vector<std::string> files;
    bool json = false;
    bool noPlaylist = false; // the playlist beside a file is not read
    bool loudness = false;   // decode every song to measure it
    PlayOptions play;
};

int runInfo(PluginHost& host, const InfoOptions& options);

} // namespace ruxplay
