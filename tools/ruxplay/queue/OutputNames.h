// Where each file of a batch writes, chosen before any job starts so that no two files of one
// run are given the same name, whatever the number of jobs and whichever finishes first.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "queue/Queue.h"

namespace ruxplay {

enum class InputKind { File, Folder, Playlist };

struct OutputPlace {
    std::string folder; // relative to the output folder, "" for the output folder itself
    std::string name;   // the file's stem, or its album's folder; "" for a playlist's track
};

// The place of each entry (entries[i].input indexes inputs). With several inputs, each
// folder's and playlist's tree goes under a folder named after it; a file named stays at the
// top. Two inputs of one name, and two files of one folder that would share a name, are kept
// apart: files whose stems are alike but whose names differ keep their whole names (x.hes,
// x.kss), and a name taken already gets "-2", "-3", ... in the queue's order. With albums
// (--all-songs) a file's name is a folder, kept apart from the folders beside it too. Names
// are cut to fit a file system's 255 bytes with the longest ending they may get.
std::vector<OutputPlace> placeOutputs(const std::vector<QueueEntry>& entries,
                                      const std::vector<std::string>& inputs,
                                      const std::vector<InputKind>& kinds, bool albums);

// The longest stem an output name is made of: room for a song number ("-256") and ".flac"
// after it, or for an album's "NNN - Title.flac" of 120-byte titles inside its folder.
constexpr size_t kStemBytes = 240;

// name cut at a character boundary to at most bytes bytes.
std::string fitName(const std::string& name, size_t bytes);

} // namespace ruxplay
