// What the program's commands share. Each returns the exit status; errors the user must see
// are thrown as Error and reported by main in one line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "queue/Queue.h"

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

} // namespace ruxplay
