// Playlists as game-music players write them: .m3u/.m3u8 files of paths, and the extended
// form game-music sets come with, one song per line:
//
//     file.nsf::NSF,3,Title,2:30,,10
//
// path::type, then song, title, length, loop, fade (a repeat count may follow and is ignored).
// Kept free of file access so that every rule can be checked from text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "timing/PlayTime.h"

namespace ruxplay {

struct PlaylistEntry {
    std::string path; // as written: relative to the playlist's folder unless absolute
    std::string type; // "NSF" of the extended form; "" for a plain path
    // The song, counted from 1 as everywhere in the program. The extended form counts a
    // decimal song from 1 (from 0 for KSS) and a $hex one from 0, as libgme reads it.
    std::optional<uint32_t> song;
    std::string title;           // "" keeps the file's
    std::optional<Ticks> length; // play time before the fade
    std::optional<Ticks> intro;  // with loop: "30-" gives intro 30 s, loop length - 30 s
    std::optional<Ticks> loop;   // "-" loops the whole length
    std::optional<Ticks> fade;
    int line = 0; // in the playlist, from 1
};

struct ParsedPlaylist {
    std::vector<PlaylistEntry> entries;
    std::vector<std::pair<int, std::string>> problems; // line, what is wrong; one per line left out
};

// Lines: '#' starts a comment (#EXTM3U and #EXTINF included), CR LF and LF both end a line, a
// UTF-8 byte-order mark is skipped. A line with "::type" is the extended form; any other line
// is a path.
ParsedPlaylist parsePlaylist(std::string_view text);

// One extended-form line; nullopt with *problem set when a field cannot be read, nullopt with
// *problem empty when the line is not of this form.
std::optional<PlaylistEntry> parseExtendedLine(std::string_view line, std::string* problem);

// .m3u or .m3u8, by name.
bool isPlaylistPath(const std::string& path);

} // namespace ruxplay
