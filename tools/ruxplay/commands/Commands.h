// The program's commands. Each returns the exit status; errors the user must see are thrown
// as Error and reported by main in one line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audio/AudioFile.h"
#include "isolation/DecoderProcess.h"
#include "plugin/PluginHost.h"
#include "queue/Queue.h"
#include "timing/PlayTime.h"

namespace ruxplay {

constexpr int kExitOk = 0;
constexpr int kExitError = 1;
constexpr int kExitUsage = 2;

struct SongChoice {
    uint32_t song = 1; // the first song -s names
    bool songGiven = false;
    SongSpans songs; // what -s names, when given
    bool allSongs = false;
    // Only this one song is asked for, by number.
    bool oneSong() const {
        return songGiven && songs.size() == 1 && songs[0].first == songs[0].last;
    }
};

struct InfoOptions {
    std::vector<std::string> files;
    bool json = false;
    bool noPlaylist = false; // the playlist beside a file is not read
    bool loudness = false;   // decode every song to measure it
    PlayOptions play;
};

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

int runInfo(PluginHost& host, const InfoOptions& options);
int runRender(PluginHost& host, const RenderOptions& options);
int runPlay(PluginHost& host, const PlayCommandOptions& options);
// Plays the bundled tune; with no sound device renders it to output instead and says so.
int runDemo(PluginHost& host, const std::string& demoPath, const std::string& output);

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
