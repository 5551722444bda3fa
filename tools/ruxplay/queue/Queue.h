// What play and render go through: the command line's files, folders and playlists turned
// into one list of entries in order, and the songs each entry stands for.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/PluginHost.h"
#include "queue/Playlist.h"
#include "timing/PlayTime.h"

namespace ruxplay {

// -s: "3", "2-5", "1,3,7-9".
struct SongSpan {
    uint32_t first = 1;
    uint32_t last = 1;
};
using SongSpans = std::vector<SongSpan>;

// Nullopt for anything but numbers from 1 and rising ranges joined by commas.
std::optional<SongSpans> parseSongSpans(std::string_view text);
// The songs of spans that a file of count songs has, in the order given, each once; the
// songs asked for beyond count go to *past.
std::vector<uint32_t> songsIn(const SongSpans& spans, uint32_t count, std::vector<uint32_t>* past);
// "4", "4-256", "2, 5-7, 9": rising runs joined.
std::string formatSongList(std::vector<uint32_t> songs);

struct QueueEntry {
    std::string path;
    std::optional<uint32_t> song; // the one song a playlist line names
    std::string title;            // a playlist's title for it, "" to keep the file's
    std::optional<Ticks> length, intro, loop, fade; // a playlist's times for it
    std::string origin; // "list.m3u:3" for a playlist line, "" for a file or folder named
    size_t input = 0;   // the argument it came from, from 0
    // The folder a batch writes it into, relative to the output folder: "" for a file named,
    // "sub" for one found in a folder's "sub", "list" for an entry of list.m3u.
    std::string outputFolder;
    std::string playlist;        // the stem of the playlist it came from, "" otherwise
    uint32_t position = 0;       // its place in that playlist, from 1
    uint32_t playlistLength = 0; // the entries of that playlist
    // The lines of the playlist beside the file (game.m3u for game.nsf, as game-music sets
    // ship their titles and times) that name it, in that playlist's order.
    std::vector<PlaylistEntry> sidecar;
    std::string sidecarPath;
};

struct Queue {
    std::vector<QueueEntry> entries;
    std::vector<std::string> problems; // one line each: missing files, bad playlist lines
    // The game-music files folder scans left out because their type is off in the settings,
    // counted by extension (".nsf").
    std::map<std::string, size_t> switchedOff;
};

// Playlists inside playlists are followed this deep: far beyond the one or two levels of any
// real set, far short of what the stack holds (a chain of thousands once overflowed it).
constexpr size_t kMostPlaylistDepth = 64;
// A playlist is read whole; one this large would list hundreds of thousands of files.
constexpr size_t kMostPlaylistBytes = size_t{16} << 20;

// One line for the files folder scans left out as switched off, naming each type and the
// command that turns it on; "" when there were none.
std::string switchedOffLine(const Queue& queue, const PluginHost& host);
// Why a queue holds nothing, for "nothing to play: ...".
std::string emptyQueueReason(const Queue& queue);

// Files named are always tried; folders are searched recursively in natural order for the
// files whose content is of a type in extensions (".nsf", as the plug-in lists them);
// playlists (.m3u, .m3u8) add their entries, a playlist named inside one too, but never one
// that is already being read. A playlist line naming a FIFO, a device or a socket is left out
// with one problem line, as a missing file is. A file named or found in a folder takes the
// lines of the playlist beside it with its stem (sidecar), unless sidecars is off.
Queue buildQueue(const std::vector<std::string>& arguments,
                 const std::vector<std::string>& extensions, bool sidecars = true);

// The playlist beside path with the same stem (x.m3u or x.m3u8 for x.nsf or x.nsf.gz), ""
// when there is none.
std::string sidecarOf(const std::string& path);

// The songs an entry stands for in a file of count songs: the playlist's song; else the
// songs -s names (spans, when given), the ones past count in *past; else the sidecar's songs
// in its order (each once), or every song, when allByDefault, or the first of them.
std::vector<uint32_t> entrySongs(const QueueEntry& entry, const SongSpans* spans, uint32_t count,
                                 bool allByDefault, std::vector<uint32_t>* past);

// The entry's title and times put over the file's (or those of the sidecar's line for the
// song). A length is where the fade starts and its fade follows; a loop without a length
// becomes the song's loop. Times given on the command line stay as they are: a --fade over
// the entry's fade, a --seconds over all.
void applyEntry(const QueueEntry& entry, SongInfo& info, PlayOptions& options);

// The song's place as an album track: in the playlist it came from, or in the sidecar that
// lists it; else its own number among the file's count songs.
struct TrackPlace {
    uint32_t number = 0;
    uint32_t total = 0;
};
TrackPlace trackPlace(const QueueEntry& entry, uint32_t song, uint32_t count);

// The sidecar's line for song, null when it lists none.
const PlaylistEntry* sidecarLine(const QueueEntry& entry, uint32_t song);

// One line for the songs of path past the file's count songs.
std::string pastSongsLine(const std::string& path, const std::vector<uint32_t>& songs,
                          uint32_t count);

// Where play is in the queue, and where each way of leaving a song takes it. Entries are
// opened as they are reached, so their songs are counted only then.
class QueueWalk {
public:
    enum class Move {
        NextSong,     // also a song that ended
        PreviousSong, // at an entry's first song: the last song of the entry before
        NextFile,     // the first song of the next entry
        PreviousFile, // the first song of the entry before (this one's, at the first)
    };

    QueueWalk(size_t entries, bool repeat) : entries_(entries), repeat_(repeat) {}

    // The entry to be at, nullopt once the queue is done: past its end, or, with repeat,
    // past its end after a pass in which nothing played.
    std::optional<size_t> entry() const;
    // That entry is open with songs songs (0 when it would not open). The index of the song
    // to play, or nullopt when the walk went on to another entry: ask entry() again.
    std::optional<size_t> arrive(size_t songs);
    // The song arrive() gave was played and left by move.
    void played(Move move);
    // It was left out or failed: on in the direction the walk was going.
    void skipped() { song_ += direction_; }
    // The entry cannot be played on: on to the first song of the next, and nothing of it
    // counts as played.
    void skipFile();

private:
    static constexpr long kLast = -2; // the entry's last song, once its songs are counted

    size_t entries_;
    bool repeat_;
    size_t entry_ = 0;
    long song_ = 0;
    int direction_ = 1;
    bool playedThisPass_ = false;
};

// File names as people sort them: digit runs compared as numbers ("track2" before
// "track10"), letters without regard to case; path components one by one.
bool naturalLess(const std::string& a, const std::string& b);

// A seeded order, the same for the same seed and count.
std::vector<size_t> shuffledOrder(size_t count, uint64_t seed);

} // namespace ruxplay
